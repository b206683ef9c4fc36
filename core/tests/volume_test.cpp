// SPDX-License-Identifier: GPL-3.0-or-later
#include "jobs/volume.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "test_helpers/jobs_test_util.hpp"
#include "test_main/root_only.hpp"
#include "posix/process.hpp"
#include "system/drive_scan.hpp"
#include "support/text.hpp"
#include "test_helpers/paths.hpp"

namespace volume_test {

namespace volume = zelvar::volume;
using zelvar::testing::ScratchDir;

namespace {

// A file that can't be opened yields an empty string and no error, so a missing fixture shows up
// in the checks that follow.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary that closes at the end of the statement, so the whole text is in the
// file before the next line of a test reads it.
void spit(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Sets an environment variable for one scope.
class EnvGuard {
public:
    // A null value removes the variable for the scope. The change holds for the whole process, not
    // just for the calling thread.
    EnvGuard(const char* name, const char* value) : name_(name) {
        // Copied before the change, because setenv and unsetenv may invalidate the pointer getenv
        // returned.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    // Puts the old value back, or removes the variable if it wasn't set before. An empty old value
    // is restored as empty.
    ~EnvGuard() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    // Held as a bare pointer and used again in the destructor, so the name has to outlive the
    // guard. A string literal does.
    const char* name_;
    std::optional<std::string> old_;
};

// Two paths are on the same file system when these numbers match. If stat fails, the failure is
// recorded and 0 comes back, as the struct starts out zeroed.
dev_t device_of(const std::string& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_dev;
}

}  // namespace

TEST(Volume, MountTableKeepsEscapesAndSkipsBadLines) {
    auto entries = volume::parse_mountinfo(slurp(std::string(zelvar::testing::fixtures_dir()) + "/volume/mountinfo"));
    // Stops on a wrong count, since the checks below index up to 4.
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[1].mount_point, "/");
    EXPECT_EQ(entries[1].source, "/dev/vda");
    EXPECT_EQ(entries[1].major, 254u);
    EXPECT_EQ(entries[2].mount_point, "/media/u/My Stick");
    EXPECT_EQ(entries[2].filesystem, "vfat");
    EXPECT_EQ(entries[2].minor, 17u);
    // The table writes a space, a tab and a backslash as octal escapes, \040, \011 and \134. This
    // mount point holds the last two, so it shows that a decoded backslash isn't taken for the
    // start of another escape.
    EXPECT_EQ(entries[3].mount_point, "/mnt/back\\slash\ttab");
    EXPECT_EQ(entries[3].source, "server:/ex port");
    EXPECT_TRUE(entries[3].read_only);
    EXPECT_FALSE(entries[2].read_only);
    EXPECT_EQ(entries[4].filesystem, "squashfs");
    // A lone backslash or a short escape stays as it is.
    EXPECT_EQ(volume::unescape_mount_field("a\\04"), "a\\04");
    // An escape needs three digits after the backslash. With fewer the text passes through
    // unchanged, and nothing is read past its end.
    EXPECT_EQ(volume::unescape_mount_field("\\"), "\\");
}

// The mount table is a made-up file, but the folders are real, since volume_info refuses a path
// that doesn't exist.
TEST(Volume, InfoUsesTheLongestMountHoldingThePath) {
    ScratchDir dir;
    const std::string share = dir / "net share";
    ASSERT_EQ(::mkdir(share.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((share + "/sub").c_str(), 0755), 0);
    std::string escaped = share;
    // The space in the folder's name has to be escaped as the kernel would do it, or it would end
    // the mount point field early.
    escaped.replace(escaped.find(' '), 1, "\\040");
    const std::string table = dir / "mountinfo";
    // Both lines hold the path asked for: "/" and the share. The share must win because its mount
    // point is longer.
    spit(table,
         "1 0 254:0 / / rw - ext4 /dev/vda rw\n"
         "2 1 0:99 / " +
             escaped + " rw - nfs4 host:/export rw\n");

    auto info = volume::volume_info(share + "/sub", table);
    ASSERT_TRUE(info) << info.error().message();
    EXPECT_EQ(info->path, share + "/sub");
    EXPECT_EQ(info->mount_point, share);
    EXPECT_EQ(info->device, "host:/export");
    // A network source is no device under /dev, so there is no device name, and the volume doesn't
    // count as local.
    EXPECT_FALSE(info->device_name);
    EXPECT_EQ(info->filesystem, "nfs4");
    EXPECT_FALSE(info->local);
    EXPECT_GE(info->total, info->available);

    // The scratch folder is the parent of the share, not inside it, so only the "/" line holds it.
    auto root = volume::volume_info(dir.path(), table);
    ASSERT_TRUE(root);
    EXPECT_EQ(root->mount_point, "/");
    EXPECT_EQ(root->device_name, "vda");
    EXPECT_TRUE(root->local);
    // The sizes are those of the machine running the test, so the JSON is checked from both ends
    // and the numbers between are left out.
    const std::string json = volume::to_json(*root);
    EXPECT_TRUE(json.starts_with("{\"path\":\"" + dir.path() +
                                 "\",\"mount_point\":\"/\",\"device\":\"/dev/vda\",\"bsd_name\":\"vda\","
                                 "\"filesystem\":\"ext4\",\"total\":"))
        << json;
    EXPECT_TRUE(json.ends_with(",\"read_only\":false,\"local\":true}")) << json;
}

// Inside a chroot the table has no line for the file system the chroot lives on.
TEST(Volume, InfoWithoutALineNamesTheDeviceByItsNumbers) {
    ScratchDir dir;
    struct stat st {};
    ASSERT_EQ(::stat(dir.path().c_str(), &st), 0);
    // Major number 0 marks a file system without a block device of its own, such as tmpfs, so
    // there would be no device to name.
    if (major(st.st_dev) == 0) GTEST_SKIP() << dir.path() << " is not on a block device here";
    const std::string table = dir / "mountinfo";
    // The only line is for /proc, which doesn't hold the scratch folder, so the answer has to come
    // from the device numbers.
    spit(table, "1 0 0:5 / /proc rw - proc proc rw\n");
    std::error_code ec;
    // The entry named major:minor is a symbolic link to the device's folder in sysfs, and the last
    // part of the resolved path is the kernel's name for the device.
    const auto sys = std::filesystem::canonical(
        "/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev)), ec);
    if (ec) GTEST_SKIP() << "no /sys/dev/block here";

    auto info = volume::volume_info(dir.path(), table);
    ASSERT_TRUE(info) << info.error().message();
    EXPECT_EQ(info->device, "/dev/" + sys.filename().string());
    EXPECT_EQ(info->device_name, sys.filename().string());
    // The real mount point isn't known here, so the root or any parent folder will do. The added
    // slash keeps /tm from passing as a parent of /tmp.
    EXPECT_TRUE(info->mount_point == "/" || dir.path().starts_with(info->mount_point + "/")) << info->mount_point;
}

TEST(Volume, InfoOfThisMachine) {
    // With no table given, the machine's own mounts are used.
    auto info = volume::volume_info("/proc/self");
    ASSERT_TRUE(info) << info.error().message();
    EXPECT_EQ(info->mount_point, "/proc");
    EXPECT_EQ(info->filesystem, "proc");
    EXPECT_FALSE(info->device_name);  // not a device under /dev

    auto tmp = volume::volume_info("/tmp");
    ASSERT_TRUE(tmp);
    EXPECT_GT(tmp->total, 0u);
    EXPECT_LE(tmp->used, tmp->total);
}

// What the interface hands out reads back as the same record and writes back byte for byte: this
// machine's volumes as found, and one with every member set to what the finder never gives here.
TEST(Volume, InfoJsonReadsBackByteForByte) {
    std::vector<volume::VolumeInfo> infos;
    // /proc/self is there for a record without a device name, which the two others may or may not
    // have.
    for (const char* path : {"/", "/proc/self", "/tmp"}) {
        auto info = volume::volume_info(path);
        ASSERT_TRUE(info) << path << ": " << info.error().message();
        infos.push_back(*info);
    }
    // Covers non-ASCII letters, quotes that need escaping and the largest 64-bit total, which
    // would lose digits if it passed through a floating-point number.
    infos.push_back(
        {"/m\u00e9dia/\"x\"", "/m\u00e9dia", "/dev/sdz1", "sdz1", "exfat", UINT64_MAX, 1, 2, 3, true, false});
    // Makes sure the case of the absent member is really among the records.
    ASSERT_FALSE(infos[1].device_name);  // one without `bsd_name`
    for (const auto& info : infos) {
        const std::string text = volume::to_json(info);
        SCOPED_TRACE(text);
        zelvar::json::Parser p(text);
        auto back = volume::read_volume_info(p);
        ASSERT_TRUE(back) << back.error().message();
        EXPECT_EQ(*back, info);
        // Equal records aren't enough: writing the record again must also give the same order,
        // escapes and digits.
        EXPECT_EQ(volume::to_json(*back), text);
    }
}

TEST(Volume, InfoJsonReaderRefusesWhatTheInterfaceNeverWrites) {
    const std::string whole = volume::to_json({"/a", "/", "/dev/vda", "vda", "ext4", 10, 4, 5, 1, false, true});
    // Parses the complete record, drops one member and writes it again, so each case lacks that
    // member and nothing else.
    const auto without = [&](const std::string& member) {
        zelvar::json::Value v = *zelvar::json::parse(whole);
        auto& o = v.as_object();
        std::erase_if(o, [&](const auto& m) { return m.first == member; });
        return zelvar::json::dump(v);
    };
    // A null message means the text must be accepted, which holds for the optional bsd_name alone.
    // The last two texts lack members too, but the bad number and the repeated key have to be
    // reported ahead of that.
    const std::pair<std::string, const char*> cases[] = {
        {without("bsd_name"), nullptr},
        {without("reserved"), "missing field `reserved`"},
        {without("device"), "missing field `device`"},
        {without("local"), "missing field `local`"},
        {R"({"total":-1})", "invalid value: integer `-1`, expected u64"},
        {R"({"path":"/a","path":"/b"})", "duplicate field `path`"},
    };
    for (const auto& [text, error] : cases) {
        zelvar::json::Parser p(text);
        const auto read = volume::read_volume_info(p);
        if (!error)
            EXPECT_TRUE(read) << text << ": " << read.error().message();
        else
            EXPECT_EQ(read ? std::string("<read>") : read.error().description, error) << text;
    }
}

TEST(Volume, InfoRefusals) {
    auto missing = volume::volume_info("/no/such/zv-path");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code(), 1);
    EXPECT_EQ(missing.error().message(), "/no/such/zv-path doesn't exist");

    // The length of 6 takes in the NUL and the x after it. Without it the literal would end at the
    // NUL and name the existing /tmp.
    auto nul = volume::volume_info(std::string_view("/tmp\0x", 6));
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error().code(), 5);
    EXPECT_EQ(nul.error().message(), "The path has a NUL byte");
}

TEST(Volume, WorkDirStaysOnTheVolumeUnderTest) {
    ScratchDir dir;
    // A folder below the root of its volume is used as it is.
    auto folder = volume::work_dir(dir.path());
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder, dir.path());

