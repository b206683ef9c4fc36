// SPDX-License-Identifier: GPL-3.0-or-later
#include "usb_bridge_gadget/bridge.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace gadget {

namespace {

// Plays the SCSI side of a USB disk bridge: reads and writes go to a backing file, while NVMe
// admin and ATA commands go to callbacks given at construction. command() is the way in; it drops
// old sense data, checks the block's length, picks a handler by opcode and family, then trims the
// reply to what the host asked for. A failing handler leaves sense data in sense_, which a later
// REQUEST SENSE collects. The JMicron tunnel spreads one NVMe command over several blocks, so its
// command and result are kept between calls. There is no locking here, so calls must come one at a
// time.
constexpr std::uint32_t kNvmeSignature = 0x454D564E;   // "NVME", little-endian
constexpr std::uint32_t kWrongSignature = 0x454D5645;  // what the signature fault answers with
constexpr std::uint8_t kIdentify = 0x06;
constexpr std::uint8_t kGetLogPage = 0x02;
constexpr std::size_t kBlock = 512;
constexpr std::size_t kRealtekMost = 512;

// Does no bounds check and holds 32 bits, so the caller must have checked the block's length and
// width must be at most 4. Bytes 01 20 with width 2 give 0x0120.
std::uint32_t be(std::span<const std::uint8_t> p, std::size_t at, std::size_t width) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < width; ++i) v = v << 8 | p[at + i];
    return v;
}
std::uint32_t le32(std::span<const std::uint8_t> p, std::size_t at) {
    // The top byte is cast before its shift because a byte promotes to signed int, where 0x80 or
    // more shifted by 24 does not fit.
    return p[at] | p[at + 1] << 8 | p[at + 2] << 16 | static_cast<std::uint32_t>(p[at + 3]) << 24;
}
// The buffer must already be large enough. Bits of v above the given width are dropped: 0x12345
// with width 2 is stored as 23 45.
void put_be(Bytes& p, std::size_t at, std::uint64_t v, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) p[at + i] = static_cast<std::uint8_t>(v >> (8 * (width - 1 - i)));
}
void put_le32(Bytes& p, std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) p[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
// A SCSI text field: left-aligned, padded with spaces.
void put_text(Bytes& p, std::size_t at, std::size_t width, const std::string& text) {
    // Text longer than the field is cut, and no terminating zero is written.
    for (std::size_t i = 0; i < width; ++i) p[at + i] = i < text.size() ? static_cast<std::uint8_t>(text[i]) : ' ';
}

constexpr std::uint8_t kAtaIdentify = 0xEC;

// IDENTIFY DEVICE data of a drive without the SMART feature set: words 82 and 85 bit 0 clear, and
// the checksum of word 255 made again where the data carries one.
void without_smart(Bytes& identify) {
    // The code below touches bytes up to 511, so data cut short by the transfer is left as it is.
    if (identify.size() < kBlock) return;
    // Words are little-endian, so bit 0 of word 82 is in byte 2 * 82 = 164, and that of word 85 in
    // byte 170.
    identify[164] &= 0xFE;
    identify[170] &= 0xFE;
    // 0xA5 in the low byte of word 255 marks a valid checksum in the high byte. Without the mark
    // there is nothing to keep in step.
    if (identify[510] != 0xA5) return;
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < kBlock - 1; ++i) sum = static_cast<std::uint8_t>(sum + identify[i]);
    // All 512 bytes must add up to 0 modulo 256: if the first 511 add up to 0x30, the last becomes
    // 0xD0.
    identify[511] = static_cast<std::uint8_t>(-sum);
}

// Opcode 0xA1 is also ATA PASS-THROUGH(12), so the second byte tells the two apart. The size check
// comes first because name_of() calls this on blocks of unchecked length.
bool jmicron_phase(std::span<const std::uint8_t> cdb) {
    return cdb.size() >= 6 && cdb[0] == 0xA1 && (cdb[1] == 0x80 || cdb[1] == 0x82 || cdb[1] == 0x83 || cdb[1] == 0x8F);
}

// The length of a command block by its opcode's group; the vendor commands here are 16 bytes.
std::size_t block_length(std::uint8_t opcode) {
    // 0x12 needs 6 bytes, 0x28 needs 10, 0x9E needs 16 and 0xA1 needs 12. Opcodes 0x60 to 0x7F and
    // those from 0xC0 up fall through to 16.
    if (opcode < 0x20) return 6;
    if (opcode < 0x60) return 10;
    if (opcode >= 0x80 && opcode < 0xA0) return 16;
    if (opcode >= 0xA0 && opcode < 0xC0) return 12;
    return 16;
}

