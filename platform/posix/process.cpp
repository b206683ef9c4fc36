// SPDX-License-Identifier: GPL-3.0-or-later
#include "posix/process.hpp"

#include "posix/fd.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>
#include <tuple>

extern char** environ;

namespace zelvar::platform::posix {

namespace {

using Clock = std::chrono::steady_clock;

bool make_pipe(Fd& r, Fd& w) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return false;
    r.reset(p[0]);
    w.reset(p[1]);
    return true;
}

int remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1000));
}

// Kills the tool and, when it leads one, everything in its group: false when none of them could be
// signalled, as when they run as another user by now.
bool kill_group(pid_t pid, bool own_group) {
    const bool group = own_group && ::kill(-pid, SIGKILL) == 0;
    const bool tool = ::kill(pid, SIGKILL) == 0;
    return group || tool;
}

// Waits for `pid` on a thread of its own, so that a process nobody waits for is not left in the
// process table. The thread does nothing but wait, so it may still be waiting when this process
// ends.
void collect_when_it_ends(pid_t pid) {
    try {
        std::thread([pid] {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // Without a thread the finished program stays in the process table until we exit.
    }
}

// The argument vector of `program` with `args`; none when a word holds a NUL, which would cut it.
std::optional<std::vector<char*>> argument_vector(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (program.find('\0') != std::string::npos) return std::nullopt;
    for (const auto& a : args)
        if (a.find('\0') != std::string::npos) return std::nullopt;
    return argv;
}

// How every program we start begins: standard streams as arranged, every other descriptor closed,
// no signal blocked, and the signals a caller may ignore back at their defaults.
class SpawnSetup {
public:
    enum class Grouping { own_group, own_session, callers_group };

    explicit SpawnSetup(Grouping grouping) {
        posix_spawn_file_actions_init(&actions_);
        posix_spawnattr_init(&attributes_);
        sigset_t none, reset;
        sigemptyset(&none);
        sigemptyset(&reset);
        sigaddset(&reset, SIGHUP);
        sigaddset(&reset, SIGPIPE);
        posix_spawnattr_setsigmask(&attributes_, &none);
        posix_spawnattr_setsigdefault(&attributes_, &reset);
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        if (grouping == Grouping::own_group) {
            // A tool that starts helpers can then be stopped whole.
            posix_spawnattr_setpgroup(&attributes_, 0);
            flags |= POSIX_SPAWN_SETPGROUP;
        } else if (grouping == Grouping::own_session) {
            flags |= POSIX_SPAWN_SETSID;
        }
        posix_spawnattr_setflags(&attributes_, flags);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attributes_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    void null_stream(int target, int flags) {
        posix_spawn_file_actions_addopen(&actions_, target, "/dev/null", flags, 0);
    }
    void stream(int fd, int target) { posix_spawn_file_actions_adddup2(&actions_, fd, target); }
    // After the standard streams: `fd` becomes descriptor 3 and is kept open (a dup2 onto its own
    // number clears its close-on-exec).
    void descriptor_3(int fd) {
        stream(fd, 3);
        first_closed_ = 4;
    }

    // The process id, or the error number of a failed start. Runs after the streams are arranged.
    std::pair<pid_t, int> spawn(char* const* argv) {
        posix_spawn_file_actions_addclosefrom_np(&actions_, first_closed_);
        pid_t pid = -1;
        const int rc = ::posix_spawn(&pid, argv[0], &actions_, &attributes_, argv, environ);
        return {rc == 0 ? pid : -1, rc};
    }

private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
    int first_closed_ = 3;
};

}  // namespace

RunResult run_process(const std::string& program, const std::vector<std::string>& args, const RunOptions& options) {
    RunResult result;
    auto argv = argument_vector(program, args);
    if (!argv) {
        result.spawn_error = EINVAL;
        return result;
    }

    const bool separate_errors = options.errors == ErrorStream::separate;
    Fd in_r, in_w, out_r, out_w, err_r, err_w;
    if (!make_pipe(out_r, out_w) || (options.input && !make_pipe(in_r, in_w)) ||
        (separate_errors && !make_pipe(err_r, err_w))) {
        result.spawn_error = errno;
        return result;
    }

    // A descriptor handed on from among the standard three would be overwritten by them first.
    Fd handed_on;
    int descriptor_3 = options.descriptor_3;
    if (descriptor_3 >= 0 && descriptor_3 < 3) {
        handed_on.reset(::fcntl(descriptor_3, F_DUPFD_CLOEXEC, 3));
        if (handed_on.get() < 0) {
            result.spawn_error = errno;
            return result;
        }
        descriptor_3 = handed_on.get();
    }

    pid_t pid = -1;
    {
        SpawnSetup setup(options.own_group ? SpawnSetup::Grouping::own_group : SpawnSetup::Grouping::callers_group);
        if (options.input)
            setup.stream(in_r.get(), STDIN_FILENO);
        else
            setup.null_stream(STDIN_FILENO, O_RDONLY);
        setup.stream(out_w.get(), STDOUT_FILENO);
        switch (options.errors) {
            case ErrorStream::discard:
                setup.null_stream(STDERR_FILENO, O_WRONLY);
                break;
            case ErrorStream::separate:
                setup.stream(err_w.get(), STDERR_FILENO);
                break;
            case ErrorStream::merged:
                setup.stream(out_w.get(), STDERR_FILENO);
                break;
        }
        if (descriptor_3 >= 0) setup.descriptor_3(descriptor_3);
        int error = 0;
        std::tie(pid, error) = setup.spawn(argv->data());
        if (pid <= 0) {
            result.spawn_error = error;
            return result;
        }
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

    const auto deadline = options.timeout ? Clock::now() + *options.timeout : Clock::time_point::max();
    // Once the tool is killed it has a second to end; a tool past its time limit that can't be
    // killed is given none. Past this point it is no longer waited for.
    auto give_up = Clock::time_point::max();
    bool stop_asked = false;
    const auto end_tool = [&](bool at_limit) {
        const bool killed = kill_group(pid, options.own_group);
        if (killed)
            give_up = std::min(give_up, Clock::now() + std::chrono::seconds(1));
        else if (at_limit)
            give_up = Clock::now();
        if (at_limit) {
            result.timed_out = true;
        } else if (killed) {
            result.stopped = true;
        } else if (options.cannot_stop) {
            options.cannot_stop();
        }
    };
    // Looks at the time limit and the caller's stop; false once the tool is no longer waited for.
    const auto keep_waiting = [&] {
        if (!result.timed_out && Clock::now() >= deadline) end_tool(true);
        if (!stop_asked && !result.timed_out && options.stop && options.stop()) {
            stop_asked = true;
            end_tool(false);
        }
        return Clock::now() < give_up;
    };
    const auto wait_ms = [&] {
        const auto until = std::min(deadline, give_up);
        const int left = result.timed_out || result.stopped ? 100 : remaining_ms(until);
        return options.stop ? std::min(left, 100) : left;
    };

    std::size_t written = 0;
    if (in_w.get() >= 0) {
        ::fcntl(in_w.get(), F_SETFL, O_NONBLOCK);
        if (options.input->empty()) in_w.reset();
    }
    char buf[65536];
    // Helpers that left the group may hold the pipes open after the tool has gone: they are read
    // only until the tool is given up.
    while ((out_r.get() >= 0 || err_r.get() >= 0 || in_w.get() >= 0) && keep_waiting()) {
        if (result.timed_out || result.stopped) in_w.reset();
        pollfd fds[3];
        nfds_t n = 0;
        for (Fd* f : {&out_r, &err_r}) {
            if (f->get() >= 0) fds[n++] = {f->get(), POLLIN, 0};
        }
        if (in_w.get() >= 0) fds[n++] = {in_w.get(), POLLOUT, 0};
        const int ready = ::poll(fds, n, wait_ms());
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (nfds_t i = 0; i < n; ++i) {
            if (!fds[i].revents) continue;
            if (in_w.get() >= 0 && fds[i].fd == in_w.get()) {
                const std::string& data = *options.input;
                const ssize_t w = ::write(in_w.get(), data.data() + written, data.size() - written);
                if (w > 0) written += static_cast<std::size_t>(w);
                if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == data.size()) in_w.reset();
                continue;
            }
            const bool from_errors = fds[i].fd == err_r.get();
            Fd& src = from_errors ? err_r : out_r;
            std::string& dst = from_errors ? result.err : result.out;
            const ssize_t r = ::read(src.get(), buf, sizeof buf);
            if (r > 0) {
                const std::size_t room = options.max_output > dst.size() ? options.max_output - dst.size() : 0;
                dst.append(buf, std::min(room, static_cast<std::size_t>(r)));
                if (options.on_output)
                    options.on_output(std::string_view(buf, static_cast<std::size_t>(r)), from_errors);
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
        const pid_t w = ::waitpid(pid, &status, WNOHANG);
        if (w == pid) break;
        if (w < 0 && errno != EINTR) break;
        if (w == 0 && !keep_waiting()) {
            result.left_running = true;
            collect_when_it_ends(pid);
            break;
        }
        if (w == 0) ::usleep(5000);
    }
    // Drop a SIGPIPE raised by our writes before letting such signals through.
    timespec zero{};
    while (sigtimedwait(&pipe_set, nullptr, &zero) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &old_set, nullptr);

    if (result.left_running) return result;
    if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

Detached spawn_detached(const std::string& program, const std::vector<std::string>& args,
                        const DetachOptions& options) {
    Detached result;
    auto argv = argument_vector(program, args);
    if (!argv) {
        result.error = EINVAL;
        return result;
    }
    SpawnSetup setup(SpawnSetup::Grouping::own_session);
    if (options.input >= 0)
        setup.stream(options.input, STDIN_FILENO);
    else
        setup.null_stream(STDIN_FILENO, O_RDONLY);
    setup.null_stream(STDOUT_FILENO, O_WRONLY);
    setup.null_stream(STDERR_FILENO, O_WRONLY);
    const auto [pid, error] = setup.spawn(argv->data());
    if (pid <= 0) {
        result.error = error;
        return result;
    }
    result.pid = pid;
    if (options.collect) collect_when_it_ends(pid);
    return result;
}

}  // namespace zelvar::platform::posix
