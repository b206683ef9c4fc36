// SPDX-License-Identifier: GPL-3.0-or-later
// Linux side of the size walk: folders are opened relative to their parent's
// descriptor (never following a link), listed with getdents64, and only the
// entries that may be files are examined with statx. A large folder's entries
// are split into batches that idle workers take over, so one huge folder is
// still read in parallel.
#include "storage/walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "os/mount_place.hpp"

namespace zelvar::storage::walk {

// ---------------------------------------------------------------- paths

std::string PathSet::normal(std::string_view p) {
    std::string out;
    out.reserve(p.size());
    for (char c : p) {
        if (c == '/' && !out.empty() && out.back() == '/') continue;
        out.push_back(c);
    }
    if (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

void PathSet::insert(const std::filesystem::path& p) {
    std::string n = normal(p.native());
    const auto slash = n.rfind('/');
    if (slash != std::string::npos && n != "/") parents_.insert(slash == 0 ? std::string("/") : n.substr(0, slash));
    paths_.insert(std::move(n));
}

// ---------------------------------------------------------------- counting

namespace {

constexpr unsigned kStatMask = STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_INO | STATX_BLOCKS;
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool refused(int err) { return err == EPERM || err == EACCES; }

std::int64_t device_of(const struct statx& st) {
    return static_cast<std::int64_t>(makedev(st.stx_dev_major, st.stx_dev_minor));
}

FileFacts facts_of(const struct statx& st) {
    FileFacts f;
    f.device = device_of(st);
    f.inode = st.stx_ino;
    f.allocated = st.stx_blocks * 512;
    f.links = st.stx_nlink;
    // Linux reports no private size of shared (reflinked) extents, so every
    // file counts as holding its blocks alone.
    return f;
}

}  // namespace

void detail::Tally::file(const FileFacts& f, bool first_link) {
    if (f.links <= 1) {
        if (f.may_share_blocks) {
            const std::uint64_t own = f.private_size ? std::min(*f.private_size, f.allocated) : f.allocated;
            size += f.allocated;
            reclaimable += own;
            shared += f.allocated - own;
        } else {
            size += f.allocated;
            reclaimable += f.allocated;
        }
    } else {
        if (!first_link) return;
        size += f.allocated;
        shared += f.allocated;
    }
    files += 1;
}

void detail::Tally::flush_into(Bucket& b) {
    constexpr auto relaxed = std::memory_order_relaxed;
    if (size) b.size.fetch_add(size, relaxed);
    if (reclaimable) b.reclaimable.fetch_add(reclaimable, relaxed);
    if (files) b.files.fetch_add(files, relaxed);
    if (folders) b.folders.fetch_add(folders, relaxed);
    if (denied) b.denied.fetch_add(denied, relaxed);
    if (shared) b.shared.fetch_add(shared, relaxed);
    if (mounts) b.mounts.fetch_add(mounts, relaxed);
    *this = Tally{};
}

void Bucket::met_mount(std::string path) {
    std::lock_guard lock(mount_lock_);
    if (first_mount_.empty() || path < first_mount_) first_mount_ = std::move(path);
}

std::string Bucket::first_mount() const {
    std::lock_guard lock(mount_lock_);
    return first_mount_;
}

std::optional<FileFacts> file_facts(const std::filesystem::path& path) {
    const std::string& p = path.native();
    if (p.find('\0') != std::string::npos) return std::nullopt;
    struct statx st {};
    if (statx(AT_FDCWD, p.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, kStatMask, &st) != 0) return std::nullopt;
    if (!S_ISREG(st.stx_mode)) return std::nullopt;
    return facts_of(st);
}

// ---------------------------------------------------------------- the walk

namespace {

using Place = platform::os::MountPlace;

struct Walk;

void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Takes a lock that is only ever held for a few instructions: trying for a
// moment first costs less than sleeping and being woken.
void acquire(std::unique_lock<std::mutex>& lock) {
    for (int i = 0; i < 256; ++i) {
        if (lock.try_lock()) return;
        cpu_relax();
    }
    lock.lock();
}

// An open folder. Kept open while tasks for its subfolders or batches of its
// entries still wait, so they can be reached relative to it.
struct Dir {
    Walk* walk;
    int fd;
    std::string path;
    Bucket* bucket;
    Place place;
    Dir(Walk* w, int f, std::string p, Bucket* b, Place pl);
    ~Dir();
    Dir(const Dir&) = delete;
    Dir& operator=(const Dir&) = delete;
};

// A folder to read, or a batch of entries of an open folder to examine.
struct Task {
    std::shared_ptr<Dir> dir;  // batch: the folder; folder: its parent when still open
    std::string path;          // folder: its full path (normal form)
    std::string names;         // batch: NUL-terminated entry names
    Bucket* bucket = nullptr;
    Place place;        // the device and mount the folder must be on
    bool root = false;  // a root folder (already counted)
    bool batch = false;
};

// Shards of the hard-link seen set, so workers rarely wait on each other.
struct SeenSet {
    struct Key {
        std::int64_t dev;
        std::uint64_t ino;
        bool operator==(const Key&) const = default;
    };
    struct Hash {
        std::size_t operator()(const Key& k) const {
            return std::hash<std::uint64_t>()(k.ino * 0x9e3779b97f4a7c15ULL ^ static_cast<std::uint64_t>(k.dev));
        }
    };
    struct Shard {
        std::mutex m;
        std::unordered_set<Key, Hash> keys;
    };
    std::array<Shard, 64> shards;

    // True when the file is met for the first time.
    bool insert(std::int64_t dev, std::uint64_t ino) {
        const Key k{dev, ino};
        Shard& s = shards[Hash()(k) >> 7 & 63];
        std::lock_guard lock(s.m);
        return s.keys.insert(k).second;
    }
};

constexpr std::size_t kBatch = 256;  // entries per hand-over batch
constexpr std::size_t kReadBuffer = 128 * 1024;
constexpr int kMaxKeptOpen = 512;  // folders kept open for their waiting subfolders

struct Walk {
    const PathSet& leave_out;
    SeenSet seen;
    std::atomic<std::uint64_t> files_seen{0};
    std::atomic<int> open_dirs{0};
    std::atomic<int> idle{0};             // workers asleep waiting for a task
    std::atomic<int> spinning{0};         // workers watching for a task
    std::atomic<std::size_t> waiting{0};  // tasks on the stack
    std::atomic<std::size_t> active{0};   // workers on a task
    std::size_t workers = 1;

    std::mutex m;
    std::condition_variable cv;
    std::vector<Task> queue;  // used as a stack
    std::size_t busy = 0;

    explicit Walk(const PathSet& lo) : leave_out(lo) {}

    void publish(std::vector<Task>& tasks) {
        if (tasks.empty()) return;
        {
            std::unique_lock lock(m, std::defer_lock);
            acquire(lock);
            for (auto& t : tasks) queue.push_back(std::move(t));
            waiting.store(queue.size(), std::memory_order_relaxed);
        }
        if (tasks.size() == 1)
            cv.notify_one();
        else
            cv.notify_all();
        tasks.clear();
    }

    void count_file(detail::Tally& tally, const FileFacts& f) {
        tally.seen += 1;
        const bool first = f.links <= 1 || seen.insert(f.device, f.inode);
        tally.file(f, first);
    }

    void flush(detail::Tally& tally, Bucket& b) {
        if (tally.seen) files_seen.fetch_add(tally.seen, std::memory_order_relaxed);
        tally.flush_into(b);
    }

    void work();
    void spin_for_work();
    void run(Task& t, std::vector<Task>& found, std::vector<char>& buf);
    void read_folder(Task& t, std::vector<Task>& found, std::vector<char>& buf);
    void examine(const std::shared_ptr<Dir>& dir, const std::string& names, detail::Tally& tally,
                 std::vector<Task>& found);
    void subfolder(const std::shared_ptr<Dir>& dir, std::string_view name, std::vector<Task>& found);
    void hand_over(const std::shared_ptr<Dir>& dir, std::string& names);
};

Dir::Dir(Walk* w, int f, std::string p, Bucket* b, Place pl)
    : walk(w), fd(f), path(std::move(p)), bucket(b), place(pl) {
    walk->open_dirs.fetch_add(1, std::memory_order_relaxed);
}

Dir::~Dir() {
    ::close(fd);
    walk->open_dirs.fetch_sub(1, std::memory_order_relaxed);
}

std::string join(const std::string& folder, std::string_view name) {
    std::string p;
    p.reserve(folder.size() + 1 + name.size());
    p = folder;
    if (p.empty() || p.back() != '/') p.push_back('/');
    p.append(name);
    return p;
}

// Opens a folder by its full path; a path too long for one call is opened a
// stretch at a time. Only the last component refuses to be a link, as when
// the whole path is given at once.
int open_by_path(const std::string& path) {
    if (path.size() < PATH_MAX) {
        const int fd = ::open(path.c_str(), kDirFlags);
        if (fd >= 0 || errno != ENAMETOOLONG) return fd;
    }
    int cur = AT_FDCWD;
    std::size_t pos = 0;
    if (!path.empty() && path[0] == '/') {
        cur = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (cur < 0) return -1;
        pos = 1;
    }
    for (;;) {
        std::size_t end = path.size();
        const bool last = end - pos < PATH_MAX / 2;
        if (!last) {
            end = path.rfind('/', pos + PATH_MAX / 2);
            if (end == std::string::npos || end <= pos) {
                if (cur != AT_FDCWD) ::close(cur);
                errno = ENAMETOOLONG;
                return -1;
            }
        }
        const std::string part = path.substr(pos, end - pos);
        const int next = ::openat(cur, part.c_str(), last ? kDirFlags : (O_PATH | O_DIRECTORY | O_CLOEXEC));
        const int saved = errno;
        if (cur != AT_FDCWD) ::close(cur);
        if (next < 0 || last) {
            errno = saved;
            return next;
        }
        cur = next;
        pos = end + 1;
    }
}

void Walk::subfolder(const std::shared_ptr<Dir>& dir, std::string_view name, std::vector<Task>& found) {
    std::string path = join(dir->path, name);
    if (!leave_out.empty() && leave_out.has_children_of(dir->path) && leave_out.contains_normal(path)) return;
    Task t;
    if (open_dirs.load(std::memory_order_relaxed) <= kMaxKeptOpen) t.dir = dir;
    t.path = std::move(path);
    t.bucket = dir->bucket;
    t.place = dir->place;
    found.push_back(std::move(t));
}

void Walk::examine(const std::shared_ptr<Dir>& dir, const std::string& names, detail::Tally& tally,
                   std::vector<Task>& found) {
    for (std::size_t pos = 0; pos < names.size();) {
        const char* name = names.c_str() + pos;
        const std::size_t len = std::strlen(name);
        pos += len + 1;
        struct statx st {};
        if (statx(dir->fd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, kStatMask | STATX_MNT_ID, &st) != 0) {
            if (refused(errno)) tally.denied += 1;
            continue;  // vanished or unreadable
        }
        if (S_ISREG(st.stx_mode)) {
            // A file bind-mounted here is another mount's.
            if (!platform::os::mount_place_of(st, dir->fd, name).same(dir->place)) {
                tally.mounts += 1;
                dir->bucket->met_mount(join(dir->path, std::string_view(name, len)));
                continue;
            }
            count_file(tally, facts_of(st));
        } else if (S_ISDIR(st.stx_mode)) {
            subfolder(dir, std::string_view(name, len), found);
        }
    }
}

void Walk::read_folder(Task& t, std::vector<Task>& found, std::vector<char>& buf) {
    detail::Tally tally;
    int fd;
    if (t.dir) {
        const auto slash = t.path.rfind('/');
        const char* name = t.path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
        fd = ::openat(t.dir->fd, name, kDirFlags);
    } else {
        fd = open_by_path(t.path);
    }
    const int open_err = errno;
    t.dir.reset();
    if (fd < 0) {
        if (refused(open_err)) {
            if (!t.root) tally.folders += 1;
            tally.denied += 1;
            flush(tally, *t.bucket);
        }
        return;
    }
    // The folder must still be on the volume and mount it was found on: a
    // mount point or a folder swapped in meanwhile is not entered, and the
    // root's count says it holds one.
    const auto here = platform::os::mount_place_at(fd, "");
    if (!here || !here->same(t.place)) {
        ::close(fd);
        if (here) {
            tally.mounts += 1;
            t.bucket->met_mount(std::move(t.path));
            flush(tally, *t.bucket);
        }
        return;
    }
    if (!t.root) tally.folders += 1;
    auto dir = std::make_shared<Dir>(this, fd, std::move(t.path), t.bucket, *here);

    std::string batch;
    std::size_t in_batch = 0;
    for (;;) {
        const long n = ::getdents64(fd, buf.data(), buf.size());
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            if (refused(errno)) tally.denied += 1;
            break;
        }
        for (long off = 0; off < n;) {
            const auto* e = reinterpret_cast<const struct dirent64*>(buf.data() + off);
            if (e->d_reclen == 0 || off + e->d_reclen > n) break;
            off += e->d_reclen;
            const char* name = e->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
            switch (e->d_type) {
                case DT_DIR:
                    subfolder(dir, name, found);
                    break;
                case DT_REG:
                case DT_UNKNOWN:
                    batch.append(name, std::strlen(name) + 1);
                    ++in_batch;
                    break;
                default:
                    break;  // links, devices, sockets, pipes
            }
            if (in_batch >= kBatch) {
                // Let others start on the subfolders found so far. Keep the
                // others fed with batches while few tasks wait; once enough
                // wait, examine this batch here, which also bounds how many
                // names of one huge folder are held at a time.
                publish(found);
                if (waiting.load(std::memory_order_relaxed) < 2 * workers)
                    hand_over(dir, batch);
                else
                    examine(dir, batch, tally, found);
                batch.clear();
                in_batch = 0;
            }
        }
    }
    if (!batch.empty() && !found.empty() && waiting.load(std::memory_order_relaxed) < 2 * workers) {
        // Leave the files to the others, below the subfolders on the stack:
        // this worker goes on into a subfolder at once.
        Task b;
        b.dir = dir;
        b.names = std::move(batch);
        b.bucket = dir->bucket;
        b.batch = true;
        found.insert(found.begin(), std::move(b));
    } else {
        publish(found);
        examine(dir, batch, tally, found);
    }
    flush(tally, *dir->bucket);
}

void Walk::hand_over(const std::shared_ptr<Dir>& dir, std::string& names) {
    Task b;
    b.dir = dir;
    b.names = std::move(names);
    b.bucket = dir->bucket;
    b.batch = true;
    {
        std::unique_lock lock(m, std::defer_lock);
        acquire(lock);
        queue.push_back(std::move(b));
        waiting.store(queue.size(), std::memory_order_relaxed);
    }
    cv.notify_one();
    names.clear();
}

void Walk::run(Task& t, std::vector<Task>& found, std::vector<char>& buf) {
    if (t.batch) {
        detail::Tally tally;
        examine(t.dir, t.names, tally, found);
        flush(tally, *t.bucket);
    } else {
        read_folder(t, found, buf);
    }
}

void Walk::spin_for_work() {
    spinning.fetch_add(1, std::memory_order_relaxed);
    struct Done {
        std::atomic<int>& n;
        ~Done() { n.fetch_sub(1, std::memory_order_relaxed); }
    } done{spinning};
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(100);
    do {
        for (int i = 0; i < 64; ++i) {
            if (waiting.load(std::memory_order_relaxed) > 0 || active.load(std::memory_order_relaxed) == 0) return;
            cpu_relax();
        }
    } while (std::chrono::steady_clock::now() < until);
}

void Walk::work() {
    std::vector<char> buf(kReadBuffer);
    std::vector<Task> found;
    std::unique_lock lock(m, std::defer_lock);
    acquire(lock);
    for (;;) {
        bool spun = false;
        while (queue.empty()) {
            if (busy == 0) {
                lock.unlock();
                cv.notify_all();
                return;
            }
            if (!spun) {
                // Work usually comes within microseconds (the next batch of
                // a folder being read): watch for it briefly before sleeping,
                // which spares the thread that hands it over a wake-up call.
                spun = true;
                lock.unlock();
                spin_for_work();
                acquire(lock);
                continue;
            }
            idle.fetch_add(1, std::memory_order_relaxed);
            cv.wait(lock);
            idle.fetch_sub(1, std::memory_order_relaxed);
        }
        Task t = std::move(queue.back());
        queue.pop_back();
        waiting.store(queue.size(), std::memory_order_relaxed);
        ++busy;
        active.store(busy, std::memory_order_relaxed);
        lock.unlock();

        for (bool more = true; more;) {
            run(t, found, buf);
            t = Task{};  // let go of the folder before waiting

            // Publish what was found and, in the same step, take the last
            // of it (a subfolder) as this worker's next task: a chain of
            // folders is followed without a hand-over.
            acquire(lock);
            const std::size_t added = found.size();
            for (auto& f : found) queue.push_back(std::move(f));
            found.clear();
            more = added > 0;
            if (more) {
                t = std::move(queue.back());
                queue.pop_back();
            } else {
                --busy;
                active.store(busy, std::memory_order_relaxed);
            }
            waiting.store(queue.size(), std::memory_order_relaxed);
            const bool over = busy == 0 && queue.empty();
            const long sleepers = idle.load(std::memory_order_relaxed);
            // Workers watching for work take it without being woken.
            const long wake =
                std::min(static_cast<long>(added) - 1 - spinning.load(std::memory_order_relaxed), sleepers);
            lock.unlock();
            if (over)
                cv.notify_all();
            else if (wake >= sleepers && wake > 0)
                cv.notify_all();
            else
                for (long i = 0; i < wake; ++i) cv.notify_one();
        }
        acquire(lock);
    }
}

// Starts up to `n` threads running `fn`; a thread the system refuses ends the
// attempt, and the walk goes on with those that did start.
std::vector<std::thread> start_threads(std::size_t n, const std::function<void()>& fn) {
    std::vector<std::thread> threads;
    threads.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        try {
            threads.emplace_back(fn);
        } catch (const std::system_error&) {
            break;
        }
    }
    return threads;
}

}  // namespace

void measure(std::vector<Root> roots, const PathSet& leave_out, std::size_t threads, const Progress& progress) {
    Walk walk(leave_out);

    for (auto& r : roots) {
        if (!r.bucket) continue;
        const std::string& raw = r.path.native();
        if (raw.empty() || raw.find('\0') != std::string::npos) continue;
        std::string path = PathSet::normal(raw);
        struct statx st {};
        if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, kStatMask | STATX_MNT_ID, &st) != 0)
            continue;
        if (S_ISDIR(st.stx_mode)) {
            r.bucket->folders.fetch_add(1, std::memory_order_relaxed);
            Task t;
            t.place = platform::os::mount_place_of(st, AT_FDCWD, path.c_str());
            t.path = std::move(path);
            t.bucket = r.bucket.get();
            t.root = true;
            walk.queue.push_back(std::move(t));
        } else if (S_ISREG(st.stx_mode)) {
            detail::Tally tally;
            walk.count_file(tally, facts_of(st));
            walk.flush(tally, *r.bucket);
        }
    }
    // The stack is taken from its end: reverse so the first root is read first.
    std::reverse(walk.queue.begin(), walk.queue.end());

    std::mutex done_m;
    std::condition_variable done_cv;
    bool done = false;

    const std::size_t wanted = std::clamp<std::size_t>(threads, 1, max_threads);
    walk.workers = wanted;
    walk.waiting = walk.queue.size();
    std::vector<std::thread> workers = start_threads(wanted, [&walk] { walk.work(); });
    std::vector<std::thread> ticker;
    if (progress) {
        ticker = start_threads(1, [&] {
            std::unique_lock lock(done_m);
            while (!done_cv.wait_for(lock, std::chrono::milliseconds(100), [&] { return done; })) {
                lock.unlock();
                progress(walk.files_seen.load(std::memory_order_relaxed));
                lock.lock();
            }
        });
    }
    if (workers.empty()) walk.work();  // no thread could start: walk on this one
    for (auto& w : workers) w.join();
    {
        std::lock_guard lock(done_m);
        done = true;
    }
    done_cv.notify_all();
    for (auto& t : ticker) t.join();
    if (progress) progress(walk.files_seen.load(std::memory_order_relaxed));
}

}  // namespace zelvar::storage::walk