// The namespace a bridge that takes none from the host uses.
std::uint32_t own_nsid(std::uint8_t opcode, std::uint32_t cdw10, std::uint32_t nsid) {
    // Log pages are asked for with the broadcast namespace. Identify names the configured
    // namespace only when the low byte of cdw10 is 0, which selects namespace data; a value of 1,
    // the controller, gets namespace 0.
    if (opcode == kGetLogPage) return 0xFFFFFFFF;
    return opcode == kIdentify && (cdw10 & 0xFF) == 0 ? nsid : 0;
}

}  // namespace

// Matching is exact and case-sensitive. "none" is a real family, distinct from the empty result
// for an unknown word.
std::optional<Family> family_named(std::string_view text) {
    if (text == "none") return Family::None;
    if (text == "jmicron") return Family::Jmicron;
    if (text == "asmedia") return Family::Asmedia;
    if (text == "realtek") return Family::Realtek;
    if (text == "sata") return Family::Sata;
    return std::nullopt;
}

std::optional<Fault> fault_named(std::string_view text) {
    if (text == "none") return Fault::None;
    if (text == "signature") return Fault::Signature;
    if (text == "short") return Fault::Short;
    if (text == "illegal") return Fault::Illegal;
    if (text == "zero") return Fault::Zero;
    if (text == "removable") return Fault::Removable;
    if (text == "no-smart") return Fault::NoSmart;
    return std::nullopt;
}

Bridge::Bridge(Options options, int disk, NvmeAdmin nvme, AtaPassThrough ata)
    : o_(std::move(options)), disk_(disk), nvme_(std::move(nvme)), ata_(std::move(ata)) {
    struct stat st {};
    // The size is taken once, so later growth of the file is not seen. A partial last block is
    // dropped (1300 bytes make 2 blocks), and a failed fstat leaves 0 blocks, which puts every
    // non-empty read or write out of range.
    blocks_ = ::fstat(disk_, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) / kBlock : 0;
}

// Serves the log and runs before command() has checked the block, so bytes after the first are
// read only behind a size check.
std::string Bridge::name_of(std::span<const std::uint8_t> cdb) {
    if (cdb.empty()) return "EMPTY";
    char buf[48];
    switch (cdb[0]) {
        case 0x00:
            return "TEST UNIT READY";
        case 0x03:
            return "REQUEST SENSE";
        case 0x12:
            if (cdb.size() > 2 && (cdb[1] & 1)) {
                std::snprintf(buf, sizeof buf, "INQUIRY VPD %02x", cdb[2]);
                return buf;
            }
            return "INQUIRY";
        case 0x1A:
            return "MODE SENSE(6)";
        case 0x5A:
            return "MODE SENSE(10)";
        case 0x25:
            return "READ CAPACITY(10)";
        case 0x9E:
            return cdb.size() > 1 && (cdb[1] & 0x1F) == 0x10 ? "READ CAPACITY(16)" : "SERVICE ACTION IN(16)";
        case 0x28:
            return "READ(10)";
        case 0x2A:
            return "WRITE(10)";
        case 0x85:
            return "ATA PASS-THROUGH(16)";
        case 0xA1:
            if (jmicron_phase(cdb)) {
                std::snprintf(buf, sizeof buf, "JMICRON NVME phase %u", cdb[1] & 0x0Fu);
                return buf;
            }
            return "ATA PASS-THROUGH(12)";
        case 0xE6:
            return "ASMEDIA NVME";
        case 0xE4:
            return "REALTEK NVME";
        default:
            std::snprintf(buf, sizeof buf, "OPCODE %02x", cdb[0]);
            return buf;
    }
}

std::string Bridge::sense_text() const {
    // The fixed format is read up to byte 13, so anything shorter gives an empty text.
    if (sense_.size() < 14) return {};
    // Response codes 0x70 and 0x71 are the fixed format, 0x72 and 0x73 the descriptor format,
    // which keeps key, ASC and ASCQ in bytes 1 to 3. Sense starting 72 01 00 1D reads "01/00/1d".
    const bool descriptor = (sense_[0] & 0x7F) >= 0x72;
    const std::uint8_t key = descriptor ? sense_[1] & 0x0F : sense_[2] & 0x0F;
    const std::uint8_t asc = descriptor ? sense_[2] : sense_[12];
    const std::uint8_t ascq = descriptor ? sense_[3] : sense_[13];
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02x/%02x/%02x", key, asc, ascq);
    return buf;
}

