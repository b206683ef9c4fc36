/*
 * Sends NVMe admin and ATA commands to a Linux device descriptor and turns the outcomes into one
 * set of IOReturn codes. NVMe commands go straight to the kernel's admin ioctl, while ATA commands
 * are wrapped in a SCSI PASS-THROUGH block and handed to scsi_command, which runs SG_IO. That
 * function separates failures of the transport from the SCSI status the device gave, and the ATA
 * path then reads the status and sense data to find the drive's registers. The device object owns
 * its descriptor.
 */
#include "smart_device.hpp"

#include <fcntl.h>
#include <linux/nvme_ioctl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace zelvar::platform::smart {

// ENOTTY is what an ioctl gives on a descriptor whose driver doesn't know it, so it joins the
// unsupported codes instead of counting as an I/O error.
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

class LinuxDevice final : public Device {
public:
    // Takes over fd, which the destructor closes, so the caller must not close it as well.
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
        // A signal can interrupt the call, so EINTR sends the same command again. Below zero the
        // reason is in errno; above zero the result is an NVMe status, for which errno says
        // nothing.
        do rc = ::ioctl(fd_, NVME_IOCTL_ADMIN_CMD, &cmd);
        while (rc < 0 && errno == EINTR);
        if (rc < 0) return from_errno(errno);
        if (rc > 0) return kIOReturnIOError;  // the controller's own status
        return kIOReturnSuccess;
    }

    IOReturn ata(const AtaRegs& in, std::span<std::uint8_t> data, std::size_t& transferred, bool want_regs,
                 AtaRegs& out) override {
        // Zeroed first, so a command that fails in transport reports no bytes. Later errors leave
        // the count that arrived.
        transferred = 0;
        std::array<std::uint8_t, 16> cdb{};
        cdb[0] = 0x85;  // ATA PASS-THROUGH (16)
        const bool pio_in = !data.empty();
        // The protocol sits in bits 1 to 4: PIO data-in (4) gives 0x08, non-data (3) gives 0x06.
        // Bit 0 stays clear, which makes this a 28-bit command, so the high-order register bytes
        // between those filled below stay zero.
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
        const ScsiResult r =
            scsi_command(fd_, cdb, pio_in ? Direction::In : Direction::None, data, std::chrono::milliseconds(20000));
        if (r.rc != kIOReturnSuccess) return r.rc;
        transferred = r.transferred;
        bool have_regs = false;
        const std::uint8_t* sense = r.sense.data();
        if (r.status == kCheckCondition && r.sense_length > 0) {
            const std::uint8_t code = sense[0] & 0x7F;
            if (code == 0x72 || code == 0x73) {
                const std::size_t len = std::min<std::size_t>(8 + sense[7], r.sense_length);
                // Descriptors start after the 8-byte header. Each gives its remaining length in
                // its second byte, so dl is at least 2 and the walk always advances.
                for (std::size_t i = 8; i + 1 < len;) {
                    const std::size_t dl = 2 + sense[i + 1];
                    // The ATA status return descriptor is 14 bytes long; both checks keep the read
                    // of byte i + 13 inside the sense data received.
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
            } else if ((code == 0x70 || code == 0x71) && r.sense_length >= 12) {
                out.error = sense[3];
                out.status = sense[4];
                out.device = sense[5];
                out.count = sense[6];
                out.lba_low = sense[9];
                out.lba_mid = sense[10];
                out.lba_high = sense[11];
                have_regs = true;
            }
            // Only "recovered error" (registers available) counts as success.
            if (!have_regs && r.sense_key != 0x01) return kIOReturnIOError;
            // Registers alone don't make a success: fixed sense with key 0x05 (illegal request)
            // fills out above, yet fails here.
            if (r.sense_key != 0x00 && r.sense_key != 0x01) return kIOReturnIOError;
        } else if (r.status != 0) {
            return kIOReturnIOError;
        }
        // Bit 0 of the ATA status is ERR, checked even when the caller didn't ask for registers.
        if (have_regs && (out.status & 0x01)) return kIOReturnIOError;
        // A good SCSI status without registers can't answer a caller who needs them, so out isn't
        // to be used.
        if (want_regs && !have_regs) return kIOReturnUnsupported;
        return kIOReturnSuccess;
    }

private:
    int fd_;
};

}  // namespace

