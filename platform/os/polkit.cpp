// SPDX-License-Identifier: GPL-3.0-or-later
#include "os/polkit.hpp"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "support/log.hpp"
#include "os/regular_file.hpp"
#include "support/text.hpp"

#ifndef ZV_POLKIT_ACTIONS_DIR
#define ZV_POLKIT_ACTIONS_DIR "/usr/share/polkit-1/actions"
#endif

namespace zelvar::platform::os::polkit {

namespace {

std::string xml_unescaped(std::string_view s) {
    static constexpr std::pair<std::string_view, char> kEntities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        bool done = false;
        for (const auto& [entity, c] : kEntities)
            if (s.substr(i).starts_with(entity)) {
                out += c;
                i += entity.size();
                done = true;
                break;
            }
        if (!done) out += s[i++];
    }
    return out;
}

// This process's start time, field 22 of /proc/self/stat, counted from the state (field 3) after
// the name, which may hold spaces and parentheses of its own.
std::optional<std::string> start_time() {
    const FileRead stat = read_regular_file("/proc/self/stat", 4096);
    if (!stat.ok()) return std::nullopt;
    const std::size_t name_end = stat.bytes.rfind(')');
    if (name_end == std::string::npos) return std::nullopt;
    std::size_t at = name_end + 2;
    for (int field = 3; field < 22 && at != std::string::npos; ++field) {
        at = stat.bytes.find(' ', at);
        if (at != std::string::npos) ++at;
    }
    if (at == std::string::npos) return std::nullopt;
    std::string start = stat.bytes.substr(at, stat.bytes.find(' ', at) - at);
    if (start.empty() || start.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return start;
}

// How the run of `program` through pkexec ended, for the log.
std::string ended(const RunResult& res, const std::string& pkexec) {
    std::string out;
    if (!res.started) return pkexec + " couldn't be started: " + std::strerror(res.spawn_error);
    if (res.timed_out)
        out = "stopped waiting at its time limit";
    else if (res.exit_status >= 0)
        out = "exit status " + std::to_string(res.exit_status);
    else
        out = "ended by signal " + std::to_string(res.signal);
    if (const std::string err = one_line(res.err); !err.empty()) out += "; it said: " + shown_as_data(err);
    return out;
}

}  // namespace

std::string actions_file() {
    return std::string(ZV_POLKIT_ACTIONS_DIR) + "/com.kestrune.halvora" ZV_POLKIT_SUFFIX ".policy";
}

std::string real_path(const std::string& p) {
    char buf[PATH_MAX];
    return ::realpath(p.c_str(), buf) ? std::string(buf) : std::string();
}

std::string helper_path(std::string_view name) {
    Dl_info info{};
    std::string binary;
    if (::dladdr(reinterpret_cast<void*>(&helper_path), &info) && info.dli_fname &&
        std::string_view(info.dli_fname).find('/') != std::string_view::npos)
        binary = real_path(info.dli_fname);
    if (binary.empty()) binary = real_path("/proc/self/exe");  // linked into the program itself
    const std::size_t slash = binary.rfind('/');
    if (slash == std::string::npos) return {};
    const std::string folder = binary.substr(0, slash);
    // The install's layout (the build mirrors it): the engine in <prefix>/lib/halvora, a program
    // in <prefix>/bin, the helpers in <prefix>/libexec/halvora.
    for (std::string_view tail : {std::string_view("/lib/halvora"), std::string_view("/bin")})
        if (folder.size() > tail.size() && folder.ends_with(tail))
            return folder.substr(0, folder.size() - tail.size()) + "/libexec/halvora/" + std::string(name);
    return folder + "/" + std::string(name);
}

std::optional<std::string> action_program(const std::string& policy, std::string_view action,
                                          const std::string& program, bool owned_by_root) {
    // The system's own file, in a folder only root may change: read where a link there leads.
    const FileRead f = read_regular_file(policy, 256u << 10, Links::follow);
    if (!f.ok()) return std::nullopt;
    const std::string_view text = f.bytes;
    const std::size_t at = text.find("<action id=\"" + std::string(action) + "\"");
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view body = text.substr(at, text.find("</action>", at) - at);
    constexpr std::string_view key = "<annotate key=\"org.freedesktop.policykit.exec.path\">";
    const std::size_t k = body.find(key);
    if (k == std::string_view::npos) return std::nullopt;
    const std::size_t from = k + key.size();
    const std::size_t to = body.find("</annotate>", from);
    if (to == std::string_view::npos) return std::nullopt;
    std::string named = xml_unescaped(body.substr(from, to - from));
    const std::string real = real_path(program);
    if (real.empty() || real_path(named) != real) return std::nullopt;
    struct stat st {};
    if (owned_by_root && (::stat(real.c_str(), &st) != 0 || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0))
        return std::nullopt;
    return named;
}

std::optional<RunResult> run_as_root(const Elevation& how, std::string_view action, const std::string& program,
                                     const std::vector<std::string>& args, const RunOptions& options,
                                     std::string_view why) {
    const auto named = action_program(how.policy, action, program, how.owned_by_root);
    const auto said = [&](std::string_view outcome) {
        std::string line = "root helper " + program;
        for (const std::string& a : args) line += " " + a;
        return line + " (action " + std::string(action) + ", " + std::string(why) + "): " + std::string(outcome);
    };
    if (!named) {
        log::debug([&] {
            return said("not run, as polkit's actions in " + how.policy + " don't name it" +
                        (how.owned_by_root ? " or root doesn't own it alone" : ""));
        });
        return std::nullopt;
    }
    std::vector<std::string> all{"--disable-internal-agent", *named};
    all.insert(all.end(), args.begin(), args.end());
    RunResult res = run_process(how.pkexec, all, options);
    log::debug([&] { return said(ended(res, how.pkexec)); });
    return res;
}

namespace {

// polkit's answer, as allowed_without_asking gives it.
Check ask(std::string_view action, const std::string& pkcheck) {
    const auto no_answer = [](std::string why) { return Check{Check::Answer::NoAnswer, std::move(why)}; };
    // The process is named by its start time and user as well as its id, so that the answer is
    // for this process even if another took its id (polkit checks the three together).
    const std::optional<std::string> start = start_time();
    if (!start) return no_answer("this process's start time can't be read from /proc/self/stat");
    const std::string subject =
        std::to_string(::getpid()) + "," + *start + "," + std::to_string(static_cast<unsigned long>(::getuid()));
    RunOptions options;
    options.timeout = std::chrono::seconds(10);
    options.max_output = 4096;
    options.errors = ErrorStream::separate;
    // Without --allow-user-interaction polkit answers at once. pkcheck's statuses: 0 allowed; 1 not
    // allowed, 2 it would have to ask, 3 a prompt was dismissed; 127 an error while checking (no
    // polkit on the bus among them), and 126 bad options, which is also its status when it can't
    // get as far as the bus.
    const RunResult r = run_process(pkcheck, {"--action-id", std::string(action), "--process", subject}, options);
    if (!r.started) return no_answer("pkcheck couldn't be started: " + std::string(std::strerror(r.spawn_error)));
    if (r.timed_out) return no_answer("pkcheck didn't answer in time");
    if (r.exit_status == 0) return {Check::Answer::Allowed, {}};
    if (r.exit_status >= 1 && r.exit_status <= 3) return {Check::Answer::NotAllowed, {}};
    const std::string said = one_line(r.err);
    if (!said.empty()) return no_answer("pkcheck: " + said);
    return no_answer(r.exit_status >= 0 ? "pkcheck ended with status " + std::to_string(r.exit_status)
                                        : "pkcheck was ended by signal " + std::to_string(r.signal));
}

}  // namespace

Check allowed_without_asking(std::string_view action, const std::string& pkcheck) {
    Check check = ask(action, pkcheck);
    log::debug([&] {
        const std::string a(action);
        switch (check.answer) {
            case Check::Answer::Allowed:
                return "polkit allows " + a + " without asking";
            case Check::Answer::NotAllowed:
                return "polkit doesn't allow " + a + " without asking";
            case Check::Answer::NoAnswer:
                break;
        }
        return "polkit gave no answer on " + a + ": " + check.why;
    });
    return check;
}

bool unreachable(std::string_view said) {
    // libpolkit's words when it can't get onto the system bus or start polkit through it, and the
    // bus's when nothing owns polkit's name and nothing can start it.
    static constexpr std::string_view kSigns[] = {"Error getting authority",
                                                  "org.freedesktop.DBus.Error.ServiceUnknown",
                                                  "org.freedesktop.DBus.Error.NameHasNoOwner"};
    return std::any_of(std::begin(kSigns), std::end(kSigns),
                       [&](std::string_view sign) { return said.find(sign) != std::string_view::npos; });
}

PkexecEnd pkexec_end(int exit_status, std::string_view said) {
    if (exit_status == kPkexecRefused || said.find("Request dismissed") != std::string_view::npos)
        return PkexecEnd::Dismissed;
    if (unreachable(said)) return PkexecEnd::Unreachable;
    if (said.find("No authentication agent") != std::string_view::npos) return PkexecEnd::NoAgent;
    if (said.find("Not authorized") != std::string_view::npos) return PkexecEnd::NotAuthorized;
    return PkexecEnd::Failed;
}

std::string one_line(std::string_view text) {
    std::string line(trim(text));
    std::replace(line.begin(), line.end(), '\n', ' ');
    return line;
}

}  // namespace zelvar::platform::os::polkit