// Stores fixed-format sense for the next REQUEST SENSE and hands back a failed reply without data,
// so a handler can return the result directly.
Reply Bridge::fail(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq) {
    sense_.assign(18, 0);
    sense_[0] = 0x70;
    sense_[2] = key;
    // Counts the bytes after byte 7: 18 - 8 = 10.
    sense_[7] = 10;
    sense_[12] = asc;
    sense_[13] = ascq;
    Reply r;
    r.good = false;
    return r;
}

// An allocation length smaller than the data cuts the answer without an error; a larger one adds
// no padding.
Reply Bridge::give(Bytes data, std::size_t allocation) {
    if (data.size() > allocation) data.resize(allocation);
    Reply r;
    r.data = std::move(data);
    return r;
}

Reply Bridge::command(std::span<const std::uint8_t> cdb, bool host_in, std::size_t host_length,
                      std::span<const std::uint8_t> out) {
    if (cdb.empty()) return invalid_field();
    // REQUEST SENSE is the exception because it has yet to hand out what the previous command
    // left.
    if (cdb[0] != 0x03) sense_.clear();
    // The handlers index fixed offsets without checks of their own and rely on this one.
    if (cdb.size() < block_length(cdb[0])) return invalid_field();  // sense lasts until the next command
    const bool vendor = jmicron_phase(cdb) || cdb[0] == 0xE6 || cdb[0] == 0xE4;
    Reply r;
    // This fault refuses the tunnel opcodes even for the matching family, while ordinary SCSI
    // commands go on working.
    if (vendor && o_.fault == Fault::Illegal) {
        r = illegal_opcode();
    } else {
        switch (cdb[0]) {
            case 0x00:
                break;  // TEST UNIT READY: always ready
            case 0x03:
                r = request_sense(cdb);
                break;
            case 0x12:
                r = inquiry(cdb);
                break;
            case 0x1A:
                r = mode_sense(false, cdb);
                break;
            case 0x5A:
                r = mode_sense(true, cdb);
                break;
            case 0x25:
                r = read_capacity(false, cdb);
                break;
            case 0x9E:
                r = (cdb[1] & 0x1F) == 0x10 ? read_capacity(true, cdb) : illegal_opcode();
                break;
            case 0x28:
                r = read_write(false, cdb, out);
                break;
            case 0x2A:
                r = read_write(true, cdb, out);
                break;
            case 0xA1:
                // The phase bytes count only for the JMicron family. A SATA bridge passes on any
                // 0xA1 block, whatever its second byte.
                if (o_.family == Family::Jmicron && jmicron_phase(cdb))
                    r = jmicron(cdb, host_length, out);
                else if (o_.family == Family::Sata)
                    r = pass_through(cdb, host_in, host_length, out);
                else
                    r = illegal_opcode();
                break;
            case 0x85:
                r = o_.family == Family::Sata ? pass_through(cdb, host_in, host_length, out) : illegal_opcode();
                break;
            case 0xE6:
                r = o_.family == Family::Asmedia ? asmedia(cdb, host_length) : illegal_opcode();
                break;
            case 0xE4:
                r = o_.family == Family::Realtek ? realtek(cdb) : illegal_opcode();
                break;
            default:
                r = illegal_opcode();
        }
    }
    // Handlers need not look at the direction: data made for a host that is not reading is dropped
    // here, and the next step caps the rest, so r.data never exceeds host_length.
    if (!host_in) r.data.clear();
    if (r.data.size() > host_length) r.data.resize(host_length);
    return r;
}

