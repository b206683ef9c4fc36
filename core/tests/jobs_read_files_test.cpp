// SPDX-License-Identifier: GPL-3.0-or-later
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "jobs/checks.hpp"
#include "test_helpers/jobs_test_util.hpp"
#include "test_main/root_only.hpp"

namespace jobs_read_files_test {

namespace control = zelvar::control;
namespace read_files = zelvar::checks::read_files;
using zelvar::testing::ScratchDir;

namespace {

// The temporary stream is destroyed at the end of the statement, so the bytes are flushed and the
// file is closed before the walk looks at it. A size of 0 still creates the file.
void write_file(const std::string& path, std::size_t size) {
    std::ofstream(path, std::ios::binary) << std::string(size, 'z');
}

// Runs the walk with a control that nothing cancels. The sink copies each progress into seen when
// the caller passes a vector; with null it drops them, so tests that only want the result can
// leave it out.
zelvar::Result<read_files::ReadFilesResult> walk(const std::string& path,
                                                 std::vector<control::Progress>* seen = nullptr,
                                                 read_files::ReadFilesOptions options = {}) {
    control::Control c;
    control::ProgressSink sink = [&](const control::Progress& p) {
        if (seen) seen->push_back(p);
    };
    return read_files::run(path, options, c, sink);
}

// Runs the walk as an unprivileged user in a child process (root reads
// everything) and gives its result as JSON.
std::string walk_as_nobody(const std::string& path) {
    // The pipe carries the JSON from child to parent. If the pipe can't be made, the result is an
    // empty string, which makes the callers' searches fail.
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // The group has to go first: once the user is no longer root, the process may not change
        // its group any more. The child leaves through _exit throughout, so it never runs the test
        // framework's exit handlers or flushes stream buffers copied from the parent.
        if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
        auto r = walk(path);
        zelvar::checks::JobSnapshot s;
        s.kind = zelvar::checks::JobKind::ReadFiles;
        s.state = zelvar::checks::JobState::Completed;
        if (r) s.result = *r;
        const std::string json = s.to_json();
        if (::write(fds[1], json.data(), json.size()) < 0) ::_exit(3);
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buf[4096];
    // Reading ends when no write end is left open, which is why the parent closes its own copy
    // first; otherwise this loop would wait forever. The output is drained before waitpid because
    // a child blocked on a full pipe could never exit.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return out;
}

}  // namespace

TEST(JobsReadFiles, ReadsEveryRegularFileOnce) {
    ScratchDir dir;
    ::mkdir((dir / "b").c_str(), 0755);
    ::mkdir((dir / "a.app").c_str(), 0755);
    ::mkdir((dir / "a.app/deep").c_str(), 0755);
    write_file(dir / "one", 1000);
    write_file(dir / ".hidden", 3 * 1048576 + 7);  // several reads, an odd tail
    write_file(dir / "b/two", 0);
    write_file(dir / "a.app/deep/three", 4096);
    // Following these links would read .hidden and b/two a second time and raise the count from 4
    // files to 6.
    ASSERT_EQ(::symlink((dir / ".hidden").c_str(), (dir / "link-to-file").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "b").c_str(), (dir / "link-to-folder").c_str()), 0);
    // A pipe must neither hang the walk nor count.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);

    std::vector<control::Progress> seen;
    auto r = walk(dir.path(), &seen);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->root, dir.path());
    // The four files are one, .hidden, b/two and a.app/deep/three. The empty file counts, and so
    // does the hidden one.
    EXPECT_EQ(r->files_read, 4u);
    EXPECT_EQ(r->bytes_read, 1000u + 3 * 1048576 + 7 + 4096);
    // The starting folder counts too: the root, b, a.app and a.app/deep.
    EXPECT_EQ(r->folders, 4u);
    EXPECT_EQ(r->unreadable_count, 0u);
    EXPECT_EQ(r->no_permission, 0u);
    EXPECT_EQ(r->skipped_other_volumes, 0u);
    EXPECT_TRUE(r->ok);
    // 1000 + 3145735 + 4096 bytes is 3150831, shown in decimal megabytes and rounded to 3.2.
    EXPECT_EQ(r->message, "All 4 files read without errors (3.2 MB).");
    EXPECT_GT(r->read_mb_s, 0);

    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().phase, control::Phase::Read);
    EXPECT_TRUE(seen.front().total_is_estimate);
    EXPECT_FALSE(seen.front().fraction);  // not a mount point: no total
    // The last progress has to carry the final totals, so that a listener ends on the same numbers
    // as the result.
    EXPECT_EQ(seen.back().phase, control::Phase::Done);
    EXPECT_EQ(seen.back().bytes_done, r->bytes_read);
    EXPECT_EQ(seen.back().files_done, 4u);
}

TEST(JobsReadFiles, EmptyFolderAndRefusedStarts) {
    ScratchDir dir;
    auto empty = walk(dir.path());
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->message, "All 0 files read without errors (0 bytes).");
    EXPECT_EQ(empty->folders, 1u);

    write_file(dir / "file", 10);
    // The link points at a real folder, yet it is refused as a starting point just like the plain
    // file.
    ASSERT_EQ(::symlink(dir.path().c_str(), (dir / "link").c_str()), 0);
    for (const std::string& p : {dir / "file", dir / "link"}) {
        auto r = walk(p);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code(), 5);
        EXPECT_EQ(r.error().message(), p + " isn't a folder or volume");
    }
    auto missing = walk(dir / "gone");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), dir / "gone" + " doesn't exist");
}

