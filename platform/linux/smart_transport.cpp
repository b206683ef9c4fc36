#include "smart_transport.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/nvme_ioctl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "polkit.hpp"
#include "process.hpp"
#include "smart_pages.hpp"

namespace zelvar::platform::smart {

IOReturn from_errno(int err) {
    switch (err) {
        case 0:
            return kIOReturnSuccess;
        case ENOENT:
        case ENODEV:
        case ENXIO:
        case ENOMEDIUM:
            return kIOReturnNoDevice;
        case EACCES:
            return kIOReturnNotPrivileged;
        case EPERM:
            return kIOReturnNotPermitted;
        case EBUSY:
            return kIOReturnExclusiveAccess;
        case EAGAIN:
            return kIOReturnNotReady;
        case ETIMEDOUT:
            return kIOReturnTimeout;
        case ENOTTY:
        case EINVAL:
        case EOPNOTSUPP:
        case ENOSYS:
            return kIOReturnUnsupported;
        case ENOMEM:
            return kIOReturnNoMemory;
        case EIO:
            return kIOReturnIOError;
        default:
            return kIOReturnError;
    }
}

namespace {

AtaRegs smart_regs(std::uint8_t feature) {
    AtaRegs r;
    r.features = feature;
    r.lba_mid = 0x4F;
    r.lba_high = 0xC2;
    r.command = kSmartCommand;
    return r;
}

class LinuxDevice final : public Device {
public:
    explicit LinuxDevice(int fd) : fd_(fd) {}
    ~LinuxDevice() override { ::close(fd_); }

    IOReturn nvme_admin(std::uint8_t opcode, std::uint32_t nsid, std::uint32_t cdw10,
                        std::span<std::uint8_t> data) override {
        nvme_admin_cmd cmd{};
        cmd.opcode = opcode;
        cmd.nsid = nsid;
        cmd.addr = reinterpret_cast<std::uintptr_t>(data.data());
        cmd.data_len = static_cast<std::uint32_t>(data.size());
        cmd.cdw10 = cdw10;
        cmd.timeout_ms = 10000;
        int rc;
        do rc = ::ioctl(fd_, NVME_IOCTL_ADMIN_CMD, &cmd);
        while (rc < 0 && errno == EINTR);
        if (rc < 0) return from_errno(errno);
        if (rc > 0) return kIOReturnIOError;  // the controller's own status
        return kIOReturnSuccess;
    }