Reply Bridge::inquiry(std::span<const std::uint8_t> cdb) {
    const std::size_t allocation = be(cdb, 3, 2);
    if (!(cdb[1] & 1)) {
        // A page code means something only with the EVPD bit set.
        if (cdb[2] != 0) return invalid_field();
        Bytes d(36, 0);
        d[2] = 0x06;  // SPC-4
        d[3] = 0x02;  // response data format 2
        // Counts what follows byte 4: 36 - 5 = 31.
        d[4] = 31;    // additional length
        // A removable medium (RMB), which udev's ATA probe leaves alone.
        if (o_.fault == Fault::Removable) d[1] = 0x80;
        put_text(d, 8, 8, o_.vendor);
        put_text(d, 16, 16, o_.product);
        put_text(d, 32, 4, o_.revision);
        return give(std::move(d), allocation);
    }
    switch (cdb[2]) {
        case 0x00:
            // The page length 3 and the list 00, 80, 83 must match the cases of this switch when a
            // page is added.
            return give({0x00, 0x00, 0x00, 0x03, 0x00, 0x80, 0x83}, allocation);
        case 0x80: {
            Bytes d(4 + o_.serial.size(), 0);
            d[1] = 0x80;
            put_be(d, 2, o_.serial.size(), 2);
            put_text(d, 4, o_.serial.size(), o_.serial);
            return give(std::move(d), allocation);
        }
        case 0x83: {
            // One designator: T10 vendor ID based, ASCII, for the logical unit.
            const std::size_t id = 8 + o_.serial.size();
            // Page header, designator header, then the designator. A 12-character serial gives id
            // = 8 + 12 = 20, 28 bytes in all and a page length of 24.
            Bytes d(4 + 4 + id, 0);
            d[1] = 0x83;
            put_be(d, 2, 4 + id, 2);
            d[4] = 0x02;
            d[5] = 0x01;
            d[7] = static_cast<std::uint8_t>(id);
            put_text(d, 8, 8, o_.vendor);
            put_text(d, 16, o_.serial.size(), o_.serial);
            return give(std::move(d), allocation);
        }
        default:
            return invalid_field();
    }
}

Reply Bridge::read_capacity(bool sixteen, std::span<const std::uint8_t> cdb) {
    // The command reports the last block's address, not the count. An empty disk therefore reports
    // 0, the same as a disk of one block.
    const std::uint64_t last = blocks_ ? blocks_ - 1 : 0;
    if (!sixteen) {
        Bytes d(8, 0);
        // A last address that does not fit is given as 0xFFFFFFFF, which tells the host to ask
        // with READ CAPACITY(16).
        put_be(d, 0, std::min<std::uint64_t>(last, 0xFFFFFFFF), 4);
        put_be(d, 4, kBlock, 4);
        return give(std::move(d), 8);
    }
    Bytes d(32, 0);
    put_be(d, 0, last, 8);
    put_be(d, 8, kBlock, 4);
    return give(std::move(d), be(cdb, 10, 4));
}