std::unique_ptr<Device> device_on(int fd) { return std::make_unique<LinuxDevice>(fd); }

namespace {

// The sense key of fixed or descriptor format sense data.
std::uint8_t sense_key(const std::uint8_t* sense, std::size_t len) {
    // Zero means no sense, also given for sense data too short or of unknown format.
    if (len < 2) return 0;
    const std::uint8_t code = sense[0] & 0x7F;
    if (code == 0x72 || code == 0x73) return sense[1] & 0x0F;
    if ((code == 0x70 || code == 0x71) && len >= 3) return sense[2] & 0x0F;
    return 0;
}

}  // namespace

// A SCSI status other than good isn't an error in rc: callers must check status and sense_key too.
ScsiResult scsi_command(int fd, std::span<const std::uint8_t> cdb, Direction dir, std::span<std::uint8_t> data,
                        std::chrono::milliseconds limit) {
    constexpr unsigned kDidTimeOut = 0x03;     // host status: the command timed out
    constexpr unsigned kDriverTimeout = 0x06;  // driver status (low nibble): the same, from the driver
    constexpr unsigned kDriverSense = 0x08;    // driver status: sense data came, which the status says too
    std::array<std::uint8_t, 16> command{};
    std::copy_n(cdb.begin(), std::min(cdb.size(), command.size()), command.begin());
    ScsiResult r;
    sg_io_hdr_t h{};
    h.interface_id = 'S';
    h.dxfer_direction = dir == Direction::In    ? SG_DXFER_FROM_DEV
                        : dir == Direction::Out ? SG_DXFER_TO_DEV
                                                : SG_DXFER_NONE;
    h.cmd_len = static_cast<unsigned char>(std::min(cdb.size(), command.size()));
    h.cmdp = command.data();
    h.mx_sb_len = static_cast<unsigned char>(r.sense.size());
    // The kernel writes the sense bytes directly into the result.
    h.sbp = r.sense.data();
    h.dxfer_len = dir == Direction::None ? 0 : static_cast<unsigned>(data.size());
    h.dxferp = dir == Direction::None ? nullptr : data.data();
    h.timeout = static_cast<unsigned>(limit.count());
    const auto started = std::chrono::steady_clock::now();
    int rc;
    do rc = ::ioctl(fd, SG_IO, &h);
    while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        r.rc = from_errno(errno);
        return r;
    }
    // Measured across retries, so a failure reported under some other code once the limit has
    // passed still counts as a timeout.
    const bool late = std::chrono::steady_clock::now() - started >= limit;
    if (h.host_status == kDidTimeOut || (h.driver_status & 0x0F) == kDriverTimeout) {
        r.rc = kIOReturnTimeout;
        return r;
    }
    // The sense bit is masked out because it accompanies an ordinary CHECK CONDITION, whose
    // details are read below.
    if (h.host_status != 0 || (h.driver_status & ~kDriverSense) != 0) {
        r.rc = late ? kIOReturnTimeout : kIOReturnIOError;
        return r;
    }
    r.status = h.status;
    if (r.status == kCheckCondition) {
        r.sense_length = std::min<std::size_t>(h.sb_len_wr, r.sense.size());
        r.sense_key = sense_key(r.sense.data(), r.sense_length);
    }
    // The residual is what was not moved: 512 asked with 100 left gives 412. A negative one counts
    // as zero, and one above the length gives 0 instead of wrapping around.
    const std::size_t resid = h.resid > 0 ? static_cast<std::size_t>(h.resid) : 0;
    r.transferred = h.dxfer_len > resid ? h.dxfer_len - resid : 0;
    return r;
}

}  // namespace zelvar::platform::smart