    IOReturn ata(const AtaRegs& in, std::span<std::uint8_t> data, std::size_t& transferred, bool want_regs,
                 AtaRegs& out) override {
        transferred = 0;
        std::uint8_t cdb[16] = {};
        cdb[0] = 0x85;  // ATA PASS-THROUGH (16)
        const bool pio_in = !data.empty();
        cdb[1] = static_cast<std::uint8_t>((pio_in ? 4 : 3) << 1);
        // CK_COND asks for the registers back; data-in counted in blocks of the count field.
        cdb[2] = static_cast<std::uint8_t>((want_regs ? 0x20 : 0) | (pio_in ? 0x0E : 0));
        cdb[4] = in.features;
        cdb[6] = in.count;
        cdb[8] = in.lba_low;
        cdb[10] = in.lba_mid;
        cdb[12] = in.lba_high;
        cdb[13] = in.device;
        cdb[14] = in.command;
        std::uint8_t sense[64] = {};
        sg_io_hdr_t h{};
        h.interface_id = 'S';
        h.dxfer_direction = pio_in ? SG_DXFER_FROM_DEV : SG_DXFER_NONE;
        h.cmd_len = sizeof cdb;
        h.mx_sb_len = sizeof sense;
        h.dxfer_len = static_cast<unsigned>(data.size());
        h.dxferp = pio_in ? data.data() : nullptr;
        h.cmdp = cdb;
        h.sbp = sense;
        h.timeout = 20000;
        int rc;
        do rc = ::ioctl(fd_, SG_IO, &h);
        while (rc < 0 && errno == EINTR);
        if (rc < 0) return from_errno(errno);
        if (h.host_status != 0 || (h.driver_status & ~0x08u) != 0) return kIOReturnIOError;
        const std::size_t resid = h.resid > 0 ? static_cast<std::size_t>(h.resid) : 0;
        transferred = data.size() > resid ? data.size() - resid : 0;
        bool have_regs = false;
        if (h.status == 0x02 && h.sb_len_wr > 0) {
            const std::uint8_t code = sense[0] & 0x7F;
            if (code == 0x72 || code == 0x73) {
                const std::size_t len = std::min<std::size_t>(8 + sense[7], h.sb_len_wr);
                for (std::size_t i = 8; i + 1 < len;) {
                    const std::size_t dl = 2 + sense[i + 1];
                    if (sense[i] == 0x09 && dl >= 14 && i + 14 <= len) {
                        out.error = sense[i + 3];
                        out.count = sense[i + 5];
                        out.lba_low = sense[i + 7];
                        out.lba_mid = sense[i + 9];
                        out.lba_high = sense[i + 11];
                        out.device = sense[i + 12];
                        out.status = sense[i + 13];
                        have_regs = true;
                    }
                    i += dl;
                }
            } else if ((code == 0x70 || code == 0x71) && h.sb_len_wr >= 12) {
                out.error = sense[3];
                out.status = sense[4];
                out.device = sense[5];
                out.count = sense[6];
                out.lba_low = sense[9];
                out.lba_mid = sense[10];
                out.lba_high = sense[11];
                have_regs = true;
            }
            const std::uint8_t key = code >= 0x72 ? sense[1] & 0x0F : sense[2] & 0x0F;
            // Only "recovered error" (registers available) counts as success.
            if (!have_regs && key != 0x01) return kIOReturnIOError;
            if (key != 0x00 && key != 0x01) return kIOReturnIOError;
        } else if (h.status != 0) {
            return kIOReturnIOError;
        }
        if (have_regs && (out.status & 0x01)) return kIOReturnIOError;
        if (want_regs && !have_regs) return kIOReturnUnsupported;
        return kIOReturnSuccess;
    }

private:
    int fd_;
};

bool kernel_refused(IOReturn rc) { return rc == kIOReturnNotPrivileged || rc == kIOReturnNotPermitted; }

IOReturn open_directly(const SmartPath& path, std::unique_ptr<Device>& out) {
    const int fd = ::open(path.device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return from_errno(errno);
    out = std::make_unique<LinuxDevice>(fd);
    return kIOReturnSuccess;
}

std::string real_path(const std::string& p) {
    char buf[PATH_MAX];
    return ::realpath(p.c_str(), buf) ? std::string(buf) : std::string();
}

// pkexec's own exit statuses: not authorised (or the prompt dismissed), and its other failures
// (no authentication agent, no such program).
constexpr int kPkexecRefused = 126;
constexpr int kPkexecFailed = 127;

// What the transport shares with the devices it opened.
struct Route {
    HelperRoute config;
    DirectOpen direct;
    std::mutex running;                // one helper run at a time, so one prompt at a time
    std::atomic<bool> refused{false};  // polkit's "no", remembered until the process ends

    // The helper's request for `path`, when the route may be taken for it.
    std::optional<pages::Request> request(const SmartPath& path) const {
        if (refused.load() || config.helper.empty()) return std::nullopt;
        pages::Request r;
        r.kind = path.kind == SmartPath::Kind::Nvme ? pages::Request::Kind::Nvme : pages::Request::Kind::Ata;
        r.device = path.device;
        r.nsid = namespace_of(path);
        return pages::parse_arguments(pages::arguments(r));
    }

    // Runs the helper for `r`: the recorded pages, or the return code the read fails with.
    IOReturn run(const pages::Request& r, std::optional<pages::Recording>& out) {
        const std::lock_guard lock(running);
        if (refused.load()) return kIOReturnNotPrivileged;
        const auto program =
            polkit::action_program(config.policy, polkit::kReadHealth, config.helper, config.helper_owned_by_root);
        if (!program) return kIOReturnNotPrivileged;
        // pkexec's own text agent would ask on whatever terminal this process was started from,
        // where nobody looks: a prompt, if any, comes from the desktop's agent.
        std::vector<std::string> args{"--disable-internal-agent", *program};
        for (auto& a : pages::arguments(r)) args.push_back(std::move(a));
        RunOptions opt;
        opt.timeout = config.limit;
        opt.max_output = 256u << 10;
        const RunResult res = run_process(config.pkexec, args, opt);
        if (res.timed_out || !res.started) {
            refused = true;
            return kIOReturnNotPrivileged;
        }
        switch (res.exit_status) {
            case pages::kExitRead: {
                std::string why;
                auto rec = pages::parse(res.out, why);
                if (!rec || rec->request.kind != r.kind || rec->request.device != r.device ||
                    rec->request.nsid != r.nsid || rec->request.if_awake != r.if_awake)
                    return kIOReturnError;
                out = std::move(rec);
                return kIOReturnSuccess;
            }
            case pages::kExitNoDevice:
                return kIOReturnNoDevice;
            case pages::kExitRefused:
                return kIOReturnUnsupported;
            case -1:  // the helper ended at its own time limit
                return kIOReturnTimeout;
            case kPkexecRefused:
            case kPkexecFailed:
            case pages::kExitNotRoot:
                refused = true;
                return kIOReturnNotPrivileged;
            default:
                return kIOReturnError;
        }
    }
};

// Directly while the kernel lets this user; else from the helper's pages, read at the first
// command (so that a first CHECK POWER MODE asks the helper to leave a sleeping drive alone).
class RoutedDevice final : public Device {
public:
    RoutedDevice(std::shared_ptr<Route> route, SmartPath path, std::unique_ptr<Device> direct)
        : route_(std::move(route)), path_(std::move(path)), direct_(std::move(direct)) {}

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
        request->if_awake = request->kind == pages::Request::Kind::Ata && if_awake;
        std::optional<pages::Recording> rec;
        if (const IOReturn rc = route_->run(*request, rec); rc != kIOReturnSuccess) return *(failed_ = rc);
        replay_ = pages::replay(std::move(*rec));
        return kIOReturnSuccess;
    }

    std::shared_ptr<Route> route_;
    SmartPath path_;
    std::unique_ptr<Device> direct_;
    std::unique_ptr<Device> replay_;
    std::optional<IOReturn> failed_;
    bool first_ = true;
};

class LinuxTransport final : public Transport {
public:
    explicit LinuxTransport(std::shared_ptr<Route> route) : route_(std::move(route)) {}