    const std::string file = dir / "plain";
    spit(file, "x");
    auto not_folder = volume::work_dir(file);
    ASSERT_FALSE(not_folder);
    EXPECT_EQ(not_folder.error().code(), 5);
    EXPECT_EQ(not_folder.error().message(), file + " isn't a folder or volume");

    // The root volume as a whole is tested in a temporary folder on that same
    // volume, never in a memory file system that TMPDIR may point at.
    EnvGuard env("TMPDIR", "/dev/shm");
    // The doubled slash still names the root, so the root has to be recognised by its path
    // components, not by comparing text.
    auto root = volume::work_dir("//");
    ASSERT_TRUE(root) << root.error().message();
    // Which folder is chosen depends on the machine, so the test compares devices, not paths.
    EXPECT_EQ(device_of(*root), device_of("/"));
    // Where both are on one device, /dev/shm would be a valid choice and can't be ruled out.
    if (device_of("/dev/shm") != device_of("/")) {
        EXPECT_NE(*root, "/dev/shm");
    }
}

TEST(Volume, TempFileIsExclusiveUncachedAndRemovedByItsGuard) {
    ScratchDir dir;
    // Lives outside the inner scope, so the path can still be checked once the guard is gone.
    std::string path;
    {
        auto made = volume::TempFile::create(dir.path(), "speed");
        ASSERT_TRUE(made) << made.error().message();
        // The names refer into the result, so the guard lives until the inner scope closes and
        // removes the file there.
        auto& [guard, file] = *made;
        path = guard.path();
        const std::string name = path.substr(dir.path().size() + 1);
        // The process id keeps the names of test runs going on at the same time apart.
        EXPECT_TRUE(name.starts_with(".zelvar-speed-" + std::to_string(::getpid()) + "-")) << name;
        EXPECT_TRUE(name.ends_with(".tmp"));
        EXPECT_TRUE(file.direct());  // /tmp is a disk file system here
        EXPECT_EQ(::access(path.c_str(), F_OK), 0);
        // A second file of the same name is refused rather than shared.
        EXPECT_EQ(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666), -1);
        ::unlink(path.c_str());  // gone early: the guard must not mind
    }
    EXPECT_NE(::access(path.c_str(), F_OK), 0);
    EXPECT_TRUE(dir.leftovers().empty());

