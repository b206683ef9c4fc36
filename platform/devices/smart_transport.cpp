// SPDX-License-Identifier: GPL-3.0-or-later
#include "devices/smart_transport.hpp"

#include <fcntl.h>
#include <signal.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "devices/helper_pages.hpp"
#include "support/log.hpp"
#include "root/sat.hpp"
#include "support/text.hpp"

namespace zelvar::platform::devices {

namespace {

using Clock = std::chrono::steady_clock;

// How long a refusal is remembered, a drive whose read hung is left out of other drives' runs,
// and pages wait for their drive's read.
constexpr auto kRefusalKept = std::chrono::minutes(10);
constexpr auto kHungKept = std::chrono::minutes(10);
constexpr auto kPagesFresh = std::chrono::minutes(1);
// The helper's text for a whole run is no longer than this.
constexpr std::size_t kMaxRunText = 2u << 20;

// One drive of a run, whatever its request asks beyond the drive.
std::string drive_of(const root::pages::Request& r) {
    return std::string(root::pages::info(r.kind).word) + " " + r.device + " " + std::to_string(r.nsid);
}

// The lines of `text`, without their line ends and blanks around them; none empty.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const std::size_t nl = std::min(text.find('\n'), text.size());
        const std::string_view line = trim(text.substr(0, nl));
        text.remove_prefix(std::min(nl + 1, text.size()));
        if (!line.empty()) out.push_back(line);
    }
    return out;
}

// What a read in the background says when polkit would have to ask.
constexpr std::string_view kWouldAsk = "polkit didn't allow it without asking, and only a check you start may ask";

// Notes in the log why polkit gave no answer, in the words of the tool that asked it: the person's
// sentence says it in ours.
void log_polkit_failure(std::string_view why) {
    log::note(log::Level::warning, [&] {
        return "Halvora couldn't ask polkit whether its health helper may run (" + shown_as_data(why) + ")";
    });
}

// How a run of the health helper ended, for the log.
std::string_view end_word(HelperRun::End end) {
    switch (end) {
        case HelperRun::End::Read:
            return "read";
        case HelperRun::End::Cut:
            return "cut short";
        case HelperRun::End::NotAllowed:
            return "not allowed";
        case HelperRun::End::OtherVersion:
            return "another version";
        case HelperRun::End::Failed:
            break;
    }
    return "failed";
}

}  // namespace

