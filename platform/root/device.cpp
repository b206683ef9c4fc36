// SPDX-License-Identifier: GPL-3.0-or-later
#include "root/device.hpp"

#include "posix/fd.hpp"

#include <fcntl.h>
#include <linux/nvme_ioctl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace zelvar::platform::root {

// Carries raw commands to an open disk by ioctl and turns the ways they fail into a ReadStatus.
// NVMe admin commands go through NvmeController, which holds the descriptor; SCSI commands go
// through scsi_command, which sg_io wraps as an executor with a fixed limit. An ioctl that fails
// is mapped from errno here, and an errno not listed becomes Error, while a failure reported in
// the command's result is judged by the method that sent it. A CHECK CONDITION leaves rc at
// Success, so callers have to look at the status and sense as well.
ReadStatus from_errno(int err) {
    switch (err) {
        case 0:
            return ReadStatus::Success;
        case ENOENT:
        case ENODEV:
        case ENXIO:
        case ENOMEDIUM:
            return ReadStatus::NoDevice;
        case EACCES:
            return ReadStatus::NotPrivileged;
        case EPERM:
            return ReadStatus::NotPermitted;
        case EBUSY:
            return ReadStatus::ExclusiveAccess;
        case EAGAIN:
            return ReadStatus::NotReady;
        case ETIMEDOUT:
            return ReadStatus::Timeout;
        case ENOTTY:
        case EINVAL:
        case EOPNOTSUPP:
        case ENOSYS:
            return ReadStatus::Unsupported;
        case ENOMEM:
            return ReadStatus::NoMemory;
        case EIO:
            return ReadStatus::IoError;
        default:
            return ReadStatus::Error;
    }
}

std::string_view failure_words(ReadStatus rc) {
    switch (rc) {
        case ReadStatus::Timeout:
            return "the drive didn't answer in time";
        case ReadStatus::IoError:
            return "the drive reported an error";
        case ReadStatus::Unsupported:
            return "the drive doesn't take the request";
        case ReadStatus::Underrun:
            return "the drive returned less than was asked for";
        case ReadStatus::NoMemory:
            return "the system ran out of memory";
        case ReadStatus::BadArgument:
            return "the request wasn't one the drive takes";
        // Success, NoDevice and the access statuses land here too, so an empty text doesn't tell
        // success from failure.
        default:
            return {};
    }
}

namespace {

class NvmeController final : public Device {
public:
    explicit NvmeController(int fd) : fd_(fd) {}

    ReadStatus nvme_admin(std::uint8_t opcode, std::uint32_t nsid, std::uint32_t cdw10,
                          std::span<std::uint8_t> data) override {
        nvme_admin_cmd cmd{};
        cmd.opcode = opcode;
        cmd.nsid = nsid;
        cmd.addr = reinterpret_cast<std::uintptr_t>(data.data());
        cmd.data_len = static_cast<std::uint32_t>(data.size());
        cmd.cdw10 = cdw10;
        cmd.timeout_ms = static_cast<std::uint32_t>(kNvmeCommandLimit.count());
        int rc;
        // A signal can interrupt the wait; the same command is then issued again. A negative
        // result leaves its reason in errno, a positive one is an NVMe status.
        do rc = ::ioctl(fd_.get(), NVME_IOCTL_ADMIN_CMD, &cmd);
        while (rc < 0 && errno == EINTR);
        if (rc < 0) return from_errno(errno);
        if (rc > 0) return ReadStatus::IoError;  // the controller's own status
        return ReadStatus::Success;
    }

    ReadStatus ata(const AtaRegs&, std::span<std::uint8_t>, std::size_t& transferred, bool, AtaRegs&) override {
        transferred = 0;
        return ReadStatus::Unsupported;
    }

private:
    posix::Fd fd_;
};

}  // namespace

std::unique_ptr<Device> nvme_controller(int fd) { return std::make_unique<NvmeController>(fd); }

std::optional<Sense> decode_sense(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 2) return std::nullopt;
    // The top bit isn't part of the response code: F0h is read as 70h.
    const std::uint8_t code = bytes[0] & 0x7F;
    Sense s;
    // Here the key is in byte 1, in the fixed format in byte 2. An additional length of 14 keeps
    // at most 8 + 14 = 22 bytes; with fewer than 8 bytes that length didn't come, and what did
    // come is kept.
    if (code == 0x72 || code == 0x73) {
        s.descriptor_format = true;
        s.key = bytes[1] & 0x0F;
        // The additional length counts from byte 8 on.
        s.bytes = bytes.first(bytes.size() < 8 ? bytes.size() : std::min<std::size_t>(8 + bytes[7], bytes.size()));
        return s;
    }
    if ((code == 0x70 || code == 0x71) && bytes.size() >= 3) {
        s.key = bytes[2] & 0x0F;
        s.bytes = bytes;
        return s;
    }
    return std::nullopt;
}

