/*
 * Reads a drive's raw health pages and words each failure as a sentence for the person at the
 * machine. A read opens a Plugin by registry entry id, which finds the drive in a registry scan
 * and opens its device, then records the pages for one protocol and copies those that came back
 * whole into a raw health value. One page decides success, the SMART data for ATA and the health
 * log for NVMe; the others are left unset when they are missing. The failure reason comes from the
 * open device, so the plugin must live until the recording has been judged.
 */
#include "smart.hpp"

#include <algorithm>

#include "ata.hpp"
#include "devices/helper_pages.hpp"
#include "sys.hpp"

namespace zelvar::macos::smart {

namespace ps = platform::smart;
namespace pages = platform::smart::pages;

namespace {
// The two Open texts are things that can be refused, as in "Linux refused access to the ATA SMART
// data". The two Read texts are activities that can fail, as in "Reading ATA SMART data failed".
// Swapping them breaks the sentences iokit_err builds.
constexpr std::string_view kNvmeOpen = "the NVMe health log";
constexpr std::string_view kNvmeRead = "Reading the NVMe health log";
constexpr std::string_view kAtaOpen = "the ATA SMART data";
constexpr std::string_view kAtaRead = "Reading ATA SMART data";
}  // namespace

// The code picks the sentence and also stays in the error, which lets cause_of sort it later
// without looking at the text. `reason` is the device's own explanation and may be empty.
error::Error iokit_err(std::uint32_t code, std::string_view context, std::string_view reason) {
    const std::string c(context);
    const std::string r(reason);
    // A helper of another version can't be trusted to say anything else.
    if (reason == ps::kHelperOfAnotherVersion) return error::Error::iokit(r, code);
    // The leading space belongs to the bracket, so an empty reason adds nothing and leaves no
    // stray blank at the end of the sentence.
    const std::string because = r.empty() ? "" : " (" + r + ")";
    std::string message;
    switch (code) {
        case ps::kIOReturnNoDevice:
        case ps::kIOReturnNotReady:
            message = c + " isn't available (" + (r.empty() ? "the drive may be asleep or gone" : r) + ")";
            break;
        case ps::kIOReturnNotPrivileged:
        case ps::kIOReturnNotPermitted:
            // The kernel refused this user and the health helper's route was refused or isn't there.
            message = "Linux refused access to " + c +
                      ": this needs Halvora installed for every user, or an administrator's permission" + because;
            break;
        case ps::kIOReturnExclusiveAccess:
            message = "Another app has " + c + " open exclusively" + because;
            break;
        default:
            // A given reason wins over the general words for the code. When there is neither, the
            // message ends at "failed", without a dangling colon.
            message = c + " failed";
            if (!r.empty())
                message += ": " + r;
            else if (const std::string_view word = ps::failure_words(code); !word.empty())
                message += ": " + std::string(word);
    }
    return error::Error::iokit(std::move(message), code);
}

// The error's kind is looked at before its code, since the code is consulted for Iokit errors
// alone. Codes without a case of their own, such as kIOReturnNoDevice, count as Io.
health::Cause cause_of(const error::Error& e) {
    if (e.kind() == error::Kind::PermissionDenied) return health::Cause::Permission;
    if (e.kind() != error::Kind::Iokit) return health::Cause::Io;
    switch (e.iokit_code()) {
        case ps::kIOReturnNotPrivileged:
        case ps::kIOReturnNotPermitted:
            return health::Cause::Permission;
        case ps::kIOReturnTimeout:
            return health::Cause::Timeout;
        default:
            return health::Cause::Io;
    }
}

namespace {

// The machine's drives with self-monitoring access other than `own`, each once, but none of those
// not to be asked.
std::vector<platform::SmartPath> other_drives(const platform::Registry& registry, const platform::SmartPath& own,
                                              const std::set<std::uint64_t>& not_asked) {
    std::vector<platform::SmartPath> out;
    // Two paths are the same drive only when kind, device and namespace all agree, so two
    // namespaces behind one device path stay separate entries.
    const auto same = [](const platform::SmartPath& a, const platform::SmartPath& b) {
        return a.kind == b.kind && a.device == b.device && a.nsid == b.nsid;
    };
    // Handles count from 1 up to and including size(), so the loop must not start at 0 or stop one
    // short. A handle without an entry is passed over.
    for (std::uint32_t handle = 1; handle <= registry.size(); ++handle) {
        const platform::RegEntry* entry = registry.get(handle);
        if (!entry || entry->smart.kind == platform::SmartPath::Kind::None || same(entry->smart, own) ||
            not_asked.count(entry->entry_id))
            continue;
        // Registry entries that share a path are listed once, at the place of the first. The
        // search is linear over the drives found so far.
        if (std::none_of(out.begin(), out.end(), [&](const auto& p) { return same(p, entry->smart); }))
            out.push_back(entry->smart);
    }
    return out;
}

}  // namespace

// Makes a new scan on each call and returns the path by value, so the caller doesn't depend on
// that scan, which is let go on return. An unknown entry id and an entry without a path give the
// same "gone" error.
Result<platform::SmartPath> smart_path_of(const platform::Roots& roots, std::uint64_t entry_id) {
    std::shared_ptr<const platform::Registry> registry = platform::Registry::build(roots);
    const sys::IoObject service = sys::service_with_entry_id(registry, entry_id);
    const platform::SmartPath* path = service ? service.smart_path() : nullptr;
    if (!path) return fail(error::Error::not_found("The drive is gone"));
    return *path;
}

// The checks run from cheap to costly: the entry must still be in the scan, its path must be of
// the wanted kind, and there must be a transport. Only then is the device opened, so a mismatch
// never reaches the drive.
Result<Plugin> Plugin::open(const Access& access, std::uint64_t entry_id, Kind kind, std::string_view context) {
    platform::SmartPath path;
    ps::ReadContext read;
    read.person_started = access.person_started;
    {
        // A scan the caller already has is used again instead of building another. The inner block
        // drops this reference to it before the device is opened; the path and the round are
        // copies and outlast it.
        std::shared_ptr<const platform::Registry> registry =
            access.scan ? access.scan : platform::Registry::build(access.roots);
        const sys::IoObject service = sys::service_with_entry_id(registry, entry_id);
        if (!service) return fail(error::Error::not_found("The drive is gone (" + std::string(context) + ")"));
        path = *service.smart_path();
        // `not_asked` thins out the other drives alone. The drive being opened isn't checked
        // against it, so a caller that wants to leave this one in peace must decide that before
        // calling.
        read.round = other_drives(*registry, path, access.not_asked);
    }
    // The device path comes from our own scan of the node, never from the caller.
    const auto wanted = kind == Kind::Nvme ? platform::SmartPath::Kind::Nvme : platform::SmartPath::Kind::Ata;
    if (path.kind != wanted) return fail(iokit_err(ps::kIOReturnUnsupported, context));
    if (!access.transport) return fail(iokit_err(ps::kIOReturnNoDevice, context));
    std::unique_ptr<ps::Device> device;
    const ps::IOReturn rc = access.transport->open(path, read, device);
    // Success without a device is treated as a failure too, because the Plugin built below is used
    // without another null check.
    if (rc != ps::kIOReturnSuccess || !device) return fail(iokit_err(rc, context));
    return Plugin(std::move(device), ps::namespace_of(path));
}

namespace {

// The page command `c` brought, when it succeeded.
const pages::Entry* page(const pages::Recording& rec, pages::Command c) {
    // Only the last answer to the command counts, and its length must be one the command can
    // bring. A command that wasn't sent, failed or came back with an odd length gives null, which
    // callers treat as a missing page.
    const pages::Entry* e = rec.last(c);
    return e && e->result == ps::kIOReturnSuccess && pages::reads_length(pages::info(c), e->data.size()) ? e : nullptr;
}

// A command that was never recorded has no result of its own, so it gets the general error code.
ps::IOReturn result_of(const pages::Entry* e) { return e ? e->result : ps::kIOReturnError; }

// A read that failed with `code`: a refusal names what was refused ("Linux refused access to the
// NVMe health log"), any other failure the reading that failed.
error::Error read_err(ps::IOReturn code, std::string_view what, std::string_view reading, std::string_view reason) {
    const bool refused = code == ps::kIOReturnNotPrivileged || code == ps::kIOReturnNotPermitted;
    return iokit_err(code, refused ? what : reading, reason);
}

// The health read of the drive open in `plugin`. SMART is switched on when the first SMART read
// fails and the route allows it; `switched` receives what that answered.
pages::Recording read_pages(Plugin& plugin, pages::Kind kind, bool if_awake, ps::IOReturn& switched) {
    pages::Request r;
    r.kind = kind;
    r.nsid = plugin.nsid();
    r.if_awake = if_awake;
    pages::ReadOptions options;
    // Captures `switched` by reference, which holds because the options don't outlive this call.
    // If the recorder never calls this, `switched` keeps the value the caller gave it, which is
    // why callers start it at success.
    options.switch_smart_on = [&switched](ps::Device& d) {
        ps::AtaRegs back;
        std::size_t got = 0;
        switched = d.ata(ps::smart_regs(ps::kSmartEnable), {}, got, false, back);
        return switched == ps::kIOReturnSuccess;
    };
    return pages::record(plugin.device(), r, options);
}

// Without SMART data there is no result, only an error. With it, the other pages are added one by
// one, and a missing one leaves its field unset instead of failing the read.
Result<health::RawHealth::Ata> ata_pages(const pages::Recording& rec, ps::IOReturn switched, std::string_view reason) {
    const pages::Entry* data = page(rec, pages::Command::SmartReadData);
    const pages::Entry* identify = page(rec, pages::Command::IdentifyDevice);
    if (!data) {
        // Switching SMART on is a change to the drive that only root may make: say so rather than
        // what the refused read answered.
        const auto id = identify ? ata::Identify::parse(identify->data) : std::nullopt;
        // All three signs are needed: the drive has SMART, it is off, and switching it on was
        // refused. A drive with SMART already on, or one whose identify page is missing, gets the
        // plain read error below.
        if (id && id->smart_supported && !id->smart_enabled &&
            (switched == ps::kIOReturnNotPermitted || switched == ps::kIOReturnNotPrivileged))
            return fail(error::Error::iokit(
                "SMART is switched off on this drive, and Linux lets only an administrator switch it on",
                ps::kIOReturnNotPermitted));
        return fail(read_err(result_of(rec.last(pages::Command::SmartReadData)), kAtaOpen, kAtaRead, reason));
    }
    health::RawHealth::Ata out;
    out.smart_data = data->data;
    if (const auto* t = page(rec, pages::Command::SmartReadThresholds)) out.thresholds = t->data;
    const pages::Entry* status = page(rec, pages::Command::SmartReturnStatus);
    // The verdict is in the returned registers, not in a data page, so a status command that
    // succeeded without handing back registers leaves threshold_exceeded unset.
    if (status && status->registers) {
        const ps::AtaRegs& back = *status->registers;
        const ps::AtaRegs good = ps::smart_regs(ps::kSmartReturnStatus);
        // The signature as sent: below threshold; turned round: a threshold exceeded.
        if (back.lba_mid == good.lba_mid && back.lba_high == good.lba_high) out.threshold_exceeded = false;
        // Both bytes must match. A pair that fits neither test, such as two zeros, leaves the
        // verdict unset, so an unclear answer counts as neither good nor bad.
        if (back.lba_mid == 0xF4 && back.lba_high == 0x2C) out.threshold_exceeded = true;
    }
    if (identify) out.identify = identify->data;
    if (const auto* log = page(rec, pages::Command::SelfTestLogAta)) out.self_test_log = log->data;
    if (const auto* log = page(rec, pages::Command::ExtendedSelfTestLogAta)) out.extended_self_test_log = log->data;
    return out;
}

// The health log is the one page that must be there. The controller, namespace and self-test pages
// are extras whose absence shows as an unset field.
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

Result<health::RawHealth::Nvme> read_nvme(const Access& access, std::uint64_t entry_id) {
    ZV_TRY_ASSIGN(auto plugin, Plugin::open(access, entry_id, Plugin::Kind::Nvme, kNvmeOpen));
    // Needed only because read_pages takes it; an NVMe result is judged without it.
    ps::IOReturn switched = ps::kIOReturnSuccess;
    const pages::Recording rec = read_pages(plugin, pages::Kind::Nvme, false, switched);
    return nvme_pages(rec, plugin.device().failure_reason());
}

// Has three outcomes: the pages, an error when the drive can't be opened or is gone, and a
// successful result holding Unavailable when the bridge itself failed. Callers must look inside a
// successful result before using it as health data.
Result<health::RawHealth> read_nvme_through_bridge(const Access& access, std::uint64_t entry_id,
                                                   std::string_view bridge) {
    ZV_TRY_ASSIGN(auto plugin, Plugin::open(access, entry_id, Plugin::Kind::Nvme, kNvmeOpen));
    ps::IOReturn switched = ps::kIOReturnSuccess;
    // The tunnel carries the health read's three commands alone.
    const pages::Recording rec = read_pages(plugin, pages::Kind::UsbNvme, false, switched);
    auto read = nvme_pages(rec, plugin.device().failure_reason());
    if (read) return health::RawHealth{std::move(*read)};
    // The tunnel's own failure; a drive that went meanwhile is only gone.
    const pages::Entry* log = rec.last(pages::Command::SmartLog);
    // Without a recorded bridge failure there is nothing to blame the bridge for, so the ordinary
    // error is passed on. The same goes for a drive that went away, which must not be put down as
    // one with a bad bridge.
    if (!log || log->failure == ps::usb_bridge::Failure::None || log->result == ps::kIOReturnNoDevice)
        return fail(read.error());
    return health::RawHealth{
        health::Unavailable{tunnel_failed_reason(bridge, log->failure), std::nullopt, health::Cause::Bridge}};
}

// Each case supplies a phrase that starts with a verb, because it follows "its ... bridge" in the
// finished sentence.
std::string tunnel_failed_reason(std::string_view bridge, ps::usb_bridge::Failure why) {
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
        // None shares the wording for a lost request so that the sentence is never left without
        // its middle. read_nvme_through_bridge doesn't pass it, having returned earlier.
        case F::None:
        case F::Transport:
            what = "lost the request for the NVMe health log on its way to the drive";
            break;
    }
    // This only words the promise not to ask again. Nothing here remembers the failure, so the
    // caller has to keep it.
    return "Linux can't read health data from this drive over USB: its " + std::string(bridge) + " bridge " + what +
           ". It isn't asked again until the drive is plugged in again.";
}

// Asks for the pages whether or not the drive is asleep; read_ata_unless_asleep is the gentler
// choice.
Result<health::RawHealth::Ata> read_ata(const Access& access, std::uint64_t entry_id) {
    ZV_TRY_ASSIGN(auto plugin, Plugin::open(access, entry_id, Plugin::Kind::Ata, kAtaOpen));
    ps::IOReturn switched = ps::kIOReturnSuccess;
    const pages::Recording rec = read_pages(plugin, pages::Kind::Ata, false, switched);
    return ata_pages(rec, switched, plugin.device().failure_reason());
}

Result<health::RawHealth> read_ata_unless_asleep(const Access& access, std::uint64_t entry_id) {
    ZV_TRY_ASSIGN(auto plugin, Plugin::open(access, entry_id, Plugin::Kind::Ata, kAtaOpen));
    ps::IOReturn switched = ps::kIOReturnSuccess;
    const pages::Recording rec = read_pages(plugin, pages::Kind::Ata, true, switched);
    // Must come before ata_pages, which would turn a recording without SMART data into an error.
    // Being asleep is a result, not a failure.
    if (rec.left_asleep()) return health::RawHealth{health::RawHealth::Standby{}};
    ZV_TRY_ASSIGN(auto read, ata_pages(rec, switched, plugin.device().failure_reason()));
    return health::RawHealth{std::move(read)};
}

}  // namespace zelvar::macos::smart
