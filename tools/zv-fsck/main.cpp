// zv-fsck: checks one file system without repairing anything. Given a mounted
// volume, a block device or a file-system image, it finds the file system's
// type, runs that type's checker in its read-only mode with the output passed
// straight through, and ends with "File system check exit code is N.".
//
// Exit status: 0 when the checker found nothing, 1 when it did (or failed),
// 77 when the check needs privileges this user lacks, 69 when the target
// can't be checked here at all (its last line says why), 64 on bad usage.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "text.hpp"
#include "volume.hpp"

// Control runs down main: settle the target's name, work out a device and a type name, pick the
// row of kCheckers for that type, find its program and run it. The type comes from the mount table
// when the target is a directory, and from the magic numbers probe looks for when it is a block
// device or a regular file. Both ways must end in a name the table uses, since the row is chosen
// by comparing strings.
extern char** environ;

namespace {

constexpr int kExitUsage = 64;
constexpr int kExitCantCheck = 69;
constexpr int kExitNoPermission = 77;

// `program` is a bare name that find_program turns into a path; the arguments go before "--" and
// the device. The ext2 and ext3 rows are reached through the mount table, as probe answers ext4
// for all three.
struct Checker {
    const char* fs;
    const char* program;
    std::vector<const char*> read_only_args;
};

// Every checker in its mode that only reads.
const Checker kCheckers[] = {
    {"ext2", "e2fsck", {"-f", "-n"}},
    {"ext3", "e2fsck", {"-f", "-n"}},
    {"ext4", "e2fsck", {"-f", "-n"}},
    {"xfs", "xfs_repair", {"-n"}},
    {"btrfs", "btrfs", {"check", "--readonly"}},
    {"vfat", "fsck.vfat", {"-n"}},
    {"exfat", "fsck.exfat", {"-n"}},
    {"f2fs", "fsck.f2fs", {"--dry-run"}},
    {"ntfs", "ntfsfix", {"--no-action"}},
};

// Being noreturn, it lets callers use a pointer right after its null check. std::exit flushes
// stdout, so the reason still comes out when that is a pipe.
[[noreturn]] void cant_check(const std::string& why) {
    std::printf("%s\n", why.c_str());
    std::exit(kExitCantCheck);
}

std::string quoted(const std::string& s) { return "\u201c" + s + "\u201d"; }

// Reads to the end instead of asking for a size, which /proc files give as 0. A file that can't be
// opened reads as empty.
std::string read_all(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The file system type from the superblock; empty when unknown. Fails with
// errno when the device can't be opened.
bool probe(const std::string& path, std::string& fs, int& err) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        err = errno;
        return false;
    }
    // Long enough for the farthest magic, btrfs's at 65600 to 65607. A smaller image leaves `got`
    // short, and the lambdas below look no further than `got`.
    std::vector<unsigned char> b(65536 + 4096, 0);
    std::size_t got = 0;
    while (got < b.size()) {
        const ssize_t n = ::pread(fd, b.data() + got, b.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    auto at = [&](std::size_t off, const char* magic) {
        const std::size_t len = std::strlen(magic);
        return off + len <= got && std::memcmp(b.data() + off, magic, len) == 0;
    };
    auto u16 = [&](std::size_t off) { return off + 2 <= got ? b[off] | (b[off + 1] << 8) : 0; };
    // Little-endian, so the bytes 10 20 F5 F2 give 0xF2F52010. The casts come before the shifts
    // because a byte promoted to int could be shifted into the sign bit.
    auto u32 = [&](std::size_t off) {
        return off + 4 <= got ? std::uint32_t(b[off]) | std::uint32_t(b[off + 1]) << 8 |
                                    std::uint32_t(b[off + 2]) << 16 | std::uint32_t(b[off + 3]) << 24
                              : 0u;
    };
    // The ext superblock starts at 1024 with its magic 56 bytes in. ext2, ext3 and ext4 share it,
    // and one answer does for them because their rows run the same command.
    if (u16(1080) == 0xEF53)
        fs = "ext4";
    else if (at(0, "XFSB"))
        fs = "xfs";
    else if (at(65536 + 64, "_BHRfS_M"))
        fs = "btrfs";
    else if (at(3, "EXFAT   "))
        fs = "exfat";
    else if (at(3, "NTFS    "))
        fs = "ntfs";
    else if (u32(1024) == 0xF2F52010u)
        fs = "f2fs";
    else if (u16(510) == 0xAA55 && (at(54, "FAT") || at(82, "FAT32")))
        fs = "vfat";
    else
        fs.clear();
    // True means the device was opened, even if no magic matched; the caller tests `fs` for that.
    return true;
}

// Looks in fixed directories, not PATH, which often lacks the sbin ones for an ordinary user. The
// first match wins; empty when there is none.
std::string find_program(const char* name) {
    for (const char* dir : {"/usr/sbin", "/sbin", "/usr/bin", "/bin", "/usr/local/sbin", "/usr/local/bin"}) {
        std::string p = std::string(dir) + "/" + name;
        if (::access(p.c_str(), X_OK) == 0) return p;
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "--") args.erase(args.begin());
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: zv-fsck [--] VOLUME|DEVICE|IMAGE\n");
        return kExitUsage;
    }
    std::string target = args[0];
    struct stat st {};
    // The name is tried exactly as given first, so a file whose name really has blanks is still
    // found.
    if (::stat(target.c_str(), &st) != 0) {
        // The caller may hand a name with blanks around it, or a bare device name.
        std::string trimmed(zelvar::trim(target));
        // " sda1 " becomes "/dev/sda1", while a name with a slash in it is just trimmed.
        if (trimmed.find('/') == std::string::npos && !trimmed.empty()) trimmed = "/dev/" + trimmed;
        if (trimmed.empty() || ::stat(trimmed.c_str(), &st) != 0) cant_check(quoted(target) + " doesn't exist.");
        target = trimmed;
    }

    std::string device, fs;
    if (S_ISDIR(st.st_mode)) {
        char buf[PATH_MAX];
        // The mount table holds resolved paths, so links and a trailing slash must go before
        // comparing: "/mnt/usb/" becomes "/mnt/usb".
        const std::string canon = ::realpath(target.c_str(), buf) ? buf : target;
        const auto mounts = zelvar::volume::parse_mountinfo(read_all("/proc/self/mountinfo"));
        const zelvar::volume::MountEntry* hit = nullptr;
        for (const auto& m : mounts)
            if (m.mount_point == canon) hit = &m;  // the last mount on a point is the visible one
        if (!hit) cant_check(quoted(target) + " isn't a mounted volume, a block device or a file-system image.");
        device = hit->source;
        fs = hit->filesystem;
        // The source needn't be a path: tmpfs or a network share has no block device or image file
        // behind it to check.
        struct stat dev {};
        if (::stat(device.c_str(), &dev) != 0 || !(S_ISBLK(dev.st_mode) || S_ISREG(dev.st_mode)))
            cant_check("The " + quoted(fs) + " file system of " + quoted(target) +
                       " isn't stored on a disk, so it has no checker.");
        // Mount type names that differ from the table's are mapped to its rows.
        if (fs == "vfat" || fs == "msdos" || fs == "fat") fs = "vfat";
        if (fs == "ntfs3") fs = "ntfs";
    } else if (S_ISBLK(st.st_mode) || S_ISREG(st.st_mode)) {
        device = target;
        int err = 0;
        if (!probe(device, fs, err)) {
            if (err == EACCES || err == EPERM) {
                std::printf("Checking %s needs administrator privileges: permission denied.\n", quoted(device).c_str());
                return kExitNoPermission;
            }
            cant_check(quoted(device) + " can't be opened: " + std::strerror(err) + ".");
        }
        if (fs.empty()) cant_check(quoted(device) + " holds no file system this tool knows how to check.");
    } else {
        cant_check(quoted(target) + " isn't a mounted volume, a block device or a file-system image.");
    }

    const Checker* checker = nullptr;
    for (const auto& c : kCheckers)
        if (fs == c.fs) checker = &c;
    if (!checker) cant_check("The " + quoted(fs) + " file system of " + quoted(device) + " has no checker here.");
    const std::string program = find_program(checker->program);
    if (program.empty())
        cant_check("Checking " + quoted(device) + " needs " + checker->program + ", which isn't installed.");
    // A mounted volume's device hasn't been opened until here. Without this a refusal would
    // surface as the checker's own failure, exit status 1 instead of 77. Other errors are left to
    // the checker to report.
    if (const int fd = ::open(device.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
        ::close(fd);
    } else if (errno == EACCES || errno == EPERM) {
        std::printf("Checking %s needs administrator privileges: permission denied.\n", quoted(device).c_str());
        return kExitNoPermission;
    }

    std::printf("Checking %s (%s) with %s, read-only: nothing will be repaired.\n", quoted(device).c_str(), fs.c_str(),
                checker->program);
    // The checker writes to the same stdout by itself; unflushed, the line above could appear
    // after its output.
    std::fflush(stdout);
    std::vector<char*> cargv{const_cast<char*>(program.c_str())};
    for (const char* a : checker->read_only_args) cargv.push_back(const_cast<char*>(a));
    // Ends the options, so an image named "-n" is taken as a file. For ext4 the whole is: e2fsck
    // -f -n -- /dev/sda1.
    cargv.push_back(const_cast<char*>("--"));
    cargv.push_back(device.data());
    cargv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn returns its error instead of setting errno. With no file actions the child
    // inherits stdout and stderr.
    if (const int rc = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, cargv.data(), environ); rc != 0)
        cant_check(std::string(checker->program) + " couldn't start: " + std::strerror(rc) + ".");
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) cant_check(std::string(checker->program) + " couldn't be waited for.");
    // A checker killed by a signal counts as 128 plus its number, as in a shell: signal 9 gives
    // 137. The printed line keeps the exact code, which the exit status reduces to 0 or 1.
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::printf("File system check exit code is %d.\n", code);
    return code == 0 ? 0 : 1;
}
