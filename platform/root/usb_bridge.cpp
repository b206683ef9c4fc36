// SPDX-License-Identifier: GPL-3.0-or-later
#include "root/usb_bridge.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <filesystem>

namespace zelvar::platform::root::usb_bridge {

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

constexpr std::pair<Failure, std::string_view> kFailureWords[] = {
    {Failure::None, "-"},
    {Failure::Refused, "refused"},
    {Failure::TimedOut, "timed-out"},
    {Failure::Transport, "transport"},
    {Failure::Signature, "signature"},
    {Failure::Status, "status"},
    {Failure::Short, "short"},
    {Failure::Empty, "empty"},
    {Failure::Sata, "sata"},
    {Failure::Unproven, "unproven"},
};

// A small file's text, or none when it can't be read.
std::optional<std::string> small_file(const std::string& path, std::size_t most) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buf[4096];
    ssize_t n = 0;
    while (text.size() < most && (n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    if (n < 0) return std::nullopt;
    return text;
}

// A USB ID as sysfs writes it: four hexadecimal digits and a line end.
std::optional<std::uint16_t> hex_id(const std::string& path) {
    const auto text = small_file(path, 16);
    if (!text) return std::nullopt;
    std::string_view t = *text;
    while (!t.empty() && (t.back() == '\n' || t.back() == ' ')) t.remove_suffix(1);
    if (t.empty() || t.size() > 4) return std::nullopt;
    std::uint16_t v = 0;
    const auto [end, err] = std::from_chars(t.data(), t.data() + t.size(), v, 16);
    if (err != std::errc{} || end != t.data() + t.size()) return std::nullopt;
    return v;
}

// Whether a command is one of the health read's NVMe commands (the table in health_read.hpp), the
// only ones a tunnel sends but for the self-test's.
const pages::CommandInfo* in_health_read(std::uint8_t opcode, std::uint32_t cdw10, std::size_t bytes) {
    for (const pages::CommandInfo& c : pages::kCommands)
        if (c.protocol == pages::Protocol::Nvme && c.opcode == opcode && c.cdw10 == cdw10 && c.bytes == bytes)
            return &c;
    return nullptr;
}

// Whether a command is a Device Self-test of the self-test table: the whole controller, one of its
// three codes, no data.
bool is_device_self_test(std::uint8_t opcode, std::uint32_t nsid, std::uint32_t cdw10, std::size_t bytes) {
    return opcode == kNvmeDeviceSelfTest && nsid == kNvmeAllNamespaces && bytes == 0 &&
           (cdw10 == kNvmeSelfTestShort || cdw10 == kNvmeSelfTestExtended || cdw10 == kNvmeSelfTestAbort);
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
// byte 1: the NVMe command out (0), then its data in (2), or for a command without data the
// bridge told to run it (3), then the bridge's reply in (15).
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

    ReadStatus send(std::uint8_t opcode, std::uint32_t nsid, std::uint32_t cdw10,
                    std::span<std::uint8_t> data) override {
        std::array<std::uint8_t, kBlock> block{};
        put_le32(block, 0, kSignature);
        put_le32(block, 8, opcode);
        put_le32(block, 12, nsid);
        put_le32(block, 48, cdw10);  // words 12 to 17 are CDW10 to CDW15; the commands sent need CDW10 only
        const ScsiResult out = run(cdb(0x0, kBlock), Direction::Out, block);
        if (const ReadStatus rc = arrived(out, kBlock); rc != ReadStatus::Success) return rc;

        const ScsiResult in = data.empty()
                                  ? run(cdb(0x3, 0), Direction::None, data)
                                  : run(cdb(0x2, static_cast<std::uint32_t>(data.size())), Direction::In, data);
        if (const ReadStatus rc = arrived(in, data.size()); rc != ReadStatus::Success) return rc;

        std::array<std::uint8_t, kBlock> reply{};
        const ScsiResult back = run(cdb(0xF, kBlock), Direction::In, reply);
        if (const ReadStatus rc = arrived(back, kBlock); rc != ReadStatus::Success) return rc;
        if (le32(reply, 0) != kSignature) return fail(Failure::Signature);
        if ((le32(reply, 20) >> 17) != 0) return fail(Failure::Status);
        return ReadStatus::Success;
    }
};

// ASMedia: one command, data in; CDW10's low byte and its byte 2 (the low byte of NUMD) are all
// of the command it takes. A Get Log Page above 512 bytes would time out: the health read asks
// exactly 512.
class Asmedia final : public Tunnel {
public:
    explicit Asmedia(ScsiExecutor exec) : Tunnel(Family::Asmedia, std::move(exec)) {}

private:
    ReadStatus send(std::uint8_t opcode, std::uint32_t, std::uint32_t cdw10, std::span<std::uint8_t> data) override {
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

    ReadStatus send(std::uint8_t opcode, std::uint32_t, std::uint32_t cdw10, std::span<std::uint8_t> data) override {
        const auto page = data.first(std::min(data.size(), kMost));
        const auto n = static_cast<std::uint32_t>(page.size());
        const std::array<std::uint8_t, 16> cdb{
            0xE4, byte_of(n, 0), byte_of(n, 8), opcode, byte_of(cdw10, 0), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        return page_arrived(run(cdb, Direction::In, page), page);
    }
};

}  // namespace

std::span<const KnownBridge> known_bridges() { return kKnown; }

bool carries_self_test(Family f) { return f == Family::Jmicron; }

namespace {
const KnownBridge* known(UsbId id) {
    for (const KnownBridge& b : kKnown)
        if (b.id.vendor == id.vendor && b.id.product == id.product) return &b;
    return nullptr;
}
}  // namespace

AtaProbeKeys ata_probe_keys(std::string_view text) {
    AtaProbeKeys keys;
    while (!text.empty()) {
        const std::size_t nl = std::min(text.find('\n'), text.size());
        const std::string_view line = text.substr(0, nl);
        text.remove_prefix(std::min(nl + 1, text.size()));
        if (!line.starts_with("E:")) continue;
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = line.substr(2, eq - 2), value = line.substr(eq + 1);
        if (key == "ID_ATA")
            keys.ata = value;
        else if (key == "ID_BUS")
            keys.bus = value;
        else if (key == kSatProbeKey)
            keys.smart = true;
    }
    return keys;
}

SatProbe sat_probe(const std::optional<AtaProbeKeys>& record, bool removable) {
    if (record && (record->ata == "1" || record->bus == "ata" || record->smart)) return SatProbe::Answered;
    return record && !removable ? SatProbe::Silent : SatProbe::Unknown;
}

std::optional<Family> tunnel_for(UsbId id, SatProbe sat) {
    const KnownBridge* b = known(id);
    if (!b || (b->sata_or_nvme && sat != SatProbe::Silent)) return std::nullopt;
    return b->family;
}

bool carries_sata_or_nvme(UsbId id) {
    const KnownBridge* b = known(id);
    return b && b->sata_or_nvme;
}

std::optional<UsbId> usb_ids_above(std::string_view dir, std::string_view top) {
    const std::string inside = std::string(top) + "/";
    for (std::string at(dir); at.starts_with(inside); at.erase(at.rfind('/'))) {
        const auto vendor = hex_id(at + "/idVendor");
        const auto product = hex_id(at + "/idProduct");
        if (vendor && product) return UsbId{*vendor, *product};
    }
    return std::nullopt;
}

namespace {

// What sysfs and udev's record say of a whole disk: whether the kernel lists it, the USB IDs above
// it, and what udev's ATA probe found.
struct DiskOnUsb {
    bool listed = false;
    std::optional<UsbId> id;
    SatProbe sat = SatProbe::Unknown;
};

DiskOnUsb disk_on_usb(unsigned major, unsigned minor, std::string_view sys, std::string_view udev) {
    DiskOnUsb out;
    const std::string number = std::to_string(major) + ":" + std::to_string(minor);
    std::error_code ec;
    const auto folder = std::filesystem::canonical(std::string(sys) + "/dev/block/" + number, ec);
    const auto top = ec ? std::filesystem::path() : std::filesystem::canonical(std::string(sys) + "/devices", ec);
    if (ec) return out;
    out.listed = true;
    out.id = usb_ids_above(folder.string(), top.string());
    if (!out.id) return out;
    const auto removable = small_file(folder.string() + "/removable", 16);
    const auto record = small_file(std::string(udev) + "/b" + number, 64 << 10);
    out.sat = sat_probe(record ? std::optional(ata_probe_keys(*record)) : std::nullopt,
                        !removable || !removable->starts_with("0"));
    return out;
}

}  // namespace

DiskBridge bridge_of_disk(unsigned major, unsigned minor, std::string_view sys, std::string_view udev) {
    DiskBridge out;
    const DiskOnUsb disk = disk_on_usb(major, minor, sys, udev);
    if (!disk.listed) {
        out.why = "isn't a disk the kernel lists";
        return out;
    }
    if (!disk.id) {
        out.why = "isn't on USB";
        return out;
    }
    out.family = tunnel_for(*disk.id, disk.sat);
    out.prove_nvme = carries_sata_or_nvme(*disk.id);
    if (out.family) return out;
    char ids[16];
    std::snprintf(ids, sizeof ids, "%04x:%04x", disk.id->vendor, disk.id->product);
    if (!known(*disk.id))
        out.why = std::string("is behind a USB bridge with no tunnel (") + ids + ")";
    else if (disk.sat == SatProbe::Answered)
        out.why = "answered ATA pass-through: its drive is read as ATA";
    else
        out.why = "is behind a bridge that carries SATA or NVMe drives, and nothing shows its drive is NVMe";
    return out;
}

std::string sat_refusal_of_disk(unsigned major, unsigned minor, std::string_view sys, std::string_view udev) {
    const DiskOnUsb disk = disk_on_usb(major, minor, sys, udev);
    if (!disk.id || disk.sat == SatProbe::Answered) return {};
    return "is behind a USB bridge that udev hasn't seen answer ATA pass-through";
}

std::string_view failure_word(Failure f) {
    for (const auto& [failure, word] : kFailureWords)
        if (failure == f) return word;
    return "-";
}

std::optional<Failure> failure_named(std::string_view word) {
    for (const auto& [failure, w] : kFailureWords)
        if (w == word) return failure;
    return std::nullopt;
}

ReadStatus Tunnel::nvme_admin(std::uint8_t opcode, std::uint32_t nsid, std::uint32_t cdw10,
                              std::span<std::uint8_t> data) {
    failure_ = Failure::None;
    std::fill(data.begin(), data.end(), 0);
    const pages::CommandInfo* read = in_health_read(opcode, cdw10, data.size());
    const bool self_test =
        read ? read->command == pages::Command::SelfTestLogNvme : is_device_self_test(opcode, nsid, cdw10, data.size());
    if ((!read && !self_test) || (self_test && !carries_self_test())) return ReadStatus::Unsupported;
    if (const auto shown = nvme_shown(); shown && *shown != Failure::None) return fail(*shown);
    return send(opcode, nsid, cdw10, data);
}

std::optional<Failure> Tunnel::nvme_shown() {
    if (!prove_nvme_) return Failure::None;
    if (shown_) return shown_;
    // ATA IDENTIFY DEVICE, PIO data-in of one block counted in blocks of the count field, without the
    // registers back that udev's probe asks for: a good status with the data is the drive's answer.
    const std::array<std::uint8_t, 12> identify{0xA1, 4 << 1, 0x0E, 0, 1, 0, 0, 0, 0, kIdentifyDevice, 0, 0};
    std::array<std::uint8_t, kAtaPageBytes> page{};
    const ScsiResult r = run(identify, Direction::In, page);
    if (r.rc == ReadStatus::Success && r.status == kCheckCondition && r.sense_key == kIllegalRequest)
        shown_ = Failure::None;
    else if (r.rc == ReadStatus::Success && r.status == 0 && r.transferred == page.size())
        shown_ = Failure::Sata;
    else
        shown_ = Failure::Unproven;
    return shown_;
}

ReadStatus Tunnel::ata(const AtaRegs&, std::span<std::uint8_t>, std::size_t& transferred, bool, AtaRegs&) {
    transferred = 0;
    return ReadStatus::Unsupported;
}

ReadStatus Tunnel::fail(Failure why, ReadStatus rc) {
    failure_ = why;
    if (rc != ReadStatus::Success) return rc;
    switch (why) {
        case Failure::Refused:
        case Failure::Sata:
        case Failure::Unproven:
            return ReadStatus::Unsupported;
        case Failure::TimedOut:
            return ReadStatus::Timeout;
        case Failure::Short:
        case Failure::Empty:
            return ReadStatus::Underrun;
        default:
            return ReadStatus::IoError;
    }
}

ReadStatus Tunnel::arrived(const ScsiResult& r, std::size_t asked) {
    if (r.rc != ReadStatus::Success)
        return fail(r.rc == ReadStatus::Timeout ? Failure::TimedOut : Failure::Transport, r.rc);
    if (r.status == kCheckCondition && r.sense_key == kIllegalRequest) return fail(Failure::Refused);
    if (r.status != 0) return fail(Failure::Transport);
    if (r.transferred < asked) return fail(Failure::Short);
    return ReadStatus::Success;
}

ReadStatus Tunnel::page_arrived(const ScsiResult& r, std::span<const std::uint8_t> page) {
    if (const ReadStatus rc = arrived(r, page.size()); rc != ReadStatus::Success) return rc;
    if (std::all_of(page.begin(), page.end(), [](std::uint8_t b) { return b == 0; })) return fail(Failure::Empty);
    return ReadStatus::Success;
}

std::unique_ptr<Tunnel> tunnel(Family family, ScsiExecutor exec, bool prove_nvme) {
    std::unique_ptr<Tunnel> t;
    switch (family) {
        case Family::Jmicron:
            t = std::make_unique<Jmicron>(std::move(exec));
            break;
        case Family::Asmedia:
            t = std::make_unique<Asmedia>(std::move(exec));
            break;
        case Family::Realtek:
            t = std::make_unique<Realtek>(std::move(exec));
            break;
    }
    if (t) t->prove_nvme_ = prove_nvme;
    return t;
}

}  // namespace zelvar::platform::root::usb_bridge
