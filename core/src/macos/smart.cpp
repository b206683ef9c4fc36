#include "smart.hpp"

#include <cstdio>

#include "sys.hpp"

namespace zelvar::macos::smart {

namespace ps = platform::smart;

namespace {
constexpr std::string_view kNvmeOpen = "the NVMe health log";
constexpr std::string_view kNvmeRead = "Reading the NVMe health log";
constexpr std::string_view kAtaOpen = "the ATA SMART data";
constexpr std::string_view kAtaRead = "Reading ATA SMART data";
}  // namespace

error::Error iokit_err(std::uint32_t code, std::string_view context) {
    const std::string c(context);
    std::string message;
    switch (code) {
        case ps::kIOReturnNoDevice:
        case ps::kIOReturnNotReady:
            message = c + " isn't available (the drive may be asleep or gone)";
            break;
        case ps::kIOReturnNotPrivileged:
        case ps::kIOReturnNotPermitted:
            // The kernel refused this user and the health helper's route was refused or isn't there.
            message = "Linux refused access to " + c +
                      ": this needs Halvora installed for every user, or an administrator's permission";
            break;
        case ps::kIOReturnExclusiveAccess:
            message = "Another app has " + c + " open exclusively";
            break;
        default: {
            char hex[16];
            std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(code));
            message = c + " failed (error 0x" + hex + ")";
        }
    }
    return error::Error::iokit(std::move(message), code);
}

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

Result<Plugin> Plugin::open(const Access& access, std::uint64_t entry_id, Kind kind, std::string_view context) {
    platform::SmartPath path;
    {
        std::shared_ptr<const platform::Registry> registry = platform::Registry::build(access.roots);
        const sys::IoObject service = sys::service_with_entry_id(registry, entry_id);
        if (!service) return fail(error::Error::not_found("The drive is gone (" + std::string(context) + ")"));
        path = *service.smart_path();
    }
    // The device path comes from our own scan of the node, never from the caller.
    const auto wanted = kind == Kind::Nvme ? platform::SmartPath::Kind::Nvme : platform::SmartPath::Kind::Ata;
    if (path.kind != wanted) return fail(iokit_err(ps::kIOReturnUnsupported, context));
    if (!access.transport) return fail(iokit_err(ps::kIOReturnNoDevice, context));
    std::unique_ptr<ps::Device> device;
    const ps::IOReturn rc = access.transport->open(path, device);
    if (rc != ps::kIOReturnSuccess || !device) return fail(iokit_err(rc, context));
    return Plugin(std::move(device), ps::namespace_of(path));
}

Result<health::RawHealth::Nvme> read_nvme(const Access& access, std::uint64_t entry_id) {
    ZV_TRY_ASSIGN(auto plugin, Plugin::open(access, entry_id, Plugin::Kind::Nvme, kNvmeOpen));
    ps::NvmeSmart nvme(plugin.device());
    health::RawHealth::Nvme out;
    out.log.assign(512, 0);
    if (const auto rc = nvme.SMARTReadData(std::span<std::uint8_t, 512>(out.log.data(), 512)); rc != 0)
        return fail(iokit_err(rc, kNvmeRead));
    health::Bytes page(4096, 0);
    if (nvme.GetIdentifyData(std::span<std::uint8_t, 4096>(page.data(), 4096), 0) == 0) out.identify = page;
    // The disk's own namespace: one that isn't namespace 1 (after namespace management, or a
    // controller's second namespace) would otherwise get an inactive namespace's empty page.
    health::Bytes ns(4096, 0);
    if (nvme.GetIdentifyData(std::span<std::uint8_t, 4096>(ns.data(), 4096), plugin.namespace_id()) == 0)
        out.namespace_ = std::move(ns);
    return out;
}

namespace {

Result<health::RawHealth::Ata> read_ata_pages(ps::AtaSmart& ata) {
    health::RawHealth::Ata out;
    out.smart_data.assign(512, 0);
    const std::span<std::uint8_t, 512> data(out.smart_data.data(), 512);
    if (ata.SMARTReadData(data) != 0) {
        // The drive may have SMART switched off: switch it on once, then try again.
        (void)ata.SMARTEnableDisableOperations(true);
        if (const auto rc = ata.SMARTReadData(data); rc != 0) return fail(iokit_err(rc, kAtaRead));
    }
    out.thresholds.assign(512, 0);
    if (ata.SMARTReadDataThresholds(std::span<std::uint8_t, 512>(out.thresholds.data(), 512)) != 0)
        out.thresholds.clear();
    bool exceeded = false;
    if (ata.SMARTReturnStatus(exceeded) == 0) out.threshold_exceeded = exceeded;
    health::Bytes id(512, 0);
    std::uint32_t got = 0;
    if (ata.GetATAIdentifyData(id, got) == 0 && got >= 512) out.identify = std::move(id);
    return out;
}

}  // namespace

Result<health::RawHealth::Ata> read_ata(const Access& access, std::uint64_t entry_id) {
    ZV_TRY_ASSIGN(auto plugin, Plugin::open(access, entry_id, Plugin::Kind::Ata, kAtaOpen));
    ps::AtaSmart ata(plugin.device());
    return read_ata_pages(ata);
}

Result<health::RawHealth> read_ata_unless_asleep(const Access& access, std::uint64_t entry_id) {
    ZV_TRY_ASSIGN(auto plugin, Plugin::open(access, entry_id, Plugin::Kind::Ata, kAtaOpen));
    ps::AtaSmart ata(plugin.device());
    std::uint8_t mode = 0;
    if (ata.CheckPowerMode(mode) == ps::kIOReturnSuccess && ps::spun_down(mode))
        return health::RawHealth{health::RawHealth::Standby{}};
    ZV_TRY_ASSIGN(auto pages, read_ata_pages(ata));
    return health::RawHealth{std::move(pages)};
}

}  // namespace zelvar::macos::smart