TEST(JobsReadFiles, RefusalsAreCountedNotFailed) {
    // The files' owner reads them all; only root can become a user they refuse.
    if (::getuid() != 0) ZV_SKIP_ROOT_ONLY("needs root to walk as another user");
    ScratchDir dir;
    ::chmod(dir.path().c_str(), 0755);
    ::mkdir((dir / "open").c_str(), 0755);
    ::mkdir((dir / "locked").c_str(), 0700);
    write_file(dir / "open/readable", 5);
    // Whoever isn't root can read one file here, is refused the other, and can't list the locked
    // folder. The modes are set with chmod because those given at creation are narrowed by the
    // umask.
    write_file(dir / "open/secret", 5);
    ::chmod((dir / "open/readable").c_str(), 0644);
    ::chmod((dir / "open/secret").c_str(), 0600);

    const std::string json = walk_as_nobody(dir.path());
    // The comma after the number keeps 1 from matching 10 or 12.
    EXPECT_NE(json.find(R"("files_read":1,)"), std::string::npos) << json;
    // Two refusals: one folder and one file. The closing bracket in the text shows that nothing
    // else is listed, and the order of the two paths is checked as well.
    EXPECT_NE(json.find(R"("no_permission":2,"no_permission_examples":[")" + (dir / "locked") + R"(",")" +
                        (dir / "open/secret") + R"("])"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find(R"("unreadable_count":0,)"), std::string::npos);
    EXPECT_NE(json.find(R"("ok":true,)"), std::string::npos);

    // A starting folder whose listing is refused still completes.
    const std::string refused = walk_as_nobody(dir / "locked");
    // A folder whose listing is refused goes into no_permission and not into folders, so even the
    // starting folder leaves that count at 0.
    EXPECT_NE(refused.find(R"("files_read":0,"bytes_read":0,"folders":0,)"), std::string::npos) << refused;
    EXPECT_NE(refused.find(R"("no_permission":1,)"), std::string::npos);
}

TEST(JobsReadFiles, StaysOnItsVolume) {
    // /dev holds the mount points of other file systems (shared memory, ptys).
    struct stat top {};
    ASSERT_EQ(::stat("/dev", &top), 0);
    std::uint64_t others = 0;
    DIR* d = ::opendir("/dev");
    ASSERT_NE(d, nullptr);
    while (const dirent* e = ::readdir(d)) {
        struct stat st {};
        const std::string n = e->d_name;
        // Links aren't followed, so a link to a folder on another volume doesn't raise the
        // expected count.
        if (n == "." || n == ".." || ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode) && st.st_dev != top.st_dev) ++others;
    }
    ::closedir(d);
    auto r = walk("/dev");
    ASSERT_TRUE(r);
    // Only direct children of /dev were counted above, while the walk may meet more mount points
    // deeper down; hence at least, not equal.
    EXPECT_GE(r->skipped_other_volumes, others);
}

TEST(JobsReadFiles, Bookkeeping) {
    // Drives the walk's counters directly, without touching a disk.
    read_files::Walk w;
    // The limit cuts the list, not the count: of three failures the first two are kept. The second
    // has the offset, so its entry shows that offsets are stored with the right file.
    w.options.max_listed = 2;
    for (int i = 0; i < 3; ++i)
        w.unreadable("/f" + std::to_string(i), "bad", i == 1 ? std::optional<std::uint64_t>(2097152) : std::nullopt);
    EXPECT_EQ(w.result.unreadable_count, 3u);
    ASSERT_EQ(w.result.unreadable.size(), 2u);
    EXPECT_EQ(w.result.unreadable[1].offset, 2097152u);
    // The examples of refused paths stop at 20 whatever max_listed says, which is 2 here; the
    // count goes on to 25.
    for (int i = 0; i < 25; ++i) w.denied("/d" + std::to_string(i));
    EXPECT_EQ(w.result.no_permission, 25u);
    EXPECT_EQ(w.result.no_permission_examples.size(), 20u);

    read_files::Walk none;
    none.options.max_listed = 0;
    none.unreadable("/x", "bad", std::nullopt);
    EXPECT_EQ(none.result.unreadable_count, 1u);
    EXPECT_TRUE(none.result.unreadable.empty());

    // 5000 bytes of an estimated 1000 would be a fraction of 5, so it is held at 0.99 while the
    // walk is still going. The rate is 5000 / 2.0 = 2500.
    w.total = 1000;
    w.result.bytes_read = 5000;
    auto p = w.progress("/f", 2.0);
    EXPECT_EQ(p.fraction, 0.99);
    EXPECT_EQ(p.rate, 2500.0);
    EXPECT_EQ(p.current, "/f");

    // The summary goes by the full count of 3, not by the two listed entries, and the 25 refusals
    // don't turn it into a warning of their own.
    EXPECT_EQ(read_files::summary(w.result),
              "3 files couldn't be read. Restore them from a backup and keep an eye on the drive.");
    read_files::ReadFilesResult one;
    one.unreadable_count = 1;
    EXPECT_EQ(read_files::summary(one),
              "1 file couldn't be read. Restore it from a backup and keep an eye on the drive.");

    // The first three codes have wording of their own; EBADF stands for the rest, which get the
    // system's text with the error number.
    struct Case {
        int err;
        const char* text;
    } cases[] = {
        {EIO, "Input/output error: the drive couldn't read this data"},
        {ENXIO, "The drive disappeared while reading"},
        {ENODEV, "The drive disappeared while reading"},
        {EBADF, "Bad file descriptor (os error 9)"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_files::describe({c.err, std::system_category()}), c.text);
}

}  // namespace jobs_read_files_test