    auto missing = volume::TempFile::create(dir / "nope", "verify");
    ASSERT_FALSE(missing);
    // The error names the folder that was asked for, not the generated file name.
    EXPECT_EQ(missing.error().message(), "A test file in " + (dir / "nope") + " doesn't exist");
}

TEST(Volume, UncachedTransfersDirectAndFallback) {
    ScratchDir dir;
    // Runs the same transfers once with direct I/O and once with the fallback through the page
    // cache.
    for (bool direct : {true, false}) {
        auto made = volume::TempFile::create(dir.path(), "io");
        ASSERT_TRUE(made);
        auto& [guard, file] = *made;
        if (!direct) file.drop_direct();
        volume::AlignedBuf buf(1 << 20);
        // Direct I/O needs a suitably aligned buffer address, so this has to hold for the
        // transfers below to work.
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buf.data()) % volume::AlignedBuf::alignment, 0u);
        // The values run through all 256 bytes before they repeat, so data shifted by less than
        // that would be noticed.
        for (std::size_t i = 0; i < buf.size(); ++i) buf.data()[i] = std::byte(i * 7);
        // These calls return an error code, which tests false on success.
        ASSERT_FALSE(volume::write_all_at(file, buf.data(), buf.size(), 0));
        ASSERT_FALSE(volume::full_sync(file));
        file.close();

        auto back = volume::open_uncached(guard.path());
        ASSERT_TRUE(back);
        volume::AlignedBuf in(1 << 20);
        ASSERT_FALSE(volume::read_exact_at(*back, in.data(), in.size(), 0));
        EXPECT_EQ(std::memcmp(in.data(), buf.data(), buf.size()), 0);
        // Past the end: a short file is an error of its own.
        auto eof = volume::read_exact_at(*back, in.data(), 4096, 1 << 20);
        // The file is exactly 1 MiB long, so reading at offset 1 << 20 finds nothing.
        // read_exact_at must then report an error, where read_at would return 0 bytes.
        EXPECT_EQ(eof, volume::unexpected_eof());
        EXPECT_EQ(zelvar::error::Error::from_io(eof, "The test file").message(),
                  "The test file: failed to fill whole buffer");
    }

    // A file whose size is no multiple of the block: the tail read still works.
    const std::string odd = dir / "odd";
    spit(odd, std::string(1000, 'a'));
    auto f = volume::open_uncached(odd);
    ASSERT_TRUE(f);
    volume::AlignedBuf buf(1 << 20);
    // The request is for 1 MiB and the file has 1000 bytes: read_at returns the short count and no
    // error.
    auto n = volume::read_at(*f, buf.data(), buf.size(), 0);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 1000u);
    // The offset of 1000 is the end of the file and also no multiple of a block, and the result
    // must still be a plain 0.
    auto end = volume::read_at(*f, buf.data(), buf.size(), 1000);
    ASSERT_TRUE(end);
    EXPECT_EQ(*end, 0u);

    EXPECT_EQ(volume::open_uncached(dir / "missing").error().value(), ENOENT);
}

