// SPDX-License-Identifier: GPL-3.0-or-later
#include "devices/self_test_route.hpp"

#include <cstring>

#include "support/log.hpp"
#include "root/helper_text.hpp"
#include "support/text.hpp"

namespace zelvar::platform::devices {

namespace {

// Sends a drive its self-test command, and returns either that the drive took it or a finished
// sentence on why not. send_self_test first turns away what can't work on any route, then opens
// the device as the current user. Only when the kernel refuses that user, at the opening or at the
// command, does through_helper run the root helper by way of polkit. Scheduled tests take the same
// path but may not raise a question.
constexpr std::string_view kHelperName = "halvora-run-self-test";

std::string quoted(std::string_view name) { return "\u201c" + std::string(name) + "\u201d"; }

SelfTestSent refused(std::string sentence) { return {false, std::move(sentence)}; }

// Shared by the check before the run and the reading of pkexec's end after it, so that both say
// the same.
SelfTestSent polkit_unreachable(const std::string& drive) {
    return refused("No self-test can start on " + drive +
                   ": polkit, which asks for that permission, can't be reached.");
}

// The helper's one line of why, without its name and the device, which the sentence names anew.
std::string helper_said(const std::string& err, const std::string& device) {
    // For device "/dev/sda", the line "halvora-run-self-test: /dev/sda is busy." comes out as "is
    // busy", which the caller puts after the drive's name. Blank lines are skipped and only the
    // first other line is used.
    const std::string prefix = std::string(kHelperName) + ": ";
    std::string_view text = err;
    while (!text.empty()) {
        // Capped at the size, so that a last line without a newline is read too; the cap on the
        // removal below does the same for the newline itself.
        const std::size_t nl = std::min(text.find('\n'), text.size());
        std::string_view line = trim(text.substr(0, nl));
        text.remove_prefix(std::min(nl + 1, text.size()));
        if (line.empty()) continue;
        // The program's name goes first, because the device can only be matched once it stands at
        // the start.
        if (line.starts_with(prefix)) line.remove_prefix(prefix.size());
        if (line.starts_with(device + " ")) line.remove_prefix(device.size() + 1);
        // A root program's words reach the terminal of `--drive-self-test`: shown as data.
        std::string shown = shown_as_data(line);
        while (shown.ends_with('.')) shown.pop_back();  // the sentence ends it
        return shown;
    }
    return {};
}

SelfTestSent through_helper(const SelfTestRoute& route, const root::self_test::Request& request, bool person,
                            std::string_view name) {
    const std::string drive = quoted(name);
    if (route.helper.empty())
        return refused("Starting a self-test on " + drive +
                       " needs Halvora's self-test helper, which isn't installed: install Halvora for every user.");
    // pkexec may open a password dialog, which nobody would expect from a scheduled test, so
    // polkit is asked beforehand whether it allows the action silently. For a person this is
    // skipped and pkexec does the asking.
    if (!person) {
        const os::polkit::Check check = os::polkit::allowed_without_asking(os::polkit::kRunSelfTest, route.pkcheck);
        // An unreachable polkit gets its own sentence; any other missing answer counts as not
        // allowed below.
        if (check.answer == os::polkit::Check::Answer::NoAnswer && os::polkit::unreachable(check.why))
            return polkit_unreachable(drive);
        if (check.answer != os::polkit::Check::Answer::Allowed)
            return refused("polkit didn't allow a self-test on " + drive +
                           " without asking, and only a self-test you start may ask.");
    }
    RunOptions options;
    options.timeout = route.limit;
    // The error text is kept apart because both helper_said and pkexec_end read it.
    options.errors = ErrorStream::separate;
    options.max_output = 64u << 10;
    const auto res = os::polkit::run_as_root(
        route.root, os::polkit::kRunSelfTest, route.helper, root::self_test::arguments(request), options,
        std::string("the kernel refused this user the drive's ") + std::string(root::self_test::word(request.action)) +
            " self-test command, " + (person ? "asked for by the person" : "a scheduled self-test"));
    if (!res)
        return refused("Starting a self-test on " + drive +
                       " needs Halvora's self-test helper, which polkit's actions don't name: install Halvora for "
                       "every user.");
    if (!res->started)
        return refused("pkexec couldn't be started for a self-test on " + drive + ": " +
                       std::strerror(res->spawn_error) + ".");
    // Tested before the exit status, which says nothing about a helper that didn't finish.
    if (res->timed_out) return refused("The self-test helper didn't answer in time for " + drive + ".");
    const std::string said = helper_said(res->err, request.device);
    switch (res->exit_status) {
        case 0:
            return {true, {}};
        // These two statuses are pkexec's own, and its error text tells which of the cases below
        // it was.
        case os::polkit::kPkexecRefused:
        case os::polkit::kPkexecFailed:
            switch (os::polkit::pkexec_end(res->exit_status, res->err)) {
                case os::polkit::PkexecEnd::Dismissed:
                    return refused("The request to start a self-test on " + drive + " was dismissed.");
                case os::polkit::PkexecEnd::NotAuthorized:
                    return refused("polkit refused to start a self-test on " + drive + ": not authorised.");
                case os::polkit::PkexecEnd::NoAgent:
                    return refused(
                        "No authentication agent is running to ask for an administrator to start a "
                        "self-test on " +
                        drive + ".");
                case os::polkit::PkexecEnd::Unreachable:
                    return polkit_unreachable(drive);
                case os::polkit::PkexecEnd::Failed:
                    // Leaves only the inner switch, for the general sentence after it.
                    break;
            }
            return refused("pkexec failed to start a self-test on " + drive + (said.empty() ? "." : ": " + said + "."));
        case root::pages::kExitNotRoot:
            return refused("The self-test helper wasn't run as root for " + drive + ".");
        case root::pages::kExitRefused:
            return refused("Halvora's self-test helper is from another version: install Halvora again.");
        // Any other status is the helper's own failure: its words are shown if it gave some, else
        // the bare number.
        default:
            break;
    }
    if (!said.empty()) return refused(drive + " " + said + ".");
    return refused("The self-test helper ended with status " + std::to_string(res->exit_status) + " for " + drive +
                   ".");
}

}  // namespace

// Sets the helper's path; through_helper takes an empty one to mean that it isn't installed.
SelfTestRoute installed_self_test_route() {
    SelfTestRoute r;
    r.helper = os::polkit::helper_path(kHelperName);
    return r;
}

SelfTestSent send_self_test(const SelfTestRoute& route, const SmartPath& path, root::self_test::Action action, bool person,
                            std::string_view name) {
    const std::string drive = quoted(name);
    root::self_test::Request request;
    request.device = path.device;
    request.action = action;
    // This and the next two checks need no open device, so a drive that can't take the command is
    // turned away before it is touched or a password is asked for.
    const auto kind = helper_kind(path);
    if (!kind) return refused(drive + " has no self-monitoring interface to ask for a self-test.");
    request.kind = *kind;
    if (path.bridge && !root::usb_bridge::carries_self_test(*path.bridge))
        return refused("The " + std::string(root::usb_bridge::name(*path.bridge)) + " bridge can't pass a self-test to " +
                       drive + ".");
    const auto command = root::self_test::command_for(root::pages::info(request.kind).protocol, action);
    if (!command) return refused(drive + " has no " + std::string(root::self_test::word(action)) + " self-test.");

    std::unique_ptr<root::Device> device;
    // A route with its own way of opening, when set, replaces the usual one.
    root::ReadStatus rc = route.direct ? route.direct(path, device) : open_directly(path, device);
    // Success without a device falls through to the branch that says the drive is gone.
    if (rc == root::ReadStatus::Success && device) {
        const root::self_test::Outcome o = root::self_test::send(*device, *command);
        if (o.result == root::ReadStatus::Success) return {true, {}};
        // The command's status replaces that of the opening, so a kernel that let the device open
        // but refused the command leads on to the helper as well.
        rc = o.result;
        // Failures other than a refusal end here, as the helper is there only to supply the
        // missing permission.
        if (!kernel_refused(rc)) {
            // The device's own reason is preferred; the general words for the status fill in when
            // it has none.
            std::string why = device->failure_reason();
            if (why.empty()) why = std::string(root::failure_words(rc));
            return refused(drive + " didn't take the " + std::string(root::self_test::word(action)) + " self-test command" +
                           (why.empty() ? "." : ": " + why + "."));
        }
    } else if (rc == root::ReadStatus::Success || rc == root::ReadStatus::NoDevice) {
        return refused(drive + " isn't there any more.");
    }
    // What gets past this is a refusal by the kernel, of the opening or of the command.
    if (!kernel_refused(rc)) {
        const std::string why(root::failure_words(rc));
        return refused(drive + " couldn't be opened" + (why.empty() ? "." : ": " + why + "."));
    }
    // Only the helper's own shapes of a device go to it.
    const auto checked = root::self_test::parse_arguments(root::self_test::arguments(request));
    if (!checked) return refused(drive + " isn't a device Halvora's self-test helper takes.");
    // The parsed request goes on, not the one built above, so the helper is run with exactly what
    // passed the check.
    SelfTestSent sent = through_helper(route, *checked, person, name);
    log::debug([&] {
        return "self-test helper: " + std::string(root::self_test::word(action)) + " on " + path.device + ": " +
               (sent.done ? std::string("the drive took it") : sent.refused);
    });
    return sent;
}

}  // namespace zelvar::platform::devices