root::ReadStatus open_directly(const SmartPath& path, std::unique_ptr<root::Device>& out) {
    const int fd = ::open(path.device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return root::from_errno(errno);
    if (path.bridge)
        out = root::usb_bridge::tunnel(*path.bridge, root::sg_io(fd, root::usb_bridge::kCommandLimit), path.prove_nvme);
    else if (path.kind == SmartPath::Kind::Nvme)
        out = root::nvme_controller(fd);
    else
        out = root::sat::device(root::sg_io(fd, root::sat::kCommandLimit));
    return root::ReadStatus::Success;
}

std::optional<root::pages::Kind> helper_kind(const SmartPath& path) {
    switch (path.kind) {
        case SmartPath::Kind::Nvme:
            return path.bridge ? root::pages::Kind::UsbNvme : root::pages::Kind::Nvme;
        case SmartPath::Kind::Ata:
            return root::pages::Kind::Ata;
        case SmartPath::Kind::None:
            break;
    }
    return std::nullopt;
}

HelperRun HelperRun::of(const std::optional<RunResult>& res, const std::vector<root::pages::Request>& asked) {
    HelperRun run;
    if (!res) {
        run.end = End::Failed;
        run.reason = "polkit's actions don't name the health helper";
        return run;
    }
    if (!res->started) {
        run.end = End::Failed;
        run.reason = "pkexec couldn't be started: " + std::string(std::strerror(res->spawn_error));
        return run;
    }
    // What the helper said, by drive, and the first word on the run: pkexec's own lines are the
    // run's, its error before what it adds ("This incident has been reported.").
    const std::string prefix = std::string(root::pages::kHelperName) + ": ";
    std::string said;
    for (const std::string_view line : lines_of(res->err)) {
        // The helper's words are data: they reach a drive's reason and the log fit to show.
        const std::string text = shown_as_data(line.starts_with(prefix) ? line.substr(prefix.size()) : line);
        const auto drive = std::find_if(asked.begin(), asked.end(),
                                        [&](const root::pages::Request& r) { return text.starts_with(r.device + " "); });
        if (drive != asked.end())
            run.drive_reasons[drive->device] = text;
        else if (said.empty())
            said = std::string(text);
    }
    const bool cut = res->timed_out || res->signal == SIGALRM;
    std::string_view text;
    if (cut) {
        run.end = End::Cut;
        run.reason = "the health helper ran out of time";
        text = helper_pages::whole_blocks(res->out);
    } else if (res->exit_status == root::pages::kExitRead) {
        text = res->out;
    } else if (os::polkit::pkexec_ran_nothing(res->exit_status) && os::polkit::unreachable(res->err)) {
        run.end = End::NotAllowed;
        run.reason = kPolkitUnreachable;
        run.pkexec_said = "pkexec: " + shown_as_data(os::polkit::one_line(res->err));
        return run;
    } else if (os::polkit::pkexec_ran_nothing(res->exit_status) || res->exit_status == root::pages::kExitNotRoot) {
        run.end = End::NotAllowed;
        run.reason = said.empty() ? "polkit didn't allow it" : said;
        return run;
    } else if (res->exit_status == root::pages::kExitRefused) {
        run.end = End::OtherVersion;
        run.reason = kHelperOfAnotherVersion;
        return run;
    } else {
        run.end = End::Failed;
        run.reason = !said.empty()           ? said
                     : res->exit_status >= 0 ? "the health helper ended with status " + std::to_string(res->exit_status)
                                             : "the health helper was ended by signal " + std::to_string(res->signal);
        return run;
    }
    if (helper_pages::other_format(text)) {
        run.end = End::OtherVersion;
        run.reason = kHelperOfAnotherVersion;
        return run;
    }
    if (text.empty()) {
        // Cut before its first block: nothing to read, and no fault of the text.
        if (!cut) {
            run.end = End::Failed;
            run.reason = "the health helper printed nothing";
        }
        return run;
    }
    std::string why;
    auto parsed = helper_pages::parse(text, why);
    if (!parsed) {
        run.end = End::Failed;
        run.reason = "the health helper's pages can't be read: " + why;
        return run;
    }
    // Blocks that aren't those asked for, in that order, are another helper's.
    bool ours = parsed->size() <= asked.size();
    for (std::size_t i = 0; ours && i < parsed->size(); ++i) ours = (*parsed)[i].request == asked[i];
    if (!ours || (!cut && parsed->size() != asked.size())) {
        run.end = End::Failed;
        run.reason = "the health helper printed pages of other drives than it was asked for";
        return run;
    }
    if (!cut) run.end = End::Read;
    run.pages = std::move(*parsed);
    return run;
}

namespace {

// The policy of the helper's route and the pages its runs brought: which reads may run the helper,
// what a refusal and a hung drive cost, and each drive's pages kept for its own read.
class HelperBroker {
public:
    HelperBroker(HelperRoute config, DirectOpen direct) : config_(std::move(config)), direct_(std::move(direct)) {}

    root::ReadStatus open_direct(const SmartPath& path, std::unique_ptr<root::Device>& out) const {
        return direct_ ? direct_(path, out) : open_directly(path, out);
    }

    // The helper's request for `path`, when the route may be taken for it.
    std::optional<root::pages::Request> request(const SmartPath& path) const {
        if (config_.helper.empty()) return std::nullopt;
        const auto kind = helper_kind(path);
        if (!kind) return std::nullopt;
        root::pages::Request r;
        r.kind = *kind;
        r.device = path.device;
        r.nsid = namespace_of(path);
        const auto checked = root::pages::parse_arguments(root::pages::arguments(r));
        if (!checked || checked->size() != 1) return std::nullopt;
        return checked->front();
    }

    // The pages of `r` for a read described by `context`: success with `out`, or the code the
    // read fails with and, in `reason`, why in words.
    root::ReadStatus pages(const root::pages::Request& r, const ReadContext& context, root::pages::Recording& out, std::string& reason) {
        const std::lock_guard lock(mu_);
        const auto now = config_.clock();
        needed_.insert(drive_of(r));
        std::erase_if(kept_, [&](const auto& k) { return now - k.second.at > kPagesFresh; });
        std::erase_if(hung_, [&](const auto& h) { return now >= h.second; });
        if (const auto k = kept_.find(drive_of(r)); k != kept_.end()) {
            Kept found = std::move(k->second);
            kept_.erase(k);
            // Pages that stopped at a sleeping disk don't answer a read that wakes it, and a refusal
            // met in the background doesn't answer a check the person started.
            const bool asleep = found.result == root::ReadStatus::Success && found.pages.left_asleep() && !r.if_awake;
            const bool unasked =
                found.result == root::ReadStatus::NotPrivileged && context.person_started && !found.person_started;
            if (!asleep && !unasked) {
                log::debug(
                    [&] { return "health helper: " + drive_of(r) + " answered from the pages of an earlier run"; });
                out = std::move(found.pages);
                reason = std::move(found.reason);
                return found.result;
            }
        }
        if (context.person_started) {
            refused_until_ = {};
        } else {
            if (now < refused_until_) {
                log::debug([&] {
                    return "health helper: not run for " + drive_of(r) + " in the background, as it was refused (" +
                           refused_why_ + ") less than ten minutes ago";
                });
                reason = refused_why_;
                return root::ReadStatus::NotPrivileged;
            }
            const os::polkit::Check check =
                os::polkit::allowed_without_asking(os::polkit::kReadHealth, config_.pkcheck);
            if (check.answer != os::polkit::Check::Answer::Allowed) {
                std::string_view why = kWouldAsk;
                if (check.answer == os::polkit::Check::Answer::NoAnswer) {
                    log_polkit_failure(check.why);
                    why = os::polkit::unreachable(check.why) ? kPolkitUnreachable : kPolkitNoAnswer;
                }
                refuse(now, std::string(why));
                log::debug([&] {
                    return "health helper: not run for " + drive_of(r) + " in the background: " + std::string(why);
                });
                reason = why;
                return root::ReadStatus::NotPrivileged;
            }
        }
        std::vector<root::pages::Request> run{r};
        add_round(run, context.round);
        return run_helper(run, context.person_started, now, out, reason);
    }

private:
    // What a run brought for a drive not asked for yet: its pages, or why there are none.
    struct Kept {
        root::ReadStatus result = root::ReadStatus::Success;
        root::pages::Recording pages;
        std::string reason;
        Clock::time_point at;
        bool person_started = false;  // the run was the person's
    };

    void refuse(Clock::time_point now, std::string why) {
        refused_until_ = now + kRefusalKept;
        refused_why_ = std::move(why);
    }

    // Adds the drives of the round that the kernel refuses this user, as requests that leave a
    // sleeping disk asleep (nobody asked for them yet).
    void add_round(std::vector<root::pages::Request>& run, const std::vector<SmartPath>& round) {
        for (const SmartPath& path : round) {
            if (run.size() >= root::pages::kMaxDrives) return;
            auto q = request(path);
            if (!q) continue;
            q->if_awake = root::pages::info(q->kind).if_awake_word;
            const std::string drive = drive_of(*q);
            if (hung_.count(drive) ||
                std::any_of(run.begin(), run.end(), [&](const auto& p) { return drive_of(p) == drive; }))
                continue;
            if (!needed_.count(drive)) {
                std::unique_ptr<root::Device> probe;
                if (!kernel_refused(open_direct(path, probe))) continue;
                needed_.insert(drive);
            }
            run.push_back(std::move(*q));
        }
    }

    // Runs the helper for `run`, its first request the read's own: that one's result with `out`
    // and `reason`; the others are kept for their reads.
    root::ReadStatus run_helper(const std::vector<root::pages::Request>& run, bool person_started, Clock::time_point now,
                          root::pages::Recording& out, std::string& reason) {
        std::vector<std::string> args;
        for (const auto& q : run)
            for (auto& a : root::pages::arguments(q)) args.push_back(std::move(a));
        RunOptions options;
        options.timeout = config_.limit;
        options.max_output = kMaxRunText;
        options.errors = ErrorStream::separate;
        const auto res = os::polkit::run_as_root(
            config_.root, os::polkit::kReadHealth, config_.helper, args, options,
            std::string("the kernel refused this user ") + (run.size() > 1 ? "these drives" : "this drive") + ", " +
                (person_started ? "a check the person started" : "a check in the background"));
        HelperRun got = HelperRun::of(res, run);
        if (!got.pkexec_said.empty()) log_polkit_failure(got.pkexec_said);
        log::debug([&] {
            std::string line = "health helper: " + std::string(end_word(got.end)) + ", pages of " +
                               std::to_string(got.pages.size()) + " of " + std::to_string(run.size()) + " drives";
            if (!got.reason.empty()) line += ": " + got.reason;
            for (const auto& [device, why] : got.drive_reasons) line += "\n  " + device + ": " + why;
            return line;
        });

        // What the drives without pages of their own get.
        root::ReadStatus failed = root::ReadStatus::Error;
        switch (got.end) {
            case HelperRun::End::Read:
                break;
            case HelperRun::End::Cut:
                failed = root::ReadStatus::Timeout;
                break;
            case HelperRun::End::NotAllowed:
                failed = root::ReadStatus::NotPrivileged;
                refuse(now, got.reason);
                break;
            case HelperRun::End::OtherVersion:
                failed = root::ReadStatus::Unsupported;
                break;
            case HelperRun::End::Failed:
                // The helper couldn't be run at all: no refusal to remember.
                if (!res || !res->started) failed = root::ReadStatus::NotPrivileged;
                break;
        }
        const bool cut = got.end == HelperRun::End::Cut;
        root::ReadStatus own = failed;
        for (std::size_t i = 0; i < run.size(); ++i) {
            Kept k;
            k.at = now;
            k.person_started = person_started;
            if (i < got.pages.size()) {
                k.pages = std::move(got.pages[i]);
                k.result = k.pages.opened();
                if (k.result != root::ReadStatus::Success) {
                    const auto said = got.drive_reasons.find(run[i].device);
                    if (said != got.drive_reasons.end()) k.reason = said->second;
                }
            } else if (cut) {
                // The drive the helper was reading when time ran out hung; those after it weren't read.
                if (i == got.pages.size()) hung_[drive_of(run[i])] = now + kHungKept;
                if (i > 0) continue;
                k.result = failed;
                k.reason = got.reason;
            } else {
                k.result = failed;
                k.reason = got.reason;
            }
            if (i == 0) {
                out = std::move(k.pages);
                reason = std::move(k.reason);
                own = k.result;
            } else {
                kept_[drive_of(run[i])] = std::move(k);
            }
        }
        return own;
    }

    HelperRoute config_;
    DirectOpen direct_;
    std::mutex mu_;  // one helper run at a time, so one prompt at a time; guards what follows
    Clock::time_point refused_until_{};
    std::string refused_why_;
    std::map<std::string, Kept> kept_;
    std::map<std::string, Clock::time_point> hung_;  // until when each is left out
    std::set<std::string> needed_;                   // drives the kernel refused this user
};

// Directly while the kernel lets this user; else from the helper's pages, read at the first
// command (so that a first CHECK POWER MODE asks the helper to leave a sleeping disk alone).
class RoutedDevice final : public root::Device {
public:
    RoutedDevice(std::shared_ptr<HelperBroker> route, SmartPath path, ReadContext context,
                 std::unique_ptr<root::Device> direct)
        : route_(std::move(route)), path_(std::move(path)), context_(std::move(context)), direct_(std::move(direct)) {}

    root::ReadStatus nvme_admin(std::uint8_t opcode, std::uint32_t nsid, std::uint32_t cdw10,
                          std::span<std::uint8_t> data) override {
        if (direct_) {
            const root::ReadStatus rc = direct_->nvme_admin(opcode, nsid, cdw10, data);
            if (!leave_direct(rc)) return rc;
        }
        if (const root::ReadStatus rc = pages(false); rc != root::ReadStatus::Success) return rc;
        return replay_->nvme_admin(opcode, nsid, cdw10, data);
    }

    root::ReadStatus ata(const root::AtaRegs& in, std::span<std::uint8_t> data, std::size_t& transferred, bool want_regs,
                   root::AtaRegs& out) override {
        transferred = 0;
        if (direct_) {
            const root::ReadStatus rc = direct_->ata(in, data, transferred, want_regs, out);
            if (!leave_direct(rc)) return rc;
            transferred = 0;
        }
        if (const root::ReadStatus rc = pages(in.command == root::kCheckPowerMode && data.empty()); rc != root::ReadStatus::Success)
            return rc;
        return replay_->ata(in, data, transferred, want_regs, out);
    }

    root::usb_bridge::Failure tunnel_failure() const override {
        if (direct_) return direct_->tunnel_failure();
        return replay_ ? replay_->tunnel_failure() : root::usb_bridge::Failure::None;
    }

    bool carries_self_test() const override {
        if (direct_) return direct_->carries_self_test();
        return replay_ ? replay_->carries_self_test() : true;
    }

    std::string failure_reason() const override {
        if (direct_) return direct_->failure_reason();
        return reason_;
    }

private:
    // Whether the direct device is given up for the helper: only when the kernel refused the
    // read's first command and the helper may be asked.
    bool leave_direct(root::ReadStatus rc) {
        const bool first = first_;
        first_ = false;
        if (!first || !kernel_refused(rc) || !route_->request(path_)) return false;
        direct_.reset();
        return true;
    }

    root::ReadStatus pages(bool if_awake) {
        if (replay_) return root::ReadStatus::Success;
        if (failed_) return *failed_;
        auto request = route_->request(path_);
        if (!request) return *(failed_ = root::ReadStatus::NotPrivileged);
        reason_.clear();
        request->if_awake = root::pages::info(request->kind).if_awake_word && if_awake;
        root::pages::Recording rec;
        if (const root::ReadStatus rc = route_->pages(*request, context_, rec, reason_); rc != root::ReadStatus::Success)
            return *(failed_ = rc);
        replay_ = helper_pages::replay(std::move(rec));
        return root::ReadStatus::Success;
    }

    std::shared_ptr<HelperBroker> route_;
    SmartPath path_;
    ReadContext context_;
    std::unique_ptr<root::Device> direct_;
    std::unique_ptr<root::Device> replay_;
    std::optional<root::ReadStatus> failed_;
    std::string reason_;  // why the helper's route brought no pages
    bool first_ = true;
};

class LinuxTransport final : public Transport {
public:
    explicit LinuxTransport(std::shared_ptr<HelperBroker> route) : route_(std::move(route)) {}

    root::ReadStatus open(const SmartPath& path, const ReadContext& context, std::unique_ptr<root::Device>& out) override {
        if (path.kind == SmartPath::Kind::None || path.device.empty()) return root::ReadStatus::Unsupported;
        std::unique_ptr<root::Device> direct;
        const root::ReadStatus rc = route_->open_direct(path, direct);
        if (rc == root::ReadStatus::Success && direct) {
            out = std::make_unique<RoutedDevice>(route_, path, context, std::move(direct));
            return root::ReadStatus::Success;
        }
        if (rc == root::ReadStatus::Success) return root::ReadStatus::NoDevice;
        if (!kernel_refused(rc) || !route_->request(path)) return rc;
        out = std::make_unique<RoutedDevice>(route_, path, context, nullptr);
        return root::ReadStatus::Success;
    }

private:
    std::shared_ptr<HelperBroker> route_;
};

}  // namespace

HelperRoute installed_route() {
    HelperRoute r;
    r.helper = os::polkit::helper_path(root::pages::kHelperName);
    return r;
}

std::shared_ptr<Transport> linux_transport(HelperRoute route, DirectOpen direct) {
    return std::make_shared<LinuxTransport>(std::make_shared<HelperBroker>(std::move(route), std::move(direct)));
}

std::shared_ptr<Transport> system_transport() {
    static auto t = linux_transport(installed_route());
    return t;
}

}  // namespace zelvar::platform::devices