// Walks the descriptors from byte 8, each a type, a length and that many bytes more: a length byte
// of 12 makes a step of 14. A step is at least 2, so the walk ends. A descriptor that runs past
// the data still matches if its first `least` bytes came, and the span stops where the data does.
std::optional<std::span<const std::uint8_t>> Sense::descriptor(std::uint8_t type, std::size_t least) const {
    if (!descriptor_format) return std::nullopt;
    for (std::size_t i = 8; i + 1 < bytes.size();) {
        const std::size_t length = 2 + bytes[i + 1];
        if (bytes[i] == type && length >= least && i + least <= bytes.size())
            return bytes.subspan(i, std::min(length, bytes.size() - i));
        i += length;
    }
    return std::nullopt;
}

ScsiResult scsi_command(int fd, std::span<const std::uint8_t> cdb, Direction dir, std::span<std::uint8_t> data,
                        std::chrono::milliseconds limit) {
    constexpr unsigned kDidTimeOut = 0x03;     // host status: the command timed out
    constexpr unsigned kDriverTimeout = 0x06;  // driver status (low nibble): the same, from the driver
    constexpr unsigned kDriverSense = 0x08;    // driver status: sense data came, which the status says too
    std::array<std::uint8_t, 16> command{};
    // SG_IO takes a pointer to non-const command bytes, so the block is copied; the copy and
    // cmd_len use the same bound.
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
    h.sbp = r.sense.data();
    h.dxfer_len = dir == Direction::None ? 0 : static_cast<unsigned>(data.size());
    h.dxferp = dir == Direction::None ? nullptr : data.data();
    h.timeout = static_cast<unsigned>(limit.count());
    // Taken before the loop, so that `late` counts the time of interrupted tries as well.
    const auto started = std::chrono::steady_clock::now();
    int rc;
    do rc = ::ioctl(fd, SG_IO, &h);
    while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        r.rc = from_errno(errno);
        return r;
    }
    const bool late = std::chrono::steady_clock::now() - started >= limit;
    // Only the low nibble is the driver's code, so 16h is a time-out as 06h is.
    if (h.host_status == kDidTimeOut || (h.driver_status & 0x0F) == kDriverTimeout) {
        r.rc = ReadStatus::Timeout;
        return r;
    }
    // The sense bit alone, 08h, is no failure, since the status and sense below tell what
    // happened. Any other fault counts as a time-out if the limit had passed: with a limit of
    // 10000 ms, one after 10200 ms is Timeout, one after 50 ms IoError. The SCSI status isn't
    // filled in on these returns, so rc has to be checked first.
    if (h.host_status != 0 || (h.driver_status & ~kDriverSense) != 0) {
        r.rc = late ? ReadStatus::Timeout : ReadStatus::IoError;
        return r;
    }
    r.status = h.status;
    if (r.status == kCheckCondition) {
        // The rest of the buffer is zeros the device didn't send, so only the written length is
        // decoded. Sense in neither format leaves the key at 0.
        r.sense_length = std::min<std::size_t>(h.sb_len_wr, r.sense.size());
        if (const auto sense = decode_sense(std::span(r.sense).first(r.sense_length))) r.sense_key = sense->key;
    }
    // The residual is what didn't move: 512 bytes asked for with 100 left over gives 412. A
    // negative residual counts as none, and one larger than the request gives 0 instead of
    // wrapping round.
    const std::size_t resid = h.resid > 0 ? static_cast<std::size_t>(h.resid) : 0;
    r.transferred = h.dxfer_len > resid ? h.dxfer_len - resid : 0;
    return r;
}

ScsiExecutor sg_io(int fd, std::chrono::milliseconds limit) {
    // The descriptor the executors of one disk share.
    auto owned = std::make_shared<const posix::Fd>(fd);
    return [owned, limit](std::span<const std::uint8_t> cdb, Direction dir, std::span<std::uint8_t> data) {
        return scsi_command(owned->get(), cdb, dir, data, limit);
    };
}

}  // namespace zelvar::platform::root
