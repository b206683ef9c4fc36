#include "linux/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace zelvar::platform {

namespace {

using Clock = std::chrono::steady_clock;

struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

bool make_pipe(Fd& r, Fd& w) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return false;
    r.fd = p[0];
    w.fd = p[1];
    return true;
}

int remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1000));
}

void kill_group(pid_t pid) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
}

}  // namespace

RunResult run_process(const std::string& program, const std::vector<std::string>& args, const RunOptions& options) {
    RunResult result;
    if (program.find('\0') != std::string::npos) {
        result.spawn_error = EINVAL;
        return result;
    }
    for (const auto& a : args)
        if (a.find('\0') != std::string::npos) {
            result.spawn_error = EINVAL;
            return result;
        }

    Fd in_r, in_w, out_r, out_w, err_r, err_w;
    if (!make_pipe(out_r, out_w) || (options.input && !make_pipe(in_r, in_w)) ||
        (options.capture_stderr && !make_pipe(err_r, err_w))) {
        result.spawn_error = errno;
        return result;
    }

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (options.input)
        posix_spawn_file_actions_adddup2(&fa, in_r.fd, 0);
    else
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out_w.fd, 1);
    if (options.capture_stderr)
        posix_spawn_file_actions_adddup2(&fa, err_w.fd, 2);
    else
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A group of its own, so a tool that starts helpers can be stopped whole.
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, program.c_str(), &fa, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        result.spawn_error = rc;
        return result;
    }
    result.started = true;
    in_r.reset();
    out_w.reset();
    err_w.reset();

    // Writing to a tool that has stopped reading must not end this process.
    sigset_t pipe_set, old_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);

    const auto deadline = Clock::now() + options.timeout;
    std::size_t written = 0;
    if (in_w.fd >= 0) {
        ::fcntl(in_w.fd, F_SETFL, O_NONBLOCK);
        if (options.input->empty()) in_w.reset();
    }
    char buf[65536];
    while (out_r.fd >= 0 || err_r.fd >= 0 || in_w.fd >= 0) {
        if (!result.timed_out && Clock::now() >= deadline) {
            result.timed_out = true;
            kill_group(pid);
            in_w.reset();
            // Helpers that left the group may hold the pipes open: read on
            // only briefly.
        }
        if (result.timed_out && Clock::now() >= deadline + std::chrono::seconds(1)) break;
        pollfd fds[3];
        nfds_t n = 0;
        for (Fd* f : {&out_r, &err_r}) {
            if (f->fd >= 0) fds[n++] = {f->fd, POLLIN, 0};
        }
        if (in_w.fd >= 0) fds[n++] = {in_w.fd, POLLOUT, 0};
        const int ready = ::poll(fds, n, result.timed_out ? 100 : remaining_ms(deadline));
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (nfds_t i = 0; i < n; ++i) {
            if (!fds[i].revents) continue;
            if (in_w.fd >= 0 && fds[i].fd == in_w.fd) {
                const std::string& data = *options.input;
                const ssize_t w = ::write(in_w.fd, data.data() + written, data.size() - written);
                if (w > 0) written += static_cast<std::size_t>(w);
                if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == data.size()) in_w.reset();
                continue;
            }
            Fd& src = fds[i].fd == out_r.fd ? out_r : err_r;
            std::string& dst = fds[i].fd == out_r.fd ? result.out : result.err;
            const ssize_t r = ::read(src.fd, buf, sizeof buf);
            if (r > 0) {
                const std::size_t room = options.max_output > dst.size() ? options.max_output - dst.size() : 0;
                dst.append(buf, std::min(room, static_cast<std::size_t>(r)));
            } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
                src.reset();
            }
        }
    }
    in_w.reset();
    out_r.reset();
    err_r.reset();

    int status = 0;
    for (;;) {
        const pid_t w = ::waitpid(pid, &status, result.timed_out ? 0 : WNOHANG);
        if (w == pid) break;
        if (w < 0 && errno != EINTR) break;
        if (w == 0) {
            if (Clock::now() >= deadline) {
                result.timed_out = true;
                kill_group(pid);
            } else {
                ::usleep(5000);
            }
        }
    }
    // Drop a SIGPIPE raised by our writes before letting such signals through.
    timespec zero{};
    while (sigtimedwait(&pipe_set, nullptr, &zero) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &old_set, nullptr);

    if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

}  // namespace zelvar::platform