TEST(Volume, AlignedBufOfZeroLength) {
    volume::AlignedBuf b(0);
    EXPECT_EQ(b.size(), 0u);
    // At least one byte is allocated even for length 0, so the pointer is never null.
    EXPECT_EQ(b.capacity(), 1u);
    EXPECT_NE(b.data(), nullptr);
}

TEST(Volume, FmtBytes) {
    // Units go up in steps of 1000, not 1024. Small figures get one decimal, so 2147483648 gives
    // 2.1 GB, and larger ones none, so 123456 gives 123 KB. The unit is chosen before rounding:
    // 999999 becomes 1000 KB and not 1.0 MB. PB is the last unit, so the largest value reads 18447
    // PB.
    struct Case {
        std::uint64_t n;
        const char* text;
    } cases[] = {
        {0, "0 bytes"},
        {1, "1 bytes"},
        {999, "999 bytes"},
        {1000, "1.0 KB"},
        {1500, "1.5 KB"},
        {123456, "123 KB"},
        {999999, "1000 KB"},
        {123456789, "123 MB"},
        {2147483648, "2.1 GB"},
        {5000000000000, "5.0 TB"},
        {1000000000000000000, "1000 PB"},
        {UINT64_MAX, "18447 PB"},
    };
    for (const auto& c : cases) EXPECT_EQ(volume::fmt_bytes(c.n), c.text) << c.n;
}

