// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "os/locked_file.hpp"
#include "test_helpers/platform_test_util.hpp"

namespace platform_locked_file_test {

using namespace zelvar::platform::os;
using namespace zelvar::platform::test_util;
namespace fs = std::filesystem;

namespace {

// Checks file locks, saves made under them and the removal of temporaries that ended writers left,
// on real files in a folder made for each test. Leftovers are planted as empty shells of a save,
// named by stem, process id and number, with the id taken from a child that has already ended.
// Forked children and extra threads play the other writers, since a lock behaves differently for
// its own thread, another thread and another process. Most outcomes are judged by comparing the
// folder's full list of names, so an unexpected extra file fails a test too.
void touch(const std::string& p) { write_text(p, "partial"); }

// The id of a process that has ended.
pid_t ended_process() {
    const pid_t pid = ::fork();
    // _exit skips the exit handlers and stdio buffers copied from the test process.
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    // The wait above has reaped the child; until then its id would still exist as a zombie's. The
    // tests rely on the system not handing the id out again meanwhile.
    return pid;
}

}  // namespace

// Only the last extension gives way to ".lock", and a leading dot doesn't start one. A file itself
// named "x.lock" gets "x.lock.lock", so that a file and its lock never share a name.
TEST(PlatformLockedFile, TheLockFileSitsBesideUnderTheStem) {
    struct Case {
        const char* path;
        const char* lock;
    } cases[] = {
        {"/d/history.json", "/d/history.lock"},
        {"/d/history", "/d/history.lock"},
        {"/d/a.b.json", "/d/a.b.lock"},
        {"/d/.history", "/d/.history.lock"},
        {"rel/history.json", "rel/history.lock"},
        {"/d/x.lock", "/d/x.lock.lock"},
    };
    for (const Case& c : cases) EXPECT_EQ(lock_path(c.path), c.lock) << c.path;
}

// Each name in kept misses the removable form in one way: a running process, an id that isn't a
// number, one part too many, an empty number, another stem, or a stem that still has its ".json".
TEST(PlatformLockedFile, ASaveRemovesWhatEndedWritersLeftAndNothingElse) {
    Folder dir;
    const std::string dead = std::to_string(ended_process());
    const std::string self = std::to_string(::getpid());
    // Process 1 runs as long as the system does.
    const std::set<std::string> kept = {"history.tmp-1-4", "history.tmp-x1", "history.tmp-" + dead + "-1-2",
                                        "history.tmp-" + dead + "-", "other.tmp-" + dead + "-1",
                                        "history.json.tmp-" + dead + "-1"};
    // The number after the id may be absent. This process is running, yet a temporary under its
    // own id is expected to go as well.
    const std::set<std::string> removed = {"history.tmp-" + dead + "-7", "history.tmp-" + dead,
                                           "history.tmp-" + self + "-999"};
    for (const auto& set : {kept, removed})
        for (const std::string& name : set) touch(dir / name);

    ASSERT_EQ(replace_file(dir / "history.json", "new"), 0);
    EXPECT_EQ(read_text(dir / "history.json"), "new");
    std::set<std::string> want = kept;
    // The lock file stays behind after the save, so it belongs to the expected names.
    want.insert({"history.json", "history.lock"});
    EXPECT_EQ(dir.names(), want);
}

TEST(PlatformLockedFile, ItsThreadTakesItAgainAndOthersWait) {
    Folder dir;
    const std::string path = dir / "new/folder/records.json";
    // The optional lets the lock be given back at a chosen point below. The folders in the path
    // don't exist yet; taking the lock has to make them.
    std::optional<FileLock> outer(std::in_place, path);
    ASSERT_EQ(outer->error(), 0);
    EXPECT_TRUE(fs::exists(dir / "new/folder/records.lock"));
    // The save takes the same lock again on this thread; if that waited, the test would hang here.
    ASSERT_EQ(replace_file(path, "mine"), 0);

    // launch::async forces a second thread. A deferred call would run inside get() on this thread,
    // which may take the lock again.
    auto other = std::async(std::launch::async, [&] { return replace_file(path, "theirs"); });
    // A slow start of the thread also counts as waiting, so a busy machine can't make this check
    // fail.
    const bool waited = other.wait_for(std::chrono::milliseconds(200)) == std::future_status::timeout;
    EXPECT_EQ(read_text(path), "mine");
    // Has to come before other.get(), which would otherwise wait for a save that waits for this
    // lock.
    outer.reset();
    EXPECT_TRUE(waited);
    EXPECT_EQ(other.get(), 0);
    EXPECT_EQ(read_text(path), "theirs");
}

// What can lie at a lock file's name: each is set aside whole under a dated name, never locked or
// written through, and a fresh lock file serves; the save goes ahead, also under a lock this
// thread already holds.
TEST(PlatformLockedFile, WhatLiesAtTheLockFilesNameIsSetAsideAndTheSaveGoesAhead) {
    // plant puts something at the lock file's name, and still tells whether it is unchanged under
    // its new name. Both are plain function pointers, so the lambdas capture nothing and are
    // handed the folder.
    struct Case {
        const char* name;
        void (*plant)(const Folder&, const std::string& lock);
        bool (*still)(const Folder&, const std::string& aside);
    };
    const Case cases[] = {
        {"a link to a file",
         [](const Folder& d, const std::string& lock) {
             write_text(d / "victim", "keep");
             ASSERT_EQ(::symlink((d / "victim").c_str(), lock.c_str()), 0);
         },
         [](const Folder& d, const std::string& aside) {
             // The victim's text would differ if anything had been written through the link.
             return fs::is_symlink(aside) && fs::read_symlink(aside) == d / "victim" && read_text(d / "victim") == "keep";
         }},
        {"a link leading nowhere",
         [](const Folder& d, const std::string& lock) { ASSERT_EQ(::symlink((d / "nowhere").c_str(), lock.c_str()), 0); },
         [](const Folder& d, const std::string& aside) {
             // Opening the link in a way that creates files would have made "nowhere", so its
             // absence is checked too.
             return fs::is_symlink(aside) && fs::read_symlink(aside) == d / "nowhere" && !fs::exists(d / "nowhere");
         }},
        {"a folder",
         [](const Folder&, const std::string& lock) {
             fs::create_directory(lock);
             write_text(lock + "/inside", "inside");
         },
         [](const Folder&, const std::string& aside) { return fs::is_directory(aside) && read_text(aside + "/inside") == "inside"; }},
        {"a pipe nobody reads",
         [](const Folder&, const std::string& lock) { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); },
         [](const Folder&, const std::string& aside) { return fs::is_fifo(aside); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Folder dir;
        const std::string path = dir / "drives.json";
        c.plant(dir, dir / "drives.lock");
        {
            // Holding the lock here makes the save below run under a lock its thread already has,
            // on the fresh lock file.
            const FileLock outer(path);
            ASSERT_EQ(outer.error(), 0);
            ASSERT_EQ(replace_file(path, "saved"), 0);
        }
        EXPECT_EQ(read_text(path), "saved");
        // symlink_status looks at the name itself; a link to a regular file would not pass.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "drives.lock")));
        std::vector<std::string> aside;
        for (const std::string& name : dir.names())
            if (name.starts_with("drives-unreadable-") && name.ends_with(".lock")) aside.push_back(name);
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_TRUE(c.still(dir, dir / aside[0]));
        // The next save finds the fresh lock file and sets nothing more aside.
        ASSERT_EQ(replace_file(path, "again"), 0);
        EXPECT_EQ(read_text(path), "again");
        // The names are the saved file, its lock and the one thing set aside, which makes 3; the
        // first case adds "victim" for 4.
        EXPECT_EQ(dir.names().size(), c.name == std::string("a link to a file") ? 4u : 3u);
    }
}

TEST(PlatformLockedFile, AProcessMayEndWhileAThreadStillTakesLocks) {
    Folder dir;
    // The outcome depends on how threads and exit happen to interleave, hence many rounds.
    for (int round = 0; round < 50; ++round) {
        // Empties the stdio buffers before the fork, or the child's exit would print the pending
        // output a second time.
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Threads take and give back locks while the process's own objects go.
            static std::atomic<int> taken{0};
            // Each thread has a file of its own, so they don't wait for one another. They are
            // detached in order to keep running while the process exits.
            for (int t = 0; t < 4; ++t)
                std::thread([path = dir / ("file" + std::to_string(t) + ".json")] {
                    for (;;) {
                        const FileLock lock(path);
                        taken.fetch_add(1);
                    }
                }).detach();
            while (taken.load() < 40) std::this_thread::yield();
            // Unlike _exit, this destroys static objects while the threads are still locking. It
            // doesn't unwind the stack, so the child leaves the folder to the parent.
            std::exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // A crash during exit ends the child by a signal, which WIFEXITED tells apart from a
        // normal end.
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round << ", status " << status;
    }
}

TEST(PlatformLockedFile, AFolderThatCannotBeWrittenGivesTheReason) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    Folder dir;
    // A lock file that is already there serves even where nothing can be written.
    touch(dir / "old.lock");
    fs::permissions(dir / "old.lock", fs::perms::owner_read);
    // An empty name stands for the folder itself. Without the write permission its files can be
    // reached and listed, but none can be made, renamed or removed.
    fs::permissions(dir / "", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(FileLock(dir / "old.json").error(), 0);
    EXPECT_EQ(FileLock(dir / "new.json").error(), EACCES);
    EXPECT_EQ(replace_file(dir / "new.json", "x"), EACCES);
    // Here the lock can be had, as shown above, so the error comes from writing the file itself.
    EXPECT_EQ(replace_file(dir / "old.json", "x"), EACCES);
    EXPECT_EQ(dir.names(), (std::set<std::string>{"old.lock"}));
}

TEST(PlatformLockedFile, TheStartSweepRemovesWhatEndedWritersLeftOfTheFilesNamed) {
    Folder dir;
    const std::string dead = std::to_string(ended_process());
    // Process 1 runs as long as the system does; "notes" is not one of the files named.
    const std::set<std::string> kept = {"tests.tmp-1-3", "notes.tmp-" + dead + "-1", "drives.tmp-x"};
    const std::set<std::string> removed = {"tests.tmp-" + dead + "-2", "drives.tmp-" + dead, "history.tmp-" + dead + "-9"};
    for (const auto& set : {kept, removed})
        for (const std::string& name : set) touch(dir / name);
    const std::vector<std::string> files = {dir / "drives.json", dir / "tests.json", dir / "history.json",
                                            dir / "storage.json"};

    remove_leftover_temporaries(files);
    std::set<std::string> want = kept;
    // The three files that had leftovers to remove were locked for it and keep their lock files;
    // "storage" had none and gets no lock file.
    want.insert({"drives.lock", "tests.lock", "history.lock"});
    EXPECT_EQ(dir.names(), want);

    // With nothing left to remove it takes no lock and makes no lock file.
    Folder clean;
    touch(clean / "tests.json");
    remove_leftover_temporaries({clean / "tests.json", clean / "drives.json"});
    EXPECT_EQ(clean.names(), std::set<std::string>{"tests.json"});
}

TEST(PlatformLockedFile, TheStartSweepLeavesAFileWhoseLockIsHeldToItsHolder) {
    Folder dir;
    const std::string leftover = "tests.tmp-" + std::to_string(ended_process()) + "-1";
    touch(dir / leftover);
    // Another process holds the lock; the sweep returns at once and leaves the file to it.
    std::fflush(nullptr);
    // The pipe tells the parent when the child has the lock, so the sweep can't start too early.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        const FileLock lock(dir / "tests.json");
        char c = 'x';
        // Written only once the lock is built; the child then sleeps with it until it is killed.
        if (::write(ready[1], &c, 1) != 1) ::_exit(1);
        ::pause();
        ::_exit(0);
    }
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    // Runs on another thread so that a sweep that waits for the lock shows up as a timeout instead
    // of hanging the test.
    auto sweep = std::async(std::launch::async, [&] { remove_leftover_temporaries({dir / "tests.json"}); });
    const bool returned = sweep.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    // Checked only after the holder is killed: that frees the lock, so even a waiting sweep can
    // finish and the future's destructor, which joins it, doesn't block.
    ASSERT_TRUE(returned);
    EXPECT_TRUE(dir.names().count(leftover));
    // Once the holder is gone, the next sweep takes it.
    remove_leftover_temporaries({dir / "tests.json"});
    // The same leftover goes now, which shows that the held lock alone had protected it.
    EXPECT_FALSE(dir.names().count(leftover));
}

}  // namespace platform_locked_file_test