// A header alone: no block descriptors, no pages; not write-protected.
Reply Bridge::mode_sense(bool ten, std::span<const std::uint8_t> cdb) {
    // The length field does not count itself: 8 - 2 = 6 here, and 4 - 1 = 3 in the short form
    // below.
    if (ten) return give({0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, be(cdb, 7, 2));
    return give({0x03, 0x00, 0x00, 0x00}, cdb[4]);
}

Reply Bridge::request_sense(std::span<const std::uint8_t> cdb) {
    Bytes d = sense_;
    // With nothing pending the answer is a valid block with key 0, NO SENSE.
    if (d.empty()) {
        d.assign(18, 0);
        d[0] = 0x70;
        d[7] = 10;
    }
    // Sense is handed out once, even when the allocation length cuts it; a second request gets NO
    // SENSE.
    sense_.clear();
    return give(std::move(d), cdb[4]);
}

Reply Bridge::read_write(bool write, std::span<const std::uint8_t> cdb, std::span<const std::uint8_t> out) {
    const std::uint64_t lba = be(cdb, 2, 4);
    const std::size_t count = be(cdb, 7, 2);
    // The sum is made in 64 bits, so it cannot wrap. With 100 blocks, address 92 and count 8 pass,
    // 93 and 8 fail. A count of 0 moves nothing and succeeds.
    if (lba + count > blocks_) return fail(0x05, 0x21);  // LOGICAL BLOCK ADDRESS OUT OF RANGE
    const std::size_t bytes = count * kBlock;
    const auto offset = static_cast<off_t>(lba * kBlock);
    if (write) {
        // Too little data from the host is refused before the file is touched.
        if (out.size() < bytes) return invalid_field();
        if (::pwrite(disk_, out.data(), bytes, offset) != static_cast<ssize_t>(bytes)) return fail(0x03, 0x0C);
        Reply r;
        // bulk_loop() subtracts this from the host's length to report the residue.
        r.used = bytes;
        return r;
    }
    Bytes d(bytes, 0);
    // A short read counts as a medium error too, for example when the file has shrunk since the
    // constructor measured it.
    if (::pread(disk_, d.data(), bytes, offset) != static_cast<ssize_t>(bytes)) return fail(0x03, 0x11);
    return give(std::move(d), bytes);
}

Reply Bridge::nvme_in(const NvmeCommand& c, std::size_t length) {
    Bytes data(length, 0);
    const NvmeResult r = nvme_(c, data);
    // The ASMedia and Realtek paths have no reply block for an NVMe status, so a refused command
    // and a failed call look the same to the host.
    if (r.error || r.status) return fail(0x04, 0x44);  // HARDWARE ERROR, INTERNAL TARGET FAILURE
    // Half the data still goes out as a good reply: 4096 bytes become 2048.
    if (o_.fault == Fault::Short) data.resize(length / 2);
    if (o_.fault == Fault::Zero) std::fill(data.begin(), data.end(), 0);
    return give(std::move(data), length);
}

// One NVMe command takes three steps: 0x80 stores it, 0x82 or 0x83 runs it, and 0x8F reports the
// completion and forgets the command.
Reply Bridge::jmicron(std::span<const std::uint8_t> cdb, std::size_t host_length, std::span<const std::uint8_t> out) {
    const std::size_t length = be(cdb, 3, 3);
    switch (cdb[1]) {
        case 0x80: {  // the NVMe command, out
            // The size of out is tested before le32() reads from it.
            if (length != kBlock || out.size() < kBlock || le32(out, 0) != kNvmeSignature) return invalid_field();
            NvmeCommand c;
            c.opcode = static_cast<std::uint8_t>(le32(out, 8));
            c.nsid = le32(out, 12);
            // The NVMe command starts at byte 8 of the block, so its dwords 10 to 15 lie at 8 + 40
            // = 48 and on.
            for (std::size_t i = 0; i < 6; ++i) c.cdw[i] = le32(out, 48 + 4 * i);
            jm_command_ = c;
            // Clears the previous result, so a reply asked for before this command has run does
            // not show the old one.
            jm_result_ = {};
            Reply r;
            r.used = kBlock;
            return r;
        }
        case 0x82: {  // its data, in
            if (!jm_command_ || length > host_length) return invalid_field();
            Bytes data(length, 0);
            jm_result_ = nvme_(*jm_command_, data);
            // Only a failed call ends here. An NVMe error status lets this step succeed and waits
            // in jm_result_ for the 0x8F reply.
            if (jm_result_.error) return fail(0x04, 0x44);
            if (o_.fault == Fault::Short) data.resize(length / 2);
            if (o_.fault == Fault::Zero) std::fill(data.begin(), data.end(), 0);
            return give(std::move(data), length);
        }
        case 0x83: {  // a command without data, run
            if (!jm_command_ || length != 0 || host_length != 0) return invalid_field();
            jm_result_ = nvme_(*jm_command_, {});
            if (jm_result_.error) return fail(0x04, 0x44);
            return {};
        }
        default: {  // 0x8F, the reply, in
            if (length != kBlock) return invalid_field();
            Bytes reply(kBlock, 0);
            put_le32(reply, 0, o_.fault == Fault::Signature ? kWrongSignature : kNvmeSignature);
            put_le32(reply, 8, jm_result_.dw0);
            // The completion starts at byte 8, so its dword 3 is at 20. The status sits above the
            // phase bit, from bit 17: status 0x0002 is stored as 0x00040000.
            put_le32(reply, 20, static_cast<std::uint32_t>(jm_result_.status) << 17);
            jm_command_.reset();
            return give(std::move(reply), kBlock);
        }
    }
}

Reply Bridge::asmedia(std::span<const std::uint8_t> cdb, std::size_t host_length) {
    NvmeCommand c;
    c.opcode = cdb[1];
    // Byte 7 lands in bits 16 to 23, the dword count of a log page less one. Bytes 02 and 7F give
    // 0x007F0002: log page 2, 128 dwords, 512 bytes.
    c.cdw[0] = cdb[3] | static_cast<std::uint32_t>(cdb[7]) << 16;
    c.nsid = own_nsid(c.opcode, c.cdw[0], o_.nsid);
    return nvme_in(c, host_length);
}

Reply Bridge::realtek(std::span<const std::uint8_t> cdb) {
    const std::size_t length = cdb[1] | cdb[2] << 8;
    // Above the limit the drive is not asked, yet the reply is good: a request for 4096 bytes
    // after a 512-byte answer gets those old 512 bytes and 3584 zeros.
    if (length > kRealtekMost) {
        Bytes stale = stale_;
        stale.resize(length, 0);
        return give(std::move(stale), length);
    }
    NvmeCommand c;
    c.opcode = cdb[3];
    c.cdw[0] = cdb[4];
    // The dword count is sent less one: 512 bytes give 512 / 4 - 1 = 127. Below 4 bytes the
    // subtraction would wrap, hence the check.
    if (c.opcode == kGetLogPage && length >= 4) c.cdw[0] |= static_cast<std::uint32_t>(length / 4 - 1) << 16;
    c.nsid = own_nsid(c.opcode, c.cdw[0], o_.nsid);
    Reply r = nvme_in(c, length);
    // Kept as the host saw it, after any fault was applied; a failed command leaves the earlier
    // data in place.
    if (r.good) stale_ = r.data;
    return r;
}

Reply Bridge::pass_through(std::span<const std::uint8_t> cdb, bool host_in, std::size_t host_length,
                           std::span<const std::uint8_t> out) {
    // A PIO data-in command that asks for the registers back (CK_COND) is sent on without asking:
    // the kernel's SAT layer answers such a command to QEMU's AHCI disk with its data but ABORTED
    // COMMAND, where a bridge's own SAT layer answers with the data and the registers. They are
    // made here, as a bridge that saw the command succeed reports them.
    const bool twelve = cdb[0] == 0xA1;
    // The protocol is in bits 1 to 4 of byte 1: 0x08 shifted right by one is 4, PIO data-in.
    const bool pio_in = ((cdb[1] >> 1) & 0x0F) == 4 && host_in;
    const bool registers_asked = cdb[2] & 0x20;
    // Works on a copy because the caller's block is read-only and its registers are read again
    // below.
    Bytes command(cdb.begin(), cdb.end());
    if (pio_in && registers_asked) command[2] &= static_cast<std::uint8_t>(~0x20);
    Bytes buffer = host_in ? Bytes(host_length, 0) : Bytes(out.begin(), out.end());
    const PassThroughResult p = ata_(command, host_in, buffer);
    if (p.error) return fail(0x04, 0x44);
    Reply r;
    if (host_in) {
        // Passes on only what the disk delivered, never more than the buffer holds.
        buffer.resize(std::min(p.transferred, buffer.size()));
        const std::uint8_t ata_command = twelve ? cdb[9] : cdb[14];
        // Only a successful IDENTIFY is edited; other data passes unchanged.
        if (o_.fault == Fault::NoSmart && ata_command == kAtaIdentify && p.status == 0) without_smart(buffer);
        r.data = std::move(buffer);
    } else {
        r.used = p.transferred;
    }
    if (p.status != 0) {
        sense_ = p.sense;  // the disk's own sense, with its ATA registers, for the REQUEST SENSE to come
        r.good = false;
    } else if (pio_in && registers_asked) {
        // RECOVERED ERROR, ATA PASS-THROUGH INFORMATION AVAILABLE, and the ATA Status Return
        // descriptor: no error, DRDY and DSC, the count, LBA and device the command was given.
        const std::uint8_t count = twelve ? cdb[4] : cdb[6];
        // The 16-byte form holds two bytes for each LBA part; the low ones are at 8, 10 and 12.
        const std::uint8_t lba_low = twelve ? cdb[5] : cdb[8];
        const std::uint8_t lba_mid = twelve ? cdb[6] : cdb[10];
        const std::uint8_t lba_high = twelve ? cdb[7] : cdb[12];
        const std::uint8_t device = twelve ? cdb[8] : cdb[13];
        // The last byte is the length of what follows, the 14-byte descriptor, so the sense is 22
        // bytes long.
        const Bytes header{0x72, 0x01, 0x00, 0x1D, 0, 0, 0, 14};
        const Bytes descriptor{0x09, 0x0C, 0, 0, 0, count, 0, lba_low, 0, lba_mid, 0, lba_high, device, 0x50};
        sense_ = header;
        sense_.insert(sense_.end(), descriptor.begin(), descriptor.end());
        // The command counts as failed though its data is valid, because that is what makes the
        // host fetch the registers with REQUEST SENSE.
        r.good = false;
    }
    return r;
}

}  // namespace gadget
