// SPDX-License-Identifier: GPL-3.0-or-later
#include "system/system.hpp"

#include <algorithm>

#include "devices/mounts.hpp"
#include "drives/classify.hpp"
#include "system/drive_scan.hpp"
#include "system/smart.hpp"
#include "system/watch.hpp"

namespace zelvar::system {

// Works from its arguments alone, with no backend object, so the watch's callback can run it on
// copies it holds. The machine is read before the lock is taken, so kept() never waits for a scan.
// When two rescans overlap, the one that stores last is kept, but each caller still gets the scan
// it made.
std::shared_ptr<const drive_scan::Scan> SystemBackend::rescan(Kept& kept, const Config& config) {
    auto scan = drive_scan::scan_of(config.roots, config.scan_disks);
    const std::lock_guard lock(kept.mu);
    kept.scan = scan;
    return scan;
}

// Copies the shared pointer under the lock. The caller's scan stays alive and unchanged even if a
// rescan replaces the kept one a moment later.
std::shared_ptr<const drive_scan::Scan> SystemBackend::kept() const {
    const std::lock_guard lock(kept_->mu);
    return kept_->scan;
}

Result<std::vector<model::Drive>> SystemBackend::drives() { return rescan(*kept_, config_)->drives; }

Result<backend::Backend::Listed> SystemBackend::listed_with(std::string_view id, std::string_view key) {
    // The read just took the kept scan, or made it: the disk it found there needs no second look.
    auto scan = kept();
    // Id and key must both match: a device name that now carries another key counts as not found.
    // The new scan isn't checked again, so the list handed back may still lack the drive.
    if (!scan || std::none_of(scan->drives.begin(), scan->drives.end(),
                              [&](const model::Drive& d) { return d.id == id && d.key == key; }))
        scan = rescan(*kept_, config_);
    return Listed(scan, &scan->drives);
}

Result<health::HealthReport> SystemBackend::health(std::string_view query, backend::Wake wake, backend::Origin origin) {
    std::shared_ptr<const drive_scan::Scan> kept = this->kept();
    // A drive the kept scan doesn't know, or whose disk the kernel has since taken away or given to
    // another, is looked for in a new scan.
    const model::Drive* known = nullptr;
    // A query that doesn't resolve here is no error yet, as the kept list may be old. It only
    // leaves `known` null, which forces the new scan below.
    if (kept)
        if (auto r = backend::resolve(kept->drives, query)) known = *r;
    // `known` points into the old scan's list, which this assignment may free, so it isn't used
    // past this line and the query is resolved again.
    if (!known || !kept->disks->still_there(known->id, config_.roots)) kept = rescan(*kept_, config_);
    const auto& list = kept->drives;
    ZV_TRY_ASSIGN(const model::Drive* found, backend::resolve(list, query));
    // Refers into the list owned by the local `kept`, which therefore has to stay as it is until
    // the report is built.
    const model::Drive& drive = *found;
    smart::Access access{config_.roots, config_.transport, origin == backend::Origin::Person, {}, kept->disks};
    std::optional<health::Unavailable> tunnel_failed;
    {
        // Held only for the bookkeeping, not during a read of a device, which can take long. The
        // reason is copied out for use after the lock is gone.
        const std::lock_guard lock(tunnels_mu_);
        // A drive that is gone, or was plugged in again (its device a new entry), is forgotten.
        std::erase_if(failed_tunnels_, [&](const auto& failed) {
            // If entry 41 failed and the drive comes back as entry 57, no listed drive has 41 any
            // more, so the failure is dropped and the drive is asked afresh. A drive without an
            // entry id matches nothing.
            return std::none_of(list.begin(), list.end(), [&](const model::Drive& d) {
                return d.health_support.entry_id == failed.first;
            });
        });
        // Covers the failures of other drives too, since opening one drive tells the transport
        // about the rest.
        for (const auto& [entry, why] : failed_tunnels_) access.not_asked.insert(entry);
        if (const auto id = drive.health_support.entry_id)
            if (const auto f = failed_tunnels_.find(*id); f != failed_tunnels_.end()) tunnel_failed = f->second;
    }

    health::RawHealth raw;
    const auto& support = drive.health_support;
    // Turns a failed read into pages that say why, so the caller still gets a report with the
    // drive's other facts instead of an error.
    const auto unreadable = [](const error::Error& e) {
        return health::Unavailable{"Linux didn't let the app read this drive's health data.", e.message(),
                                   smart::cause_of(e)};
    };
    // The order of the branches matters: a remembered tunnel failure comes before any read, the
    // bridged NVMe case before the plain one, whose condition it also meets, and the read that
    // spares a sleeping disk before the general ATA read.
    if (tunnel_failed) {
        raw.pages = *tunnel_failed;
    } else if (const auto* path = support.entry_id ? kept->path_of(*support.entry_id) : nullptr;
               support.kind == model::HealthSupport::Kind::Nvme && path && path->bridge) {
        auto r = smart::read_nvme_through_bridge(access, *support.entry_id, *path->bridge);
        if (!r) {
            raw.pages = unreadable(r.error());
        } else {
            raw = std::move(*r);
            // A read that succeeds can still carry Unavailable pages, which means the tunnel
            // failed. Only that is remembered; after an error, such as a refusal, the next check
            // asks the drive again.
            if (const auto* failed = std::get_if<health::Unavailable>(&raw.pages)) {
                const std::lock_guard lock(tunnels_mu_);
                failed_tunnels_[*support.entry_id] = *failed;
            }
        }
    } else if (support.kind == model::HealthSupport::Kind::Nvme && support.entry_id) {
        auto r = smart::read_nvme(access, *support.entry_id);
        if (r)
            raw.pages = std::move(*r);
        else
            raw.pages = unreadable(r.error());
    } else if (support.kind == model::HealthSupport::Kind::Ata && support.entry_id && wake == backend::Wake::No &&
               drive.medium == model::Medium::Rotational) {
        // Only a spinning disk spins up for a read; what the scan recorded says which, without a command.
        auto r = smart::read_ata_unless_asleep(access, *support.entry_id);
        if (r)
            raw = std::move(*r);
        else
            raw.pages = unreadable(r.error());
    } else if (support.kind == model::HealthSupport::Kind::Ata && support.entry_id) {
        // Reached when waking the disk is allowed, or when its medium isn't rotational.
        auto r = smart::read_ata(access, *support.entry_id);
        if (r)
            raw.pages = std::move(*r);
        else
            raw.pages = unreadable(r.error());
    } else {
        // Taken for a drive without an entry id or of any other kind. The reason found by the scan
        // is preferred to the general sentence.
        raw.pages = health::Unavailable{support.reason.value_or("No health data for this drive."), std::nullopt,
                                        classify::unavailable_cause(drive.interface)};
    }

    // Stays empty when the scan has no disk under this id or its counters can't be read; the
    // report is built either way.
    std::optional<health::IoStats> io;
    // The counters as they are now, not as the scan found them.
    if (const platform::devices::DiskFacts* disk = kept->disks->disk(drive.id))
        if (auto stats = platform::devices::disk_statistics(disk->place.canonical)) io = classify::io_stats(*stats);
    health::HealthReport report = health::build_report(drive, std::move(raw), io, health::now());
    if (report.drive_self_test && !report.drive_self_test->offered.kinds.empty()) {
        // A file system the kernel made read-only sits on the disk itself, a partition, or a device
        // mapped onto one: the scan's volumes name them all.
        const auto on_drive = [&](const std::string& device) {
            // With an id of sda and a volume named sda2, a read-only sda2 matches through the
            // volumes and sda itself through the id.
            return device == drive.id || std::any_of(drive.volumes.begin(), drive.volumes.end(),
                                                     [&](const model::Volume& v) { return v.device_name == device; });
        };
        for (const auto& fs : platform::devices::read_only_after_error(config_.roots))
            if (on_drive(fs.device)) {
                // The first match is enough, since the hold names a single mount point.
                health::hold_for_read_only(*report.drive_self_test, drive.model.empty() ? drive.id : drive.model,
                                           fs.mount_point);
                break;
            }
    }
    return report;
}

Result<backend::SelfTestAnswer> SystemBackend::send_self_test(const model::Drive& drive, const health::HealthReport&,
                                                              backend::SelfTestAction action, backend::Origin origin) {
    namespace st = platform::root::self_test;
    const auto& support = drive.health_support;
    // Having no device to send to is an ordinary answer with a reason, not an error.
    if (!support.entry_id) return backend::SelfTestAnswer{false, health::no_self_test(drive.model)};
    // Looks the route up from the roots instead of taking it from the kept scan.
    ZV_TRY_ASSIGN(const platform::devices::SmartPath path, smart::smart_path_of(config_.roots, *support.entry_id));
    // Whatever isn't one of the three named actions becomes Conveyance, so a new action needs its
    // own case here.
    const st::Action a = action == backend::SelfTestAction::Short      ? st::Action::Short
                         : action == backend::SelfTestAction::Extended ? st::Action::Extended
                         : action == backend::SelfTestAction::Abort    ? st::Action::Abort
                                                                       : st::Action::Conveyance;
    const auto sent =
        zelvar::platform::devices::send_self_test(config_.self_test_route, path, a, origin == backend::Origin::Person,
                                                  drive.model.empty() ? drive.id : drive.model);
    return backend::SelfTestAnswer{sent.done, sent.refused};
}

Result<backend::Watch> SystemBackend::watch(backend::EventSink on_event) {
    watch::Source source;
    source.open = config_.notifier;
    source.roots = config_.roots;
    // Only the system's own devices wait for the system's udev.
    if (platform::os::udev_source(config_.roots, true) == platform::os::UdevSource::Library)
        source.settled = platform::devices::udev_settled;
    // Captures copies of the shared state and the configuration, not `this`, so the callback
    // doesn't depend on the backend's lifetime. Each scan it makes also becomes the one later
    // health reads use.
    source.scan = [kept = kept_, config = config_] { return rescan(*kept, config)->drives; };
    return watch::start(std::move(on_event), std::move(source));
}

// Reads the disks directly, so the kept scan is neither used nor replaced. The sort uses the same
// key as the drive list, which puts both in the same order.
Result<json::Value> SystemBackend::snapshot() {
    std::vector<platform::devices::DiskFacts> disks = platform::devices::scan_disks(config_.roots).disks;
    std::stable_sort(disks.begin(), disks.end(), [](const auto& a, const auto& b) {
        return classify::device_name_sort_key(a.name) < classify::device_name_sort_key(b.name);
    });
    return drive_scan::to_value(disks);
}

}  // namespace zelvar::system

namespace zelvar::backend {

// Uses the default configuration, so the backend reads the real machine.
Result<std::shared_ptr<Backend>> system() {
    return std::shared_ptr<Backend>(std::make_shared<system::SystemBackend>());
}

}  // namespace zelvar::backend