    IOReturn open(const SmartPath& path, std::unique_ptr<Device>& out) override {
        if (path.kind == SmartPath::Kind::None || path.device.empty()) return kIOReturnUnsupported;
        std::unique_ptr<Device> direct;
        const IOReturn rc = route_->direct ? route_->direct(path, direct) : open_directly(path, direct);
        if (rc == kIOReturnSuccess && direct) {
            out = std::make_unique<RoutedDevice>(route_, path, std::move(direct));
            return kIOReturnSuccess;
        }
        if (rc == kIOReturnSuccess) return kIOReturnNoDevice;
        if (!kernel_refused(rc) || !route_->request(path)) return rc;
        out = std::make_unique<RoutedDevice>(route_, path, nullptr);
        return kIOReturnSuccess;
    }

private:
    std::shared_ptr<Route> route_;
};

std::string folder_of_this_code() {
    Dl_info info{};
    std::string binary;
    if (::dladdr(reinterpret_cast<void*>(&folder_of_this_code), &info) && info.dli_fname &&
        std::string_view(info.dli_fname).find('/') != std::string_view::npos)
        binary = real_path(info.dli_fname);
    if (binary.empty()) binary = real_path("/proc/self/exe");
    const std::size_t slash = binary.rfind('/');
    return slash == std::string::npos ? std::string() : binary.substr(0, slash);
}

}  // namespace

std::unique_ptr<Device> device_on(int fd) { return std::make_unique<LinuxDevice>(fd); }

HelperRoute installed_route() {
    HelperRoute r;
    if (const std::string dir = folder_of_this_code(); !dir.empty())
        r.helper = dir + "/" + std::string(pages::kHelperName);
    r.policy = polkit::actions_file();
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

IOReturn NvmeSmart::SMARTReadData(std::span<std::uint8_t, 512> out) {
    // Get Log Page 02h (SMART / Health Information) for the whole controller;
    // the dword count is zero-based.
    const std::uint32_t numd = 512 / 4 - 1;
    return d_.nvme_admin(kNvmeGetLogPage, 0xFFFFFFFFu, (numd << 16) | 0x02, out);
}

IOReturn NvmeSmart::GetIdentifyData(std::span<std::uint8_t, 4096> out, std::uint32_t ns) {
    if (ns == 0) return d_.nvme_admin(kNvmeIdentify, 0, 0x01, out);  // CNS 01h: the controller
    return d_.nvme_admin(kNvmeIdentify, ns, 0x00, out);            // CNS 00h: one namespace
}

IOReturn AtaSmart::smart_in(std::uint8_t feature, std::span<std::uint8_t, 512> out) {
    AtaRegs r = smart_regs(feature);
    r.count = 1;
    AtaRegs back;
    std::size_t got = 0;
    const IOReturn rc = d_.ata(r, out, got, false, back);
    if (rc != kIOReturnSuccess) return rc;
    return got < 512 ? kIOReturnUnderrun : kIOReturnSuccess;
}

IOReturn AtaSmart::SMARTReadData(std::span<std::uint8_t, 512> out) { return smart_in(kSmartReadData, out); }
IOReturn AtaSmart::SMARTReadDataThresholds(std::span<std::uint8_t, 512> out) {
    return smart_in(kSmartReadThresholds, out);
}

IOReturn AtaSmart::SMARTEnableDisableOperations(bool enable) {
    AtaRegs back;
    std::size_t got = 0;
    return d_.ata(smart_regs(enable ? kSmartEnable : kSmartDisable), {}, got, false, back);
}

IOReturn AtaSmart::SMARTReturnStatus(bool& exceeded) {
    AtaRegs back;
    std::size_t got = 0;
    const IOReturn rc = d_.ata(smart_regs(kSmartReturnStatus), {}, got, true, back);
    if (rc != kIOReturnSuccess) return rc;
    if (back.lba_mid == 0x4F && back.lba_high == 0xC2) {
        exceeded = false;
        return kIOReturnSuccess;
    }
    if (back.lba_mid == 0xF4 && back.lba_high == 0x2C) {
        exceeded = true;
        return kIOReturnSuccess;
    }
    return kIOReturnIOError;
}

IOReturn AtaSmart::GetATAIdentifyData(std::span<std::uint8_t> out, std::uint32_t& got) {
    got = 0;
    std::uint8_t page[512] = {};
    AtaRegs r;
    r.command = kIdentifyDevice;
    r.count = 1;
    AtaRegs back;
    std::size_t n = 0;
    const IOReturn rc = d_.ata(r, std::span<std::uint8_t>(page, 512), n, false, back);
    if (rc != kIOReturnSuccess) return rc;
    const std::size_t take = std::min(n, out.size());
    std::memcpy(out.data(), page, take);
    got = static_cast<std::uint32_t>(take);
    return kIOReturnSuccess;
}

IOReturn AtaSmart::CheckPowerMode(std::uint8_t& count) {
    AtaRegs r;
    r.command = kCheckPowerMode;
    AtaRegs back;
    std::size_t got = 0;
    const IOReturn rc = d_.ata(r, {}, got, true, back);
    if (rc == kIOReturnSuccess) count = back.count;
    return rc;
}

}  // namespace zelvar::platform::smart