TEST(Volume, SamePathByComponents) {
    // Repeated and trailing slashes don't count, but a leading one does, and the last component
    // has to match in full: b is not bc.
    EXPECT_TRUE(volume::same_path("/", "//"));
    EXPECT_TRUE(volume::same_path("/a//b/", "/a/b"));
    EXPECT_FALSE(volume::same_path("a/b", "/a/b"));
    EXPECT_FALSE(volume::same_path("/a/b", "/a/bc"));
}

// ---------------------------------------------------------------- space as df counts it

namespace {

namespace platform = zelvar::platform;

platform::RunResult run_tool(const std::string& program, const std::vector<std::string>& args) {
    platform::RunOptions o;
    // Error output goes into the same text as normal output, so a failed step can print the tool's
    // message through its out field.
    o.errors = platform::ErrorStream::merged;
    o.timeout = std::chrono::seconds(60);
    return platform::run_process(program, args, o);
}

// A file-system image attached to a loop device and mounted, all undone when it goes.
struct MountedImage {
    // Each field is filled in once its step has worked. An empty one tells the destructor there is
    // nothing to undo, so a test that stops halfway still cleans up.
    std::string device, mount_point;
    ~MountedImage() {
        // Unmounting comes first, because a loop device can't be released while a file system on
        // it is mounted.
        if (!mount_point.empty()) run_tool("/usr/bin/umount", {mount_point});
        if (!device.empty()) run_tool("/usr/sbin/losetup", {"--detach", device});
    }
};

// df's size, used and available, in bytes.
std::optional<std::array<std::uint64_t, 3>> df(const std::string& path) {
    // The block size of 1 gives plain bytes, and the output option fixes the three columns and
    // their order.
    const auto r = run_tool("/usr/bin/df", {"-B1", "--output=size,used,avail", path});
    if (!r.ok()) return std::nullopt;
    std::istringstream in(r.out);
    std::string header;
    // The first line holds the column titles and has to be skipped before the numbers are read.
    std::getline(in, header);
    std::array<std::uint64_t, 3> v{};
    if (!(in >> v[0] >> v[1] >> v[2])) return std::nullopt;
    return v;
}

}  // namespace

