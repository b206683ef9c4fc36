#include "smart_transport.hpp"

#include <fcntl.h>
#include <signal.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "process.hpp"
#include "smart_pages.hpp"

namespace zelvar::platform::smart {

namespace {

using Clock = std::chrono::steady_clock;

// How long a refusal is remembered, a drive whose read hung is left out of other drives' runs,
// and pages wait for their drive's read.
constexpr auto kRefusalKept = std::chrono::minutes(10);
constexpr auto kHungKept = std::chrono::minutes(10);
constexpr auto kPagesFresh = std::chrono::minutes(1);
// The helper's text for a whole run is no longer than this.
constexpr std::size_t kMaxRunText = 2u << 20;

bool kernel_refused(IOReturn rc) { return rc == kIOReturnNotPrivileged || rc == kIOReturnNotPermitted; }

IOReturn open_directly(const SmartPath& path, std::unique_ptr<Device>& out) {
    const int fd = ::open(path.device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return from_errno(errno);
    if (path.bridge)
        out = usb_bridge::tunnel(*path.bridge, usb_bridge::sg_io(fd));
    else
        out = device_on(fd);
    return kIOReturnSuccess;
}

// One drive of a run, whatever its request asks beyond the drive.
std::string drive_of(const pages::Request& r) {
    return std::string(pages::info(r.kind).word) + " " + r.device + " " + std::to_string(r.nsid);
}

// What the transport shares with the devices it opened.
struct Route {
    HelperRoute config;
    DirectOpen direct;

    // What a run brought for a drive not asked for yet: its pages, or why there are none.
    struct Kept {
        IOReturn result = kIOReturnSuccess;
        pages::Recording pages;
        Clock::time_point at;
        bool person_started = false;  // the run was the person's
    };

    std::mutex mu;  // one helper run at a time, so one prompt at a time; guards what follows
    Clock::time_point refused_until{};
    std::map<std::string, Kept> kept;
    std::map<std::string, Clock::time_point> hung;  // until when each is left out
    std::set<std::string> needed;                   // drives the kernel refused this user

    IOReturn open_direct(const SmartPath& path, std::unique_ptr<Device>& out) const {
        return direct ? direct(path, out) : open_directly(path, out);
    }

    // The helper's request for `path`, when the route may be taken for it.
    std::optional<pages::Request> request(const SmartPath& path) const {
        if (config.helper.empty()) return std::nullopt;
        pages::Request r;
        if (path.kind == SmartPath::Kind::Nvme && path.bridge)
            r.kind = pages::Kind::UsbNvme;
        else if (path.kind == SmartPath::Kind::Nvme)
            r.kind = pages::Kind::Nvme;
        else if (path.kind == SmartPath::Kind::Ata)
            r.kind = pages::Kind::Ata;
        else
            return std::nullopt;
        r.device = path.device;
        r.nsid = namespace_of(path);
        const auto checked = pages::parse_arguments(pages::arguments(r));
        if (!checked || checked->size() != 1) return std::nullopt;
        return checked->front();
    }

    // The pages of `r` for a read described by `context`: success with `out`, or the code the
    // read fails with.
    IOReturn pages(const pages::Request& r, const ReadContext& context, pages::Recording& out) {
        const std::lock_guard lock(mu);
        const auto now = config.clock();
        needed.insert(drive_of(r));
        std::erase_if(kept, [&](const auto& k) { return now - k.second.at > kPagesFresh; });
        std::erase_if(hung, [&](const auto& h) { return now >= h.second; });
        if (const auto k = kept.find(drive_of(r)); k != kept.end()) {
            Kept found = std::move(k->second);
            kept.erase(k);
            // Pages that stopped at a sleeping disk don't answer a read that wakes it, and a refusal
            // met in the background doesn't answer a check the person started.
            const bool asleep = found.result == kIOReturnSuccess && found.pages.left_asleep() && !r.if_awake;
            const bool unasked =
                found.result == kIOReturnNotPrivileged && context.person_started && !found.person_started;
            if (!asleep && !unasked) {
                out = std::move(found.pages);
                return found.result;
            }
        }
        if (context.person_started) {
            refused_until = {};
        } else {
            if (now < refused_until) return kIOReturnNotPrivileged;
            if (!polkit::allowed_without_asking(polkit::kReadHealth, config.pkcheck)) {
                refused_until = now + kRefusalKept;
                return kIOReturnNotPrivileged;
            }
        }
        std::vector<pages::Request> run{r};
        add_round(run, context.round);
        return run_helper(run, context.person_started, now, out);
    }

    // Adds the drives of the round that the kernel refuses this user, as requests that leave a
    // sleeping disk asleep (nobody asked for them yet).
    void add_round(std::vector<pages::Request>& run, const std::vector<SmartPath>& round) {
        for (const SmartPath& path : round) {
            if (run.size() >= pages::kMaxDrives) return;
            auto q = request(path);
            if (!q) continue;
            q->if_awake = pages::info(q->kind).if_awake_word;
            const std::string drive = drive_of(*q);
            if (hung.count(drive) ||
                std::any_of(run.begin(), run.end(), [&](const auto& p) { return drive_of(p) == drive; }))
                continue;
            if (!needed.count(drive)) {
                std::unique_ptr<Device> probe;
                if (!kernel_refused(open_direct(path, probe))) continue;
                needed.insert(drive);
            }
            run.push_back(std::move(*q));
        }
    }

    // Runs the helper for `run`, its first request the read's own: that one's result with `out`;
    // the others are kept for their reads.
    IOReturn run_helper(const std::vector<pages::Request>& run, bool person_started, Clock::time_point now,
                        pages::Recording& out) {
        std::vector<std::string> args;
        for (const auto& q : run)
            for (auto& a : pages::arguments(q)) args.push_back(std::move(a));
        RunOptions options;
        options.timeout = config.limit;
        options.max_output = kMaxRunText;
        const auto res = polkit::run_as_root(config.root, polkit::kReadHealth, config.helper, args, options);
        if (!res || !res->started) return kIOReturnNotPrivileged;

        // What the drives without pages of their own get. A run cut short, at our limit or the
        // helper's own, still brought the blocks it finished.
        IOReturn failed = kIOReturnError;
        std::string_view text;
        const bool cut = res->timed_out || res->signal == SIGALRM;
        if (cut) {
            failed = kIOReturnTimeout;
            text = pages::whole_blocks(res->out);
        } else if (res->exit_status == pages::kExitRead) {
            text = res->out;
        } else if (polkit::pkexec_ran_nothing(res->exit_status) || res->exit_status == pages::kExitNotRoot) {
            failed = kIOReturnNotPrivileged;
            refused_until = now + kRefusalKept;
        } else if (res->exit_status == pages::kExitRefused) {
            failed = kIOReturnUnsupported;  // arguments this helper doesn't read: another version
        }
        std::vector<pages::Recording> got;
        if (!text.empty()) {
            std::string why;
            auto parsed = pages::parse(text, why);
            // Blocks that aren't those asked for, in that order, are another helper's.
            bool ours = parsed && parsed->size() <= run.size();
            for (std::size_t i = 0; ours && i < parsed->size(); ++i) ours = (*parsed)[i].request == run[i];
            if (ours && (cut || parsed->size() == run.size())) got = std::move(*parsed);
        }

        IOReturn own = failed;
        for (std::size_t i = 0; i < run.size(); ++i) {
            Kept k;
            k.at = now;
            k.person_started = person_started;
            if (i < got.size()) {
                k.pages = std::move(got[i]);
                k.result = k.pages.opened();
            } else if (cut) {
                // The drive the helper was reading when time ran out hung; those after it weren't read.
                if (i == got.size()) hung[drive_of(run[i])] = now + kHungKept;
                if (i > 0) continue;
                k.result = failed;
            } else {
                k.result = failed;
            }
            if (i == 0) {
                out = std::move(k.pages);
                own = k.result;
            } else {
                kept[drive_of(run[i])] = std::move(k);
            }
        }
        return own;
    }
};

// Directly while the kernel lets this user; else from the helper's pages, read at the first
// command (so that a first CHECK POWER MODE asks the helper to leave a sleeping disk alone).
class RoutedDevice final : public Device {
public:
    RoutedDevice(std::shared_ptr<Route> route, SmartPath path, ReadContext context, std::unique_ptr<Device> direct)
        : route_(std::move(route)), path_(std::move(path)), context_(std::move(context)), direct_(std::move(direct)) {}

    IOReturn nvme_admin(std::uint8_t opcode, std::uint32_t nsid, std::uint32_t cdw10,
                        std::span<std::uint8_t> data) override {
        if (direct_) {
            const IOReturn rc = direct_->nvme_admin(opcode, nsid, cdw10, data);
            if (!leave_direct(rc)) return rc;
        }
        if (const IOReturn rc = pages(false); rc != kIOReturnSuccess) return rc;
        return replay_->nvme_admin(opcode, nsid, cdw10, data);
    }

    IOReturn ata(const AtaRegs& in, std::span<std::uint8_t> data, std::size_t& transferred, bool want_regs,
                 AtaRegs& out) override {
        transferred = 0;
        if (direct_) {
            const IOReturn rc = direct_->ata(in, data, transferred, want_regs, out);
            if (!leave_direct(rc)) return rc;
            transferred = 0;
        }
        if (const IOReturn rc = pages(in.command == kCheckPowerMode && data.empty()); rc != kIOReturnSuccess) return rc;
        return replay_->ata(in, data, transferred, want_regs, out);
    }

    usb_bridge::Failure tunnel_failure() const override {
        if (direct_) return direct_->tunnel_failure();
        return replay_ ? replay_->tunnel_failure() : usb_bridge::Failure::None;
    }

private:
    // Whether the direct device is given up for the helper: only when the kernel refused the
    // read's first command and the helper may be asked.
    bool leave_direct(IOReturn rc) {
        const bool first = first_;
        first_ = false;
        if (!first || !kernel_refused(rc) || !route_->request(path_)) return false;
        direct_.reset();
        return true;
    }

    IOReturn pages(bool if_awake) {
        if (replay_) return kIOReturnSuccess;
        if (failed_) return *failed_;
        auto request = route_->request(path_);
        if (!request) return *(failed_ = kIOReturnNotPrivileged);
        request->if_awake = pages::info(request->kind).if_awake_word && if_awake;
        pages::Recording rec;
        if (const IOReturn rc = route_->pages(*request, context_, rec); rc != kIOReturnSuccess) return *(failed_ = rc);
        replay_ = pages::replay(std::move(rec));
        return kIOReturnSuccess;
    }

    std::shared_ptr<Route> route_;
    SmartPath path_;
    ReadContext context_;
    std::unique_ptr<Device> direct_;
    std::unique_ptr<Device> replay_;
    std::optional<IOReturn> failed_;
    bool first_ = true;
};

class LinuxTransport final : public Transport {
public:
    explicit LinuxTransport(std::shared_ptr<Route> route) : route_(std::move(route)) {}

    IOReturn open(const SmartPath& path, const ReadContext& context, std::unique_ptr<Device>& out) override {
        if (path.kind == SmartPath::Kind::None || path.device.empty()) return kIOReturnUnsupported;
        std::unique_ptr<Device> direct;
        const IOReturn rc = route_->open_direct(path, direct);
        if (rc == kIOReturnSuccess && direct) {
            out = std::make_unique<RoutedDevice>(route_, path, context, std::move(direct));
            return kIOReturnSuccess;
        }
        if (rc == kIOReturnSuccess) return kIOReturnNoDevice;
        if (!kernel_refused(rc) || !route_->request(path)) return rc;
        out = std::make_unique<RoutedDevice>(route_, path, context, nullptr);
        return kIOReturnSuccess;
    }

private:
    std::shared_ptr<Route> route_;
};

}  // namespace

HelperRoute installed_route() {
    HelperRoute r;
    r.helper = polkit::helper_path(pages::kHelperName);
    return r;
}

std::shared_ptr<Transport> linux_transport(HelperRoute route, DirectOpen direct) {
    auto shared = std::make_shared<Route>();
    shared->config = std::move(route);
    shared->direct = std::move(direct);
    return std::make_shared<LinuxTransport>(std::move(shared));
}

std::shared_ptr<Transport> system_transport() {
    static auto t = linux_transport(installed_route());
    return t;
}

}  // namespace zelvar::platform::smart
