#include "usb_bridge.hpp"

#include <scsi/sg.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "fd.hpp"

namespace zelvar::platform::usb_bridge {

using smart::IOReturn;

namespace {

// The one table: a new bridge is one line.
constexpr KnownBridge kKnown[] = {
    // JMicron
    {{0x152d, 0x0583}, Family::Jmicron},        // JMS583
    {{0x152d, 0xa583}, Family::Jmicron},        // JMS583
    {{0x152d, 0x0581}, Family::Jmicron, true},  // JMS581, SATA or NVMe
    {{0x152d, 0xa581}, Family::Jmicron, true},  // JMS581, SATA or NVMe
    {{0x152d, 0xb581}, Family::Jmicron, true},  // JMS581, SATA or NVMe
    {{0x21c4, 0x0003}, Family::Jmicron},        // Lexar enclosure
    {{0x21c4, 0xb06a}, Family::Jmicron},        // Lexar enclosure
    {{0x30de, 0x1000}, Family::Jmicron},        // an enclosure
    // ASMedia
    {{0x174c, 0x2362}, Family::Asmedia},  // ASM2362
    {{0x174c, 0x2364}, Family::Asmedia},  // ASM2364
    {{0x174c, 0x2463}, Family::Asmedia},  // ASM2464PD
    {{0x04e8, 0x4001}, Family::Asmedia},  // Samsung portable SSD T7
    {{0x04e8, 0x61fb}, Family::Asmedia},  // Samsung portable SSD T7 Shield
    {{0x04e8, 0x61fd}, Family::Asmedia},  // Samsung portable SSD T9
    {{0x0634, 0x5603}, Family::Asmedia},  // Crucial X9 Pro
    {{0x0634, 0x5607}, Family::Asmedia},  // Crucial X10 Pro
    {{0x1058, 0x266e}, Family::Asmedia},  // a WD portable SSD
    {{0x0bc2, 0xaa1a}, Family::Asmedia},  // a Seagate portable SSD
    {{0x0411, 0x039d}, Family::Asmedia},  // a Buffalo portable SSD
    {{0x1b1c, 0x1a20}, Family::Asmedia},  // a Corsair portable SSD
    {{0x1e91, 0xde79}, Family::Asmedia},  // an OWC enclosure
    {{0x32ac, 0x0005}, Family::Asmedia},  // a laptop expansion card
    {{0x0b05, 0x1932}, Family::Asmedia},  // an enclosure
    {{0x13fe, 0x6500}, Family::Asmedia},  // an enclosure
    // Realtek
    {{0x0bda, 0x9210}, Family::Realtek},  // RTL9210
    {{0x0dd8, 0x9210}, Family::Realtek},  // an enclosure on RTL9210
    {{0x0bda, 0x9211}, Family::Realtek},  // RTL9211
    {{0x2eb9, 0x9211}, Family::Realtek},  // an enclosure on RTL9211
    {{0x0bda, 0x9220}, Family::Realtek},  // RTL9220
    {{0x1de1, 0xe101}, Family::Realtek},  // an Actions-branded bridge of the same protocol
    {{0x2174, 0x7010}, Family::Realtek},  // Transcend enclosure
    {{0x21c4, 0xb083}, Family::Realtek},  // Lexar enclosure
};

constexpr std::pair<Family, std::string_view> kNames[] = {
    {Family::Jmicron, "JMicron"},
    {Family::Asmedia, "ASMedia"},
    {Family::Realtek, "Realtek"},
};

// The health read's commands, the only ones a tunnel sends: opcode, CDW10, bytes in.
struct HealthCommand {
    std::uint8_t opcode;
    std::uint32_t cdw10;
    std::size_t bytes;
};
constexpr std::uint32_t kSmartLogCdw10 = ((512 / 4 - 1) << 16) | 0x02;  // NUMD 127, log 02h
constexpr HealthCommand kHealthRead[] = {
    {smart::kNvmeIdentify, 0x01, 4096},  // Identify Controller
    {smart::kNvmeIdentify, 0x00, 4096},  // Identify Namespace
    {smart::kNvmeGetLogPage, kSmartLogCdw10, 512},
};

bool in_health_read(std::uint8_t opcode, std::uint32_t cdw10, std::size_t bytes) {
    return std::any_of(std::begin(kHealthRead), std::end(kHealthRead), [&](const HealthCommand& c) {
        return c.opcode == opcode && c.cdw10 == cdw10 && c.bytes == bytes;
    });
}

void put_le32(std::span<std::uint8_t> p, std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) p[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t le32(std::span<const std::uint8_t> p, std::size_t at) {
    return static_cast<std::uint32_t>(p[at]) | static_cast<std::uint32_t>(p[at + 1]) << 8 |
           static_cast<std::uint32_t>(p[at + 2]) << 16 | static_cast<std::uint32_t>(p[at + 3]) << 24;
}
std::uint8_t byte_of(std::uint32_t v, unsigned shift) { return static_cast<std::uint8_t>(v >> shift); }

// JMicron: three commands per NVMe command, each ATA PASS-THROUGH(12)'s opcode with the phase in
// byte 1: the NVMe command out, its data in, the bridge's reply in.
class Jmicron final : public Tunnel {
public:
    explicit Jmicron(ScsiExecutor exec) : Tunnel(Family::Jmicron, std::move(exec)) {}

private:
    static constexpr std::uint32_t kSignature = 0x454D564E;  // "NVME" as a little-endian word
    static constexpr std::size_t kBlock = 512;

    static std::array<std::uint8_t, 12> cdb(std::uint8_t phase, std::uint32_t length) {
        return {0xA1,
                static_cast<std::uint8_t>(0x80 | phase),
                0,
                byte_of(length, 16),
                byte_of(length, 8),
                byte_of(length, 0),
                0,
                0,
                0,
                0,
                0,
                0};
    }

    IOReturn send(std::uint8_t opcode, std::uint32_t nsid, std::uint32_t cdw10, std::span<std::uint8_t> data) override {
        std::array<std::uint8_t, kBlock> block{};
        put_le32(block, 0, kSignature);
        put_le32(block, 8, opcode);
        put_le32(block, 12, nsid);
        put_le32(block, 48, cdw10);  // words 12 to 17 are CDW10 to CDW15; the health read needs CDW10 only
        const ScsiResult out = run(cdb(0x0, kBlock), Direction::Out, block);
        if (const IOReturn rc = arrived(out, kBlock); rc != smart::kIOReturnSuccess) return rc;

        const ScsiResult in = run(cdb(0x2, static_cast<std::uint32_t>(data.size())), Direction::In, data);
        if (const IOReturn rc = arrived(in, data.size()); rc != smart::kIOReturnSuccess) return rc;

        std::array<std::uint8_t, kBlock> reply{};
        const ScsiResult back = run(cdb(0xF, kBlock), Direction::In, reply);
        if (const IOReturn rc = arrived(back, kBlock); rc != smart::kIOReturnSuccess) return rc;
        if (le32(reply, 0) != kSignature) return fail(Failure::Signature);
        if ((le32(reply, 20) >> 17) != 0) return fail(Failure::Status);
        return smart::kIOReturnSuccess;
    }
};

// ASMedia: one command, data in; CDW10's low byte and its byte 2 (the low byte of NUMD) are all
// of the command it takes. A Get Log Page above 512 bytes would time out: the health read asks
// exactly 512.
class Asmedia final : public Tunnel {
public:
    explicit Asmedia(ScsiExecutor exec) : Tunnel(Family::Asmedia, std::move(exec)) {}

private:
    IOReturn send(std::uint8_t opcode, std::uint32_t, std::uint32_t cdw10, std::span<std::uint8_t> data) override {
        const std::array<std::uint8_t, 16> cdb{
            0xE6, opcode, 0, byte_of(cdw10, 0), 0, 0, 0, byte_of(cdw10, 16), 0, 0, 0, 0, 0, 0, 0, 0};
        return page_arrived(run(cdb, Direction::In, data), data);
    }
};

// Realtek: one command, data in, its length little-endian in the block, at most 512 bytes.
class Realtek final : public Tunnel {
public:
    explicit Realtek(ScsiExecutor exec) : Tunnel(Family::Realtek, std::move(exec)) {}

private:
    static constexpr std::size_t kMost = 512;

    IOReturn send(std::uint8_t opcode, std::uint32_t, std::uint32_t cdw10, std::span<std::uint8_t> data) override {
        const auto page = data.first(std::min(data.size(), kMost));
        const auto n = static_cast<std::uint32_t>(page.size());
        const std::array<std::uint8_t, 16> cdb{
            0xE4, byte_of(n, 0), byte_of(n, 8), opcode, byte_of(cdw10, 0), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        return page_arrived(run(cdb, Direction::In, page), page);
    }
};

// The sense key of a fixed or descriptor format sense.
std::uint8_t sense_key(const std::uint8_t* sense, std::size_t len) {
    if (len < 2) return 0;
    const std::uint8_t code = sense[0] & 0x7F;
    if (code == 0x72 || code == 0x73) return sense[1] & 0x0F;
    if ((code == 0x70 || code == 0x71) && len >= 3) return sense[2] & 0x0F;
    return 0;
}

ScsiResult sg_io_once(int fd, std::chrono::milliseconds limit, std::span<const std::uint8_t> cdb, Direction dir,
                      std::span<std::uint8_t> data) {
    constexpr unsigned kDidTimeOut = 0x03;     // host status: the command timed out
    constexpr unsigned kDriverTimeout = 0x06;  // driver status (low nibble): the same, from the driver
    std::array<std::uint8_t, 16> command{};
    std::copy_n(cdb.begin(), std::min(cdb.size(), command.size()), command.begin());
    std::array<std::uint8_t, 64> sense{};
    sg_io_hdr_t h{};
    h.interface_id = 'S';
    h.dxfer_direction = dir == Direction::In    ? SG_DXFER_FROM_DEV
                        : dir == Direction::Out ? SG_DXFER_TO_DEV
                                                : SG_DXFER_NONE;
    h.cmd_len = static_cast<unsigned char>(std::min(cdb.size(), command.size()));
    h.cmdp = command.data();
    h.mx_sb_len = sense.size();
    h.sbp = sense.data();
    h.dxfer_len = dir == Direction::None ? 0 : static_cast<unsigned>(data.size());
    h.dxferp = dir == Direction::None ? nullptr : data.data();
    h.timeout = static_cast<unsigned>(limit.count());
    const auto started = std::chrono::steady_clock::now();
    int rc;
    do rc = ::ioctl(fd, SG_IO, &h);
    while (rc < 0 && errno == EINTR);
    ScsiResult r;
    if (rc < 0) {
        r.rc = smart::from_errno(errno);
        return r;
    }
    const bool late = std::chrono::steady_clock::now() - started >= limit;
    if (h.host_status == kDidTimeOut || (h.driver_status & 0x0F) == kDriverTimeout) {
        r.rc = smart::kIOReturnTimeout;
        return r;
    }
    if (h.host_status != 0 || (h.driver_status & ~0x08u) != 0) {
        r.rc = late ? smart::kIOReturnTimeout : smart::kIOReturnIOError;
        return r;
    }
    r.status = h.status;
    if (r.status == kCheckCondition) r.sense_key = sense_key(sense.data(), h.sb_len_wr);
    const std::size_t resid = h.resid > 0 ? static_cast<std::size_t>(h.resid) : 0;
    r.transferred = h.dxfer_len > resid ? h.dxfer_len - resid : 0;
    return r;
}

}  // namespace

std::string_view name(Family f) {
    for (const auto& [family, text] : kNames)
        if (family == f) return text;
    return {};
}

std::optional<Family> family_named(std::string_view text) {
    for (const auto& [family, name] : kNames)
        if (name == text) return family;
    return std::nullopt;
}

std::span<const KnownBridge> known_bridges() { return kKnown; }

std::optional<Family> tunnel_for(UsbId id, bool answered_sat) {
    for (const KnownBridge& b : kKnown)
        if (b.id.vendor == id.vendor && b.id.product == id.product) {
            if (b.sata_or_nvme && answered_sat) return std::nullopt;
            return b.family;
        }
    return std::nullopt;
}

ScsiExecutor sg_io(int fd, std::chrono::milliseconds limit) {
    auto owned = std::make_shared<Fd>(fd);
    return [owned, limit](std::span<const std::uint8_t> cdb, Direction dir, std::span<std::uint8_t> data) {
        return sg_io_once(owned->get(), limit, cdb, dir, data);
    };
}

IOReturn Tunnel::nvme_admin(std::uint8_t opcode, std::uint32_t nsid, std::uint32_t cdw10,
                            std::span<std::uint8_t> data) {
    failure_ = Failure::None;
    std::fill(data.begin(), data.end(), 0);
    if (!in_health_read(opcode, cdw10, data.size())) return smart::kIOReturnUnsupported;
    return send(opcode, nsid, cdw10, data);
}

IOReturn Tunnel::ata(const smart::AtaRegs&, std::span<std::uint8_t>, std::size_t& transferred, bool, smart::AtaRegs&) {
    transferred = 0;
    return smart::kIOReturnUnsupported;
}

IOReturn Tunnel::fail(Failure why, IOReturn rc) {
    failure_ = why;
    if (rc != smart::kIOReturnSuccess) return rc;
    switch (why) {
        case Failure::Refused:
            return smart::kIOReturnUnsupported;
        case Failure::TimedOut:
            return smart::kIOReturnTimeout;
        case Failure::Short:
        case Failure::Empty:
            return smart::kIOReturnUnderrun;
        default:
            return smart::kIOReturnIOError;
    }
}

IOReturn Tunnel::arrived(const ScsiResult& r, std::size_t asked) {
    if (r.rc != smart::kIOReturnSuccess)
        return fail(r.rc == smart::kIOReturnTimeout ? Failure::TimedOut : Failure::Transport, r.rc);
    if (r.status == kCheckCondition && r.sense_key == kIllegalRequest) return fail(Failure::Refused);
    if (r.status != 0) return fail(Failure::Transport);
    if (r.transferred < asked) return fail(Failure::Short);
    return smart::kIOReturnSuccess;
}

IOReturn Tunnel::page_arrived(const ScsiResult& r, std::span<const std::uint8_t> page) {
    if (const IOReturn rc = arrived(r, page.size()); rc != smart::kIOReturnSuccess) return rc;
    if (std::all_of(page.begin(), page.end(), [](std::uint8_t b) { return b == 0; })) return fail(Failure::Empty);
    return smart::kIOReturnSuccess;
}

std::unique_ptr<Tunnel> tunnel(Family family, ScsiExecutor exec) {
    switch (family) {
        case Family::Jmicron:
            return std::make_unique<Jmicron>(std::move(exec));
        case Family::Asmedia:
            return std::make_unique<Asmedia>(std::move(exec));
        case Family::Realtek:
            return std::make_unique<Realtek>(std::move(exec));
    }
    return nullptr;
}

}  // namespace zelvar::platform::usb_bridge
