// SPDX-License-Identifier: GPL-3.0-or-later
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "os/regular_file.hpp"
#include "test_helpers/platform_test_util.hpp"

namespace platform_regular_file_test {

using namespace zelvar::platform::os;
using namespace zelvar::platform::test_util;
namespace fs = std::filesystem;

namespace {

// What can lie where one of our files should be. `plant` makes it at the path; `victim` is a
// file of ours it leads to, which must come out unchanged.
struct Planted {
    // Printed with a failed check, so the output tells which item was lying at the path.
    const char* name;
    // An ASSERT in here returns from the lambda only: the test is marked failed, but the loop that
    // called it goes on.
    std::function<void(const Folder&, const std::string& path)> plant;
};

// Built once and shared by the append and replace tests, which plant each item in a fresh folder
// of its own.
const std::vector<Planted>& planted() {
    static const std::vector<Planted> all{
        {"a link to a file of ours",
         [](const Folder& d, const std::string& p) { fs::create_symlink(d / "victim", p); }},
        {"a pipe nobody reads", [](const Folder&, const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"a folder",
         [](const Folder&, const std::string& p) {
             // The file inside keeps the folder from being empty, so a plain rmdir couldn't clear
             // it out of the way either.
             fs::create_directory(p);
             write_text(p + "/inside", "inside");
         }},
        {"a link to /dev/zero", [](const Folder&, const std::string& p) { fs::create_symlink("/dev/zero", p); }},
    };
    return all;
}

// The planted item's kind, as lstat sees it.
mode_t kind(const std::string& p) {
    // lstat reports a link as a link, where stat would report what it leads to. When nothing lies
    // at the path the answer is 0, which no file type uses, so an item that vanished never
    // compares equal to its kind before.
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & S_IFMT : 0;
}

}  // namespace

TEST(PlatformRegularFile, ReadsOnlyARegularFileWithinTheCap) {
    Folder d;
    write_text(d / "small", "{}");
    // One byte over the cap of 100 used in the loop; the same file passes further down with a cap
    // of 101.
    write_text(d / "large", std::string(101, 'x'));
    fs::create_symlink(d / "small", d / "link");
    fs::create_symlink(d / "nowhere", d / "dangling");
    ASSERT_EQ(::mkfifo((d / "pipe").c_str(), 0600), 0);
    fs::create_directory(d / "folder");
    // /dev/zero never ends, so a reader that followed the link and simply read would fill up to
    // the cap. The table expects not_regular rather than too_large.
    fs::create_symlink("/dev/zero", d / "zero");
    fs::create_directory_symlink(d / "folder", d / "to-folder");
    using S = FileRead::Status;
    // A link is never followed, whatever it leads to; only a system file's reader follows one.
    const struct {
        const char* name;
        S status;
        // The errno that goes with the status. It is 0 for the oversized file and the pipe,
        // although both are refused.
        int error;
        // The status when the same path is read with Links::follow. It differs from `status` only
        // in the last four rows, the links.
        S followed;
    } cases[] = {
        {"small", S::ok, 0, S::ok},
        {"large", S::too_large, 0, S::too_large},
        {"missing", S::missing, ENOENT, S::missing},
        {"pipe", S::not_regular, 0, S::not_regular},
        {"folder", S::not_regular, EISDIR, S::not_regular},
        {"link", S::link, ELOOP, S::ok},
        {"dangling", S::link, ELOOP, S::missing},
        {"zero", S::link, ELOOP, S::not_regular},
        {"to-folder", S::link, ELOOP, S::not_regular},
    };
    for (const auto& c : cases) {
        // The pipe has no writer, so a plain blocking open for reading would hang the test here.
        const FileRead r = read_regular_file(d / c.name, 100);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.error, c.error) << c.name;
        // A refused read hands back nothing at all, not even the first 100 bytes of "large".
        EXPECT_EQ(r.bytes, r.ok() ? "{}" : "") << c.name;
        EXPECT_EQ(read_regular_file(d / c.name, 100, Links::follow).status, c.followed) << c.name;
    }
    // The cap itself is still within it.
    EXPECT_TRUE(read_regular_file(d / "large", 101).ok());
    // A file in a folder that isn't there is missing.
    EXPECT_EQ(read_regular_file(d / "none/file", 100).status, S::missing);
}

TEST(PlatformRegularFile, AppendsToARegularFileOnly) {
    Folder d;
    // The first call has to create the file and the second has to add to it, so both lines must be
    // there in order.
    ASSERT_EQ(append_to_regular_file(d / "log", "one\n", 0600), 0);
    ASSERT_EQ(append_to_regular_file(d / "log", "two\n", 0600), 0);
    EXPECT_EQ(read_text(d / "log"), "one\ntwo\n");
    EXPECT_EQ(fs::status(d / "log").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    for (const Planted& p : planted()) {
        Folder e;
        write_text(e / "victim", "keep");
        const std::string log = e / "log";
        p.plant(e, log);
        // Taken after planting, so the same comparison serves the link, the pipe and the folder
        // alike.
        const mode_t before = kind(log);
        // Only a failure is asked for, as the error may differ by item. For the pipe the call must
        // also return instead of waiting for a reader.
        EXPECT_NE(append_to_regular_file(log, "line\n", 0600), 0) << p.name;
        EXPECT_EQ(kind(log), before) << p.name;
        EXPECT_EQ(read_text(e / "victim"), "keep") << p.name;
    }

    // Nor into a pipe somebody reads.
    ASSERT_EQ(::mkfifo((d / "pipe").c_str(), 0600), 0);
    // Without O_NONBLOCK this open would wait for a writer that never comes. With a reader in
    // place, opening the pipe for writing can succeed, so the ENXIO expected below can't be blamed
    // on a missing reader.
    const int reader = ::open((d / "pipe").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(append_to_regular_file(d / "pipe", "line\n", 0600), ENXIO);
    char c;
    // 0 (no writer) and -1 (nothing to read yet) both mean that no byte got through; 1 would mean
    // that part of the line did.
    EXPECT_LE(::read(reader, &c, 1), 0);
    ::close(reader);
}

TEST(PlatformRegularFile, ReplacesARegularFileOrNothingAndLeavesTheRestAlone) {
    Folder d;
    ASSERT_EQ(write_regular_file(d / "result.json", "first"), 0);
    ASSERT_EQ(write_regular_file(d / "result.json", "second"), 0);
    EXPECT_EQ(read_text(d / "result.json"), "second");
    EXPECT_EQ(d.names().size(), 1u);  // no temporary file stays

    for (const Planted& p : planted()) {
        Folder e;
        write_text(e / "victim", "keep");
        const std::string result = e / "result.json";
        p.plant(e, result);
        const mode_t before = kind(result);
        // Unlike the append, the refusal has one error for every planted item.
        EXPECT_EQ(write_regular_file(result, "{}"), EEXIST) << p.name;
        EXPECT_EQ(kind(result), before) << p.name;
        EXPECT_EQ(read_text(e / "victim"), "keep") << p.name;
        // The victim and the planted item; a third name would be a temporary file left behind by
        // the refusal.
        EXPECT_EQ(e.names().size(), 2u) << p.name;
    }
}

TEST(PlatformRegularFile, WritingReplacesALinkInsteadOfFollowingIt) {
    Folder d;
    write_text(d / "victim", "keep");
    fs::create_symlink(d / "victim", d / "records.json");
    // write_regular_file refuses such a link with EEXIST; write_replacing takes its place instead.
    ASSERT_EQ(write_replacing(d / "records.json", "new"), 0);
    EXPECT_EQ(kind(d / "records.json"), static_cast<mode_t>(S_IFREG));
    EXPECT_EQ(read_text(d / "records.json"), "new");
    EXPECT_EQ(read_text(d / "victim"), "keep");
}

// A temporary name already taken (left by an earlier process with this one's id, as in a container
// started the same way each time) is passed over, and what holds it stays as it was.
TEST(PlatformRegularFile, ATakenTemporaryNameIsPassedOver) {
    Folder d;
    const std::string pid = std::to_string(::getpid());
    // These names have to follow the pattern write_replacing uses for its temporary files, or
    // nothing collides and the test proves nothing.
    for (int n = 1; n <= 40; ++n) write_text(d / ("halvora.tmp-" + pid + "-" + std::to_string(n)), "left");
    ASSERT_EQ(write_replacing(d / "halvora.prom", "x 1\n", 0644), 0);
    EXPECT_EQ(read_text(d / "halvora.prom"), "x 1\n");
    // The 40 files left there plus halvora.prom, so the temporary file that was used is gone.
    EXPECT_EQ(d.names().size(), 41u);
    EXPECT_EQ(read_text(d / ("halvora.tmp-" + pid + "-40")), "left");
}

TEST(PlatformRegularFile, AGivenModeHoldsWhateverTheUmask) {
    Folder d;
    const mode_t before = ::umask(077);
    // The umask belongs to the whole process, so both writes only note their results, and the
    // asserts wait until it is restored: a failed one returns at once and would leave 077 for
    // later tests.
    const int written = write_replacing(d / "shared.prom", "x 1\n", 0644);
    const int plain = write_replacing(d / "own.json", "{}");
    ::umask(before);
    ASSERT_EQ(written, 0);
    ASSERT_EQ(plain, 0);
    struct stat st {};
    ASSERT_EQ(::stat((d / "shared.prom").c_str(), &st), 0);
    // A file merely created with 0644 under a umask of 077 would end up as 0600. The mask 07777
    // takes in the setuid, setgid and sticky bits too.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    ASSERT_EQ(::stat((d / "own.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

}  // namespace platform_regular_file_test