// What root alone may write (ext4's reserved blocks) is its own part, never counted as used: the
// engine's volume information and the drive list's volumes give df's figures.
TEST(Volume, SpaceAgreesWithDf) {
    if (::geteuid() != 0) ZV_SKIP_ROOT_ONLY("not root: no loop device can be mounted");
    for (const char* tool : {"/usr/sbin/mkfs.ext4", "/usr/sbin/losetup", "/usr/bin/mount", "/usr/bin/df"})
        ASSERT_EQ(::access(tool, X_OK), 0) << tool << " is missing";
    // With 0 the used and available space nearly make up the whole. With 50 the reserved part is
    // so large that counting it as used couldn't go unnoticed.
    for (const int reserved_percent : {0, 50}) {
        SCOPED_TRACE(reserved_percent);
        ScratchDir dir;
        const std::string img = dir / "disk.img";
        // Declared after the scratch folder and so destroyed before it: the image is unmounted and
        // detached before its files are deleted.
        MountedImage m;
        ASSERT_TRUE(run_tool("/usr/bin/truncate", {"-s", "64M", img}).ok());
        ASSERT_TRUE(run_tool("/usr/sbin/mkfs.ext4", {"-q", "-m", std::to_string(reserved_percent), img}).ok());
        // losetup picks a free device and prints its path, followed by a line break that has to be
        // trimmed off.
        const auto attached = run_tool("/usr/sbin/losetup", {"--find", "--show", img});
        ASSERT_TRUE(attached.ok()) << attached.out;
        m.device = std::string(zelvar::trim(attached.out));
        const std::string mnt = dir / "mnt";
        ASSERT_EQ(::mkdir(mnt.c_str(), 0700), 0);
        const auto mounted = run_tool("/usr/bin/mount", {m.device, mnt});
        ASSERT_TRUE(mounted.ok()) << mounted.out;
        // Set only after the mount is known to have worked, so the destructor doesn't try to
        // unmount a plain folder.
        m.mount_point = mnt;
        spit(mnt + "/data", std::string(5 << 20, 'x'));
        ::sync();

        const auto want = df(mnt);
        ASSERT_TRUE(want);
        const auto [size, used, avail] = *want;
        // df has no column for the reserved space, so it is what remains: a size of 100 with 30
        // used and 20 available would leave 50.
        const std::uint64_t reserved = size - used - avail;
        if (reserved_percent == 50) {
            EXPECT_GT(reserved, size / 3);  // about half of it
        }
        EXPECT_GE(used, std::uint64_t(5) << 20);

        auto info = volume::volume_info(mnt);
        ASSERT_TRUE(info) << info.error().message();
        EXPECT_EQ(info->total, size);
        EXPECT_EQ(info->used, used);
        EXPECT_EQ(info->available, avail);
        EXPECT_EQ(info->reserved, reserved);
        EXPECT_NE(volume::to_json(*info).find("\"reserved\":" + std::to_string(reserved)), std::string::npos);

        // The drive list's volume of the same file system, as the drive page and the volumes list
        // show it.
        const std::string id = m.device.substr(m.device.rfind('/') + 1);
        // The checks inside the loop run only for a matching volume, so without this flag a
        // missing one would pass unnoticed.
        bool seen = false;
        for (const auto& d : zelvar::system::scan())
            for (const auto& v : d.volumes)
                if (v.device_name == id && v.mount_point == mnt) {
                    seen = true;
                    EXPECT_EQ(v.used, used);
                    EXPECT_EQ(v.free, avail);
                    // The drive list leaves a reserved size of 0 out altogether, while volume_info
                    // gives it as the number 0.
                    EXPECT_EQ(v.reserved, reserved > 0 ? std::optional<std::uint64_t>(reserved) : std::nullopt);
                }
        EXPECT_TRUE(seen) << "no volume " << id << " at " << mnt << " in the drive list";
    }
}

}  // namespace volume_test
