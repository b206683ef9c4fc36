// SPDX-License-Identifier: GPL-3.0-or-later
#include "system/smart.hpp"

#include <algorithm>

#include "decoding/ata.hpp"
#include "devices/helper_pages.hpp"
#include "devices/disks.hpp"

namespace zelvar::system::smart {

namespace ps = platform::root;
namespace pages = platform::root::pages;

namespace {
constexpr std::string_view kNvmeOpen = "the NVMe health log";
constexpr std::string_view kNvmeRead = "Reading the NVMe health log";
constexpr std::string_view kAtaOpen = "the ATA SMART data";
constexpr std::string_view kAtaRead = "Reading ATA SMART data";
}  // namespace

namespace {

// How the sentence of a failed read goes.
enum class Wording { Unavailable, Refused, Exclusive, Failed };

// What a status means for a read that ended with it: how its sentence goes and what kept the drive's
// health from being read. A status not in the table is a read that failed.
struct Meaning {
    ps::ReadStatus status;
    Wording wording;
    health::Cause cause;
};
constexpr Meaning kMeanings[] = {
    // The drive went away or stopped answering: plugging it in again is what helps.
    {ps::ReadStatus::NoDevice, Wording::Unavailable, health::Cause::Gone},
    {ps::ReadStatus::NotReady, Wording::Unavailable, health::Cause::Gone},
    // The kernel refused this user and the health helper's route was refused or isn't there.
    {ps::ReadStatus::NotPrivileged, Wording::Refused, health::Cause::Permission},
    {ps::ReadStatus::NotPermitted, Wording::Refused, health::Cause::Permission},
    {ps::ReadStatus::ExclusiveAccess, Wording::Exclusive, health::Cause::Io},
    {ps::ReadStatus::Timeout, Wording::Failed, health::Cause::Timeout},
};

Meaning meaning_of(ps::ReadStatus status) {
    for (const Meaning& m : kMeanings)
        if (m.status == status) return m;
    return {status, Wording::Failed, health::Cause::Io};
}

}  // namespace

error::Error read_error(ps::ReadStatus status, std::string_view context, std::string_view reason) {
    const std::string c(context);
    const std::string r(reason);
    const std::uint32_t code = ps::code_of(status);
    // A helper of another version can't be trusted to say anything else.
    if (reason == zelvar::platform::devices::kHelperOfAnotherVersion) return error::Error::read(r, code);
    const std::string because = r.empty() ? "" : " (" + r + ")";
    std::string message;
    switch (meaning_of(status).wording) {
        case Wording::Unavailable:
            message = c + " isn't available (" + (r.empty() ? "the drive may be asleep or gone" : r) + ")";
            break;
        case Wording::Refused:
            message = "Linux refused access to " + c +
                      ": this needs Halvora installed for every user, or an administrator's permission" + because;
            break;
        case Wording::Exclusive:
            message = "Another app has " + c + " open exclusively" + because;
            break;
        case Wording::Failed:
            message = c + " failed";
            if (!r.empty())
                message += ": " + r;
            else if (const std::string_view word = ps::failure_words(status); !word.empty())
                message += ": " + std::string(word);
    }
    return error::Error::read(std::move(message), code);
}

health::Cause cause_of(const error::Error& e) {
    if (e.kind() == error::Kind::PermissionDenied) return health::Cause::Permission;
    // Only the drive's own entry missing from the scan fails a read as not found.
    if (e.kind() == error::Kind::NotFound) return health::Cause::Gone;
    if (e.kind() != error::Kind::Read) return health::Cause::Io;
    // read_error gives a helper of another version its sentence alone.
    if (e.message() == zelvar::platform::devices::kHelperOfAnotherVersion) return health::Cause::HelperOtherVersion;
    return meaning_of(static_cast<ps::ReadStatus>(e.status_code())).cause;
}

namespace {

// The machine's drives with self-monitoring access other than `own`, each once, but none of those
// not to be asked.
std::vector<platform::devices::SmartPath> other_drives(const platform::devices::DiskScan& scan,
                                                       const platform::devices::SmartPath& own,
                                                       const std::set<std::uint64_t>& not_asked) {
    std::vector<platform::devices::SmartPath> out;
    const auto same = [](const platform::devices::SmartPath& a, const platform::devices::SmartPath& b) {
        return a.kind == b.kind && a.device == b.device && a.nsid == b.nsid;
    };
    for (const auto& disk : scan.disks) {
        const platform::devices::SmartPath& path = disk.smart.path;
        if (path.kind == platform::devices::SmartPath::Kind::None || same(path, own) ||
            not_asked.count(disk.smart.device_id))
            continue;
        if (std::none_of(out.begin(), out.end(), [&](const auto& p) { return same(p, path); })) out.push_back(path);
    }
    return out;
}

}  // namespace

Result<platform::devices::SmartPath> smart_path_of(const platform::os::Roots& roots, std::uint64_t device_id) {
    const platform::devices::DiskScan scan = platform::devices::scan_disks(roots);
    const platform::devices::DiskFacts* disk = scan.with_device(device_id);
    if (!disk) return fail(error::Error::not_found("The drive is gone"));
    return disk->smart.path;
}

Result<OpenDrive> OpenDrive::open(const Access& access, std::uint64_t device_id, Kind kind, std::string_view context) {
    platform::devices::SmartPath path;
    zelvar::platform::devices::ReadContext read;
    read.person_started = access.person_started;
    {
        const std::shared_ptr<const platform::devices::DiskScan> scan =
            access.scan ? access.scan
                        : std::make_shared<platform::devices::DiskScan>(platform::devices::scan_disks(access.roots));
        const platform::devices::DiskFacts* disk = scan->with_device(device_id);
        if (!disk) return fail(error::Error::not_found("The drive is gone (" + std::string(context) + ")"));
        path = disk->smart.path;
        read.round = other_drives(*scan, path, access.not_asked);
    }
    // The device path comes from our own scan of the node, never from the caller.
    const auto wanted =
        kind == Kind::Nvme ? platform::devices::SmartPath::Kind::Nvme : platform::devices::SmartPath::Kind::Ata;
    if (path.kind != wanted) return fail(read_error(ps::ReadStatus::Unsupported, context));
    if (!access.transport) return fail(read_error(ps::ReadStatus::NoDevice, context));
    std::unique_ptr<ps::Device> device;
    const ps::ReadStatus rc = access.transport->open(path, read, device);
    if (rc != ps::ReadStatus::Success || !device) return fail(read_error(rc, context));
    return OpenDrive(std::move(device), zelvar::platform::devices::namespace_of(path));
}

namespace {

// The page command `c` brought, when it succeeded.
const pages::Entry* page(const pages::Recording& rec, pages::Command c) {
    const pages::Entry* e = rec.last(c);
    if (!e || e->result != ps::ReadStatus::Success) return nullptr;
    return pages::reads_length(pages::info(c), e->data.size()) ? e : nullptr;
}

ps::ReadStatus result_of(const pages::Entry* e) { return e ? e->result : ps::ReadStatus::Error; }

// A read that failed with `status`: a refusal names what was refused ("Linux refused access to the
// NVMe health log"), any other failure the reading that failed.
error::Error read_err(ps::ReadStatus status, std::string_view what, std::string_view reading, std::string_view reason) {
    const bool refused = meaning_of(status).wording == Wording::Refused;
    return read_error(status, refused ? what : reading, reason);
}

// The health read of the drive open in `drive`. SMART is switched on when the first SMART read
// fails and the route allows it; `switched` receives what that answered.
pages::Recording read_pages(OpenDrive& drive, pages::Kind kind, bool if_awake, ps::ReadStatus& switched) {
    pages::Request r;
    r.kind = kind;
    r.nsid = drive.nsid();
    r.if_awake = if_awake;
    pages::ReadOptions options;
    options.switch_smart_on = [&switched](ps::Device& d) {
        ps::AtaRegs back;
        std::size_t got = 0;
        switched = d.ata(ps::smart_regs(ps::kSmartEnable), {}, got, false, back);
        return switched == ps::ReadStatus::Success;
    };
    return pages::record(drive.device(), r, options);
}

Result<health::RawHealth::Ata> ata_pages(const pages::Recording& rec, ps::ReadStatus switched,
                                         std::string_view reason) {
    const pages::Entry* data = page(rec, pages::Command::SmartReadData);
    const pages::Entry* identify = page(rec, pages::Command::IdentifyDevice);
    if (!data) {
        // Switching SMART on is a change to the drive that only root may make: say so rather than
        // what the refused read answered.
        const auto id = identify ? ata::parse_identify(identify->data) : std::nullopt;
        if (id && id->smart_supported && !id->smart_enabled &&
            (switched == ps::ReadStatus::NotPermitted || switched == ps::ReadStatus::NotPrivileged))
            return fail(error::Error::read(
                "SMART is switched off on this drive, and Linux lets only an administrator switch it on",
                ps::code_of(ps::ReadStatus::NotPermitted)));
        return fail(read_err(result_of(rec.last(pages::Command::SmartReadData)), kAtaOpen, kAtaRead, reason));
    }
    health::RawHealth::Ata out;
    out.smart_data = data->data;
    if (const auto* t = page(rec, pages::Command::SmartReadThresholds)) out.thresholds = t->data;
    const pages::Entry* status = page(rec, pages::Command::SmartReturnStatus);
    if (status && status->registers) {
        const ps::AtaRegs& back = *status->registers;
        const ps::AtaRegs good = ps::smart_regs(ps::kSmartReturnStatus);
        // The signature as sent: below threshold; turned round: a threshold exceeded.
        if (back.lba_mid == good.lba_mid && back.lba_high == good.lba_high) out.threshold_exceeded = false;
        if (back.lba_mid == 0xF4 && back.lba_high == 0x2C) out.threshold_exceeded = true;
    }
    if (identify) out.identify = identify->data;
    // The read ends with the one log it could use: the SMART log is read only where the extended
    // one wasn't whole or wasn't a log.
    if (const auto* log = page(rec, pages::Command::SelfTestLogAta))
        out.self_test_log = log->data;
    else if (auto extended = pages::extended_self_test_pages(rec)) {
        out.extended_self_test_log = std::move(extended->bytes);
        out.extended_self_test_log_numbers = std::move(extended->numbers);
        out.extended_self_test_log_pages = extended->log_pages;
    }
    return out;
}

Result<health::RawHealth::Nvme> nvme_pages(const pages::Recording& rec, std::string_view reason) {
    const pages::Entry* log = page(rec, pages::Command::SmartLog);
    if (!log) return fail(read_err(result_of(rec.last(pages::Command::SmartLog)), kNvmeOpen, kNvmeRead, reason));
    health::RawHealth::Nvme out;
    out.log = log->data;
    if (const auto* id = page(rec, pages::Command::IdentifyController)) out.identify = id->data;
    if (const auto* ns = page(rec, pages::Command::IdentifyNamespace)) out.namespace_ = ns->data;
    if (const auto* log = page(rec, pages::Command::SelfTestLogNvme)) out.self_test_log = log->data;
    return out;
}

}  // namespace

Result<health::RawHealth::Nvme> read_nvme(const Access& access, std::uint64_t device_id) {
    ZV_TRY_ASSIGN(auto drive, OpenDrive::open(access, device_id, OpenDrive::Kind::Nvme, kNvmeOpen));
    ps::ReadStatus switched = ps::ReadStatus::Success;
    const pages::Recording rec = read_pages(drive, pages::Kind::Nvme, false, switched);
    return nvme_pages(rec, drive.device().failure_reason());
}

Result<health::RawHealth> read_nvme_through_bridge(const Access& access, std::uint64_t device_id,
                                                   ps::usb_bridge::Family bridge) {
    ZV_TRY_ASSIGN(auto drive, OpenDrive::open(access, device_id, OpenDrive::Kind::Nvme, kNvmeOpen));
    ps::ReadStatus switched = ps::ReadStatus::Success;
    // The tunnel carries the health read's three commands alone.
    const pages::Recording rec = read_pages(drive, pages::Kind::UsbNvme, false, switched);
    auto read = nvme_pages(rec, drive.device().failure_reason());
    if (read) return health::RawHealth{std::move(*read)};
    // The tunnel's own failure; a drive that went meanwhile is only gone.
    const pages::Entry* log = rec.last(pages::Command::SmartLog);
    if (!log || log->failure == ps::usb_bridge::Failure::None || log->result == ps::ReadStatus::NoDevice)
        return fail(read.error());
    return health::RawHealth{
        health::Unavailable{tunnel_failed_reason(bridge, log->failure), std::nullopt, health::Cause::Bridge}};
}

std::string tunnel_failed_reason(ps::usb_bridge::Family bridge, ps::usb_bridge::Failure why) {
    using F = ps::usb_bridge::Failure;
    std::string what;
    switch (why) {
        case F::Refused:
            what = "refused the request for the NVMe health log (ILLEGAL REQUEST)";
            break;
        case F::TimedOut:
            what = "didn't answer the request for the NVMe health log in time";
            break;
        case F::Signature:
            what = "answered the request for the NVMe health log with a reply that isn't its own (a wrong signature)";
            break;
        case F::Status:
            what = "said the drive refused the request for the NVMe health log";
            break;
        case F::Short:
            what = "returned less of the NVMe health log than was asked for";
            break;
        case F::Empty:
            what = "returned an NVMe health log of nothing but zeros";
            break;
        case F::Sata:
            what = "carries a SATA drive, which answered ATA IDENTIFY: no NVMe command is sent to it";
            break;
        case F::Unproven:
            what =
                "carries SATA or NVMe drives and didn't show which (it didn't refuse ATA IDENTIFY): no NVMe "
                "command is sent to it";
            break;
        case F::None:
        case F::Transport:
            what = "lost the request for the NVMe health log on its way to the drive";
            break;
    }
    return "Linux can't read health data from this drive over USB: its " + std::string(ps::usb_bridge::name(bridge)) + " bridge " + what +
           ". It isn't asked again until the drive is plugged in again.";
}

Result<health::RawHealth::Ata> read_ata(const Access& access, std::uint64_t device_id) {
    ZV_TRY_ASSIGN(auto drive, OpenDrive::open(access, device_id, OpenDrive::Kind::Ata, kAtaOpen));
    ps::ReadStatus switched = ps::ReadStatus::Success;
    const pages::Recording rec = read_pages(drive, pages::Kind::Ata, false, switched);
    return ata_pages(rec, switched, drive.device().failure_reason());
}

Result<health::RawHealth> read_ata_unless_asleep(const Access& access, std::uint64_t device_id) {
    ZV_TRY_ASSIGN(auto drive, OpenDrive::open(access, device_id, OpenDrive::Kind::Ata, kAtaOpen));
    ps::ReadStatus switched = ps::ReadStatus::Success;
    const pages::Recording rec = read_pages(drive, pages::Kind::Ata, true, switched);
    if (rec.left_asleep()) return health::RawHealth{health::RawHealth::Standby{}};
    ZV_TRY_ASSIGN(auto read, ata_pages(rec, switched, drive.device().failure_reason()));
    return health::RawHealth{std::move(read)};
}

}  // namespace zelvar::system::smart
