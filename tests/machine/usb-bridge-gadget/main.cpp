// SPDX-License-Identifier: GPL-3.0-or-later
// usb-bridge-gadget: a USB disk behind a bridge, for the machine test. It runs in the guest as the
// userspace half of a FunctionFS function of a configfs gadget (setup-gadget.sh makes the gadget,
// with the bridge's USB IDs, on dummy_hcd), speaks USB Mass Storage Bulk-Only Transport on the
// function's endpoints and answers each command block as bridge.hpp describes, the NVMe drive's
// self-test as self_test.hpp does. It logs every class request and every command block it
// receives, one line each, to the log file.
//
//     usb-bridge-gadget --ffs <functionfs mount> --disk <backing file> --log <file>
//                       --family none|jmicron|asmedia|realtek|sata
//                       [--fault signature|short|illegal|zero|removable|no-smart]
//                       [--nvme /dev/nvmeN] [--nsid N] [--ata /dev/sdX]
//                       [--vendor TEXT] [--product TEXT] [--serial TEXT]
//
// The endpoints are ready when <functionfs mount>/ep1 and ep2 exist; it then waits for the host
// and runs until it is stopped.
#include <endian.h>
#include <fcntl.h>
#include <linux/nvme_ioctl.h>
#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>
#include <pthread.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "usb_bridge_gadget/bridge.hpp"
#include "usb_bridge_gadget/self_test_stand_in.hpp"

namespace {

using gadget::Bytes;

// Carries SCSI command blocks between a USB host and a gadget::Bridge. main() reads the options,
// opens the log and the devices, announces the function on ep0 and only then opens the two bulk
// endpoints. A second thread runs bulk_loop(), which takes a command wrapper, moves the data and
// sends the status, while the main thread answers events and class requests in control_loop(). The
// threads share the log, under a lock, and the handle through which the control side sends
// SIGUSR1. That signal breaks a blocked transfer, which throws Broken and brings the bulk thread
// back to waiting for a command.
constexpr std::uint32_t kCbwSignature = 0x43425355;  // "USBC"
constexpr std::uint32_t kCswSignature = 0x53425355;  // "USBS"
constexpr std::size_t kCbwSize = 31;
// Splitting on a packet boundary keeps a middle chunk from ending in a short packet, which the
// host would take for the end of the data: 65536 is 128 packets of 512 or 1024 of 64.
constexpr std::size_t kChunk = 64 * 1024;       // a multiple of every bulk packet size
// The length in a wrapper comes from the host and sizes a buffer, so it is bounded before
// receive_out() allocates.
constexpr std::uint32_t kMostData = 16u << 20;  // far above what the kernel sends in one command
constexpr std::uint8_t kGetMaxLun = 0xFE;
constexpr std::uint8_t kMassStorageReset = 0xFF;

// ------------------------------------------------------------------ the log

std::FILE* g_log = nullptr;
// Both threads write lines; the lock keeps a line and its newline together.
std::mutex g_log_lock;

// The attribute lets the compiler check the arguments against the format.
void log_line(const char* format, ...) __attribute__((format(printf, 1, 2)));
void log_line(const char* format, ...) {
    const std::lock_guard lock(g_log_lock);
    std::va_list args;
    va_start(args, format);
    std::vfprintf(g_log, format, args);
    va_end(args);
    std::fputc('\n', g_log);
    // Flushed line by line, so that the log is complete up to the moment the process is stopped.
    std::fflush(g_log);
}

std::string hex(std::span<const std::uint8_t> b) {
    std::string s;
    // Room for a space, two digits and the terminating zero.
    char buf[4];
    for (std::size_t i = 0; i < b.size(); ++i) {
        std::snprintf(buf, sizeof buf, i ? " %02x" : "%02x", b[i]);
        s += buf;
    }
    return s;
}

// Ends the whole process from either thread. It must not be called with g_log_lock held, since
// log_line() takes that lock.
[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "usb-bridge-gadget: %s\n", why.c_str());
    if (g_log) log_line("stopped: %s", why.c_str());
    std::exit(1);
}

// ------------------------------------------------------------------ the function's descriptors

// One interface, USB Mass Storage class, SCSI transparent command set, Bulk-Only Transport, with a
// bulk endpoint in (ep1) and out (ep2), at full and high speed.
struct __attribute__((packed)) Interface {
    usb_interface_descriptor intf;
    // The no_audio form is the 7-byte endpoint descriptor; the plain kernel struct has two more
    // bytes, which would shift what follows.
    usb_endpoint_descriptor_no_audio in;
    usb_endpoint_descriptor_no_audio out;
};

// Written to ep0 byte for byte, so it is packed, and its order is the one FunctionFS expects:
// header, a count for each speed named in the flags, then the descriptors in the same order.
struct __attribute__((packed)) Descriptors {
    usb_functionfs_descs_head_v2 header;
    std::uint32_t fs_count;
    std::uint32_t hs_count;
    Interface fs;
    Interface hs;
};

Interface interface_at(std::uint16_t packet) {
    Interface d{};
    d.intf.bLength = sizeof d.intf;
    d.intf.bDescriptorType = USB_DT_INTERFACE;
    d.intf.bNumEndpoints = 2;
    d.intf.bInterfaceClass = USB_CLASS_MASS_STORAGE;
    d.intf.bInterfaceSubClass = 0x06;  // SCSI transparent command set
    d.intf.bInterfaceProtocol = 0x50;  // Bulk-Only Transport
    // Refers to the first string in Strings.
    d.intf.iInterface = 1;
    d.in.bLength = d.out.bLength = sizeof d.in;
    d.in.bDescriptorType = d.out.bDescriptorType = USB_DT_ENDPOINT;
    // With these addresses the in endpoint appears as ep1 and the out endpoint as ep2, the names
    // main() opens.
    d.in.bEndpointAddress = 1 | USB_DIR_IN;
    d.out.bEndpointAddress = 2 | USB_DIR_OUT;
    d.in.bmAttributes = d.out.bmAttributes = USB_ENDPOINT_XFER_BULK;
    d.in.wMaxPacketSize = d.out.wMaxPacketSize = htole16(packet);
    return d;
}

constexpr char kInterfaceName[] = "Mass Storage";

struct __attribute__((packed)) Strings {
    usb_functionfs_strings_head header;
    std::uint16_t language;
    // The array size includes the terminating zero, which FunctionFS needs at the end of a string.
    char name[sizeof kInterfaceName];
};

// The whole block must go in one write; a partial write ends the program just as an error does.
void write_all(int fd, const void* data, std::size_t size, const char* what) {
    const ssize_t n = ::write(fd, data, size);
    if (n != static_cast<ssize_t>(size)) die(std::string("writing the ") + what + ": " + std::strerror(errno));
}

// FunctionFS takes the descriptors first and the strings second, and makes the endpoint files
// after both.
void announce(int ep0) {
    Descriptors d{};
    d.header.magic = htole32(FUNCTIONFS_DESCRIPTORS_MAGIC_V2);
    d.header.length = htole32(sizeof d);
    d.header.flags = htole32(FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC);
    // One interface and two endpoints make three descriptors for each speed.
    d.fs_count = d.hs_count = htole32(3);
    // Bulk packets are at most 64 bytes at full speed and exactly 512 at high speed.
    d.fs = interface_at(64);
    d.hs = interface_at(512);
    write_all(ep0, &d, sizeof d, "descriptors");
    Strings s{};
    s.header.magic = htole32(FUNCTIONFS_STRINGS_MAGIC);
    s.header.length = htole32(sizeof s);
    s.header.str_count = htole32(1);
    s.header.lang_count = htole32(1);
    // The language code for US English.
    s.language = htole16(0x0409);
    std::memcpy(s.name, kInterfaceName, sizeof kInterfaceName);
    write_all(ep0, &s, sizeof s, "strings");
}

// ------------------------------------------------------------------ Bulk-Only Transport

int g_in = -1, g_out = -1;
pthread_t g_bulk_thread;
// Set after g_bulk_thread holds a real handle, so interrupt_bulk() does not signal an unset one.
std::atomic<bool> g_bulk_started{false};

// Breaks a transfer the bulk thread waits in, after a reset or when the host goes.
void interrupt_bulk() {
    // Aimed at one thread, because a signal sent to the process could be delivered to the control
    // thread and leave the transfer blocked.
    if (g_bulk_started) pthread_kill(g_bulk_thread, SIGUSR1);
}

struct Broken {};  // a transfer the host abandoned: back to waiting for the next command

// An interrupted call is not retried: EINTR is how interrupt_bulk() abandons a transfer. The count
// returned can be smaller than size, so callers with more to move must go on from there.
std::size_t transfer(int fd, std::uint8_t* data, std::size_t size, bool in) {
    const ssize_t n = in ? ::write(fd, data, size) : ::read(fd, data, size);
    if (n < 0) {
        log_line("transfer %s: %s", in ? "in" : "out", std::strerror(errno));
        throw Broken{};
    }
    return static_cast<std::size_t>(n);
}

// The packet size the host and this function agreed on for bulk in.
std::size_t packet_size() {
    usb_endpoint_descriptor d{};
    // Asks the kernel for the descriptor of the speed in use, which is known only once the host
    // has connected; the high-speed size stands in when that fails.
    if (::ioctl(g_in, FUNCTIONFS_ENDPOINT_DESC, &d) == 0 && le16toh(d.wMaxPacketSize)) return le16toh(d.wMaxPacketSize);
    return 512;
}

// At 512-byte packets, 512 bytes for a host that asked for 1024 are followed by an empty packet,
// while 36 bytes already end in a short one. No data at all also sends the empty packet.
void send_in(const Bytes& data, std::size_t host_length) {
    // transfer() takes a writable pointer because it serves both directions.
    Bytes copy = data;
    for (std::size_t at = 0; at < copy.size();)
        at += transfer(g_in, copy.data() + at, std::min(kChunk, copy.size() - at), true);
    // Less than the host asked for ends with a short packet, which for a whole number of packets
    // is an empty one.
    if (copy.size() < host_length && copy.size() % packet_size() == 0) transfer(g_in, copy.data(), 0, true);
}

Bytes receive_out(std::size_t length) {
    Bytes data(length, 0);
    std::size_t at = 0;
    while (at < length) {
        const std::size_t n = transfer(g_out, data.data() + at, std::min(kChunk, length - at), false);
        // An empty packet ends the data early.
        if (n == 0) break;
        at += n;
    }
    // Cut to what arrived, so that the bridge judges the real amount and not the promised one.
    data.resize(at);
    return data;
}

void send_csw(std::uint32_t tag, std::uint32_t residue, std::uint8_t status) {
    std::uint8_t csw[13] = {};
    // The tag returns to little-endian exactly as it came, since the host matches the status to
    // its command by it.
    const std::uint32_t words[3] = {htole32(kCswSignature), htole32(tag), htole32(residue)};
    std::memcpy(csw, words, sizeof words);
    csw[12] = status;
    transfer(g_in, csw, sizeof csw, true);
}

// One pass is one command: wrapper in, data either way, status out. The bridge is used by this
// thread alone, which is why it needs no lock.
void bulk_loop(gadget::Bridge& bridge) {
    for (;;) {
        // The try block sits inside the loop, so an abandoned transfer drops the current command
        // without a status and the next pass waits for a new wrapper.
        try {
            // Larger than a wrapper on purpose: a longer packet then shows up as a wrong size in
            // n.
            std::uint8_t cbw[512];
            const std::size_t n = transfer(g_out, cbw, sizeof cbw, false);
            std::uint32_t sig, tag, length;
            // The fields are copied out and converted separately, which avoids unaligned reads and
            // works on either byte order.
            std::memcpy(&sig, cbw, 4);
            std::memcpy(&tag, cbw + 4, 4);
            std::memcpy(&length, cbw + 8, 4);
            sig = le32toh(sig);
            tag = le32toh(tag);
            length = le32toh(length);
            const std::size_t cb_length = cbw[14] & 0x1F;
            // The block length also bounds the span made below: it starts at 15 and has at most 16
            // bytes, which ends at 31.
            if (n != kCbwSize || sig != kCbwSignature || cb_length == 0 || cb_length > 16 || length > kMostData) {
                log_line("invalid CBW of %zu bytes", n);
                // A rejected wrapper gets neither data nor status.
                continue;
            }
            const bool in = cbw[12] & 0x80;
            const std::span<const std::uint8_t> cdb(cbw + 15, cb_length);
            const std::string name = gadget::Bridge::name_of(cdb);
            // The host's data is taken in before the bridge runs, so a command whose data phase
            // breaks is not carried out.
            const Bytes out = !in && length ? receive_out(length) : Bytes{};
            const gadget::Reply r = bridge.command(cdb, in, length, out);
            std::uint32_t residue = 0;
            if (in && length) {
                send_in(r.data, length);
                // The residue is what the host asked for and did not get: 512 asked and 36 sent
                // leave 476. It cannot go below zero because command() cuts the data to length.
                residue = length - static_cast<std::uint32_t>(r.data.size());
            } else if (!in && length) {
                // For data out it is the part the bridge did not use, not the part that failed to
                // arrive.
                residue = length - static_cast<std::uint32_t>(std::min<std::size_t>(r.used, length));
            }
            // Logged before the status goes out, so the line is there by the time the host learns
            // the result. The sense is read now, as the next command clears it.
            log_line("cbw %08x %s %u [%s] %s -> %s residue %u%s%s", tag, in ? "in" : "out", length, hex(cdb).c_str(),
                     name.c_str(), r.good ? "good" : "failed", residue, r.good ? "" : " sense ",
                     r.good ? "" : bridge.sense_text().c_str());
            // Status 1 reports a failed command and leads the host to send REQUEST SENSE.
            send_csw(tag, residue, r.good ? 0 : 1);
        } catch (const Broken&) {
        }
    }
}

// ------------------------------------------------------------------ ep0: events and class requests

void control_loop(int ep0) {
    // There is no way out of this loop except die(), which ends the process.
    for (;;) {
        // One read can return several events; the byte count divided by the size of one tells how
        // many.
        usb_functionfs_event events[4];
        const ssize_t n = ::read(ep0, events, sizeof events);
        if (n < 0) {
            if (errno == EINTR) continue;
            die(std::string("reading ep0: ") + std::strerror(errno));
        }
        for (std::size_t i = 0; i < static_cast<std::size_t>(n) / sizeof events[0]; ++i) {
            const usb_functionfs_event& e = events[i];
            switch (e.type) {
                case FUNCTIONFS_BIND:
                    log_line("event bind");
                    break;
                case FUNCTIONFS_UNBIND:
                    log_line("event unbind");
                    break;
                case FUNCTIONFS_ENABLE:
                    log_line("event enable");
                    break;
                case FUNCTIONFS_DISABLE:
                    log_line("event disable");
                    // The host has dropped the configuration, so a transfer in progress will not
                    // finish by itself.
                    interrupt_bulk();
                    break;
                case FUNCTIONFS_SUSPEND:
                    log_line("event suspend");
                    break;
                case FUNCTIONFS_RESUME:
                    log_line("event resume");
                    break;
                case FUNCTIONFS_SETUP: {
                    // Every branch below ends in one read or write on ep0, which completes the
                    // request or stalls it; a new branch must do the same or the host is left
                    // waiting.
                    const usb_ctrlrequest& s = e.u.setup;
                    const bool class_interface =
                        (s.bRequestType & (USB_TYPE_MASK | USB_RECIP_MASK)) == (USB_TYPE_CLASS | USB_RECIP_INTERFACE);
                    if (class_interface && s.bRequest == kGetMaxLun && (s.bRequestType & USB_DIR_IN)) {
                        log_line("setup get-max-lun");
                        const std::uint8_t lun = 0;  // one logical unit
                        // With a length of 0 there is no data stage, so the request is completed
                        // by an empty read instead.
                        if (le16toh(s.wLength) >= 1)
                            (void)!::write(ep0, &lun, 1);
                        else
                            (void)!::read(ep0, nullptr, 0);
                    } else if (class_interface && s.bRequest == kMassStorageReset && !(s.bRequestType & USB_DIR_IN)) {
                        log_line("setup reset");
                        // Comes before the status stage, so the bulk thread has been signalled by
                        // the time the host sees the reset complete.
                        interrupt_bulk();
                        (void)!::read(ep0, nullptr, 0);  // the status stage
                    } else {
                        log_line("setup %02x %02x stalled", s.bRequestType, s.bRequest);
                        // I/O against the request's direction stalls it.
                        if (s.bRequestType & USB_DIR_IN)
                            (void)!::read(ep0, nullptr, 0);
                        else
                            (void)!::write(ep0, nullptr, 0);
                    }
                    break;
                }
                default:
                    log_line("event %u", e.type);
            }
        }
    }
}

// ------------------------------------------------------------------ the backends

gadget::NvmeAdmin nvme_on(int fd) {
    // The descriptor is captured by value and not closed here, so it must stay open as long as the
    // callback is in use.
    return [fd](const gadget::NvmeCommand& c, std::span<std::uint8_t> data) {
        nvme_admin_cmd cmd{};
        cmd.opcode = c.opcode;
        cmd.nsid = c.nsid;
        cmd.addr = reinterpret_cast<std::uintptr_t>(data.data());
        // The length comes from the span alone; a command without data has an empty one.
        cmd.data_len = static_cast<std::uint32_t>(data.size());
        cmd.cdw10 = c.cdw[0];
        cmd.cdw11 = c.cdw[1];
        cmd.cdw12 = c.cdw[2];
        cmd.cdw13 = c.cdw[3];
        cmd.cdw14 = c.cdw[4];
        cmd.cdw15 = c.cdw[5];
        cmd.timeout_ms = 10000;
        gadget::NvmeResult r;
        int rc;
        // The bulk thread's signal can arrive during this call too; here the command is issued
        // again, unlike in transfer().
        do rc = ::ioctl(fd, NVME_IOCTL_ADMIN_CMD, &cmd);
        while (rc < 0 && errno == EINTR);
        // The ioctl has three outcomes: negative means the call itself failed and errno says why,
        // 0 is success, and a positive value is the drive's NVMe status.
        if (rc < 0)
            r.error = errno;
        else
            r.status = static_cast<std::uint16_t>(rc);
        r.dw0 = cmd.result;
        log_line("nvme %02x nsid %08x cdw10 %08x len %zu -> %s status %04x", c.opcode, c.nsid, c.cdw[0], data.size(),
                 r.error ? std::strerror(r.error) : "answered", r.status);
        return r;
    };
}

gadget::AtaPassThrough ata_on(int fd) {
    return [fd](std::span<const std::uint8_t> cdb, bool in, std::span<std::uint8_t> data) {
        // A writable copy, as cmdp is not a pointer to const; the copy is capped at the array's
        // size.
        std::uint8_t command[16] = {};
        std::memcpy(command, cdb.data(), std::min<std::size_t>(cdb.size(), sizeof command));
        std::uint8_t sense[96] = {};
        sg_io_hdr_t h{};
        h.interface_id = 'S';
        // Empty data means no transfer, whatever direction the host named.
        h.dxfer_direction = data.empty() ? SG_DXFER_NONE : in ? SG_DXFER_FROM_DEV : SG_DXFER_TO_DEV;
        h.cmd_len = static_cast<unsigned char>(cdb.size());
        h.cmdp = command;
        h.mx_sb_len = sizeof sense;
        h.sbp = sense;
        h.dxfer_len = static_cast<unsigned>(data.size());
        h.dxferp = data.empty() ? nullptr : data.data();
        h.timeout = 20000;
        gadget::PassThroughResult r;
        int rc;
        do rc = ::ioctl(fd, SG_IO, &h);
        while (rc < 0 && errno == EINTR);
        if (rc < 0) {
            r.error = errno;
            return r;
        }
        // Driver status 0x08 only says that sense data is present, so it is masked out; the disk's
        // own status reports that case below. Anything else means the command did not get through
        // properly.
        if (h.host_status != 0 || (h.driver_status & ~0x08u) != 0) {
            r.error = EIO;
            return r;
        }
        r.status = h.status;
        // resid is the part not transferred: 4096 asked with a resid of 512 gives 3584. A negative
        // value is taken as 0, so the result stays within the buffer.
        r.transferred = data.size() - static_cast<std::size_t>(std::max(h.resid, 0));
        // Keeps just the bytes the kernel wrote, which is none when there was no sense.
        r.sense.assign(sense, sense + h.sb_len_wr);
        return r;
    };
}

int open_or_die(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) die("opening " + path + ": " + std::strerror(errno));
    return fd;
}

}  // namespace

int main(int argc, char** argv) {
    std::string ffs, disk, log, nvme, ata;
    gadget::Options o;
    // A separate flag, because the value in o.family cannot tell a given "none" from a missing
    // option.
    bool have_family = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Every option takes a value, so a last argument standing alone is an error even if its
        // name is known.
        if (i + 1 >= argc) die("“" + a + "” needs a value");
        const std::string v = argv[++i];
        if (a == "--ffs")
            ffs = v;
        else if (a == "--disk")
            disk = v;
        else if (a == "--log")
            log = v;
        else if (a == "--nvme")
            nvme = v;
        else if (a == "--ata")
            ata = v;
        else if (a == "--nsid")
            o.nsid = static_cast<std::uint32_t>(std::stoul(v));
        else if (a == "--vendor")
            o.vendor = v;
        else if (a == "--product")
            o.product = v;
        else if (a == "--serial")
            o.serial = v;
        else if (a == "--family") {
            const auto f = gadget::family_named(v);
            if (!f) die("no family “" + v + "”");
            o.family = *f;
            have_family = true;
        } else if (a == "--fault") {
            const auto f = gadget::fault_named(v);
            if (!f) die("no fault “" + v + "”");
            o.fault = *f;
        } else {
            die("unknown option “" + a + "”");
        }
    }
    if (ffs.empty() || disk.empty() || log.empty() || !have_family) die("--ffs, --disk, --log and --family are needed");
    const bool tunnels = o.family == gadget::Family::Jmicron || o.family == gadget::Family::Asmedia ||
                         o.family == gadget::Family::Realtek;
    // Checked before anything is opened: the bridge calls the NVMe callback for these three
    // families, and the ATA one for SATA.
    if (tunnels && nvme.empty()) die("this family needs --nvme");
    if (o.family == gadget::Family::Sata && ata.empty()) die("a SATA bridge needs --ata");

    // Appends, so the lines of earlier runs stay. log_line() writes to g_log without testing it,
    // so this must come before the first line is logged.
    g_log = std::fopen(log.c_str(), "a");
    if (!g_log) die("opening " + log + ": " + std::strerror(errno));
    std::string args;
    for (int i = 1; i < argc; ++i) args += std::string(i > 1 ? " " : "") + argv[i];
    log_line("start %s", args.c_str());

    // A signal that only breaks a blocked transfer.
    struct sigaction sa {};
    // The handler does nothing, but without it SIGUSR1 would end the process. The flags stay zero,
    // without SA_RESTART, so a blocked read or write returns EINTR and is not resumed.
    sa.sa_handler = [](int) {};
    ::sigaction(SIGUSR1, &sa, nullptr);

    const int disk_fd = open_or_die(disk, O_RDWR);
    // -1 marks a device that was not given; its callback then stays empty, and the option checks
    // above keep such a family from reaching it.
    const int nvme_fd = nvme.empty() ? -1 : open_or_die(nvme, O_RDONLY);
    const int ata_fd = ata.empty() ? -1 : open_or_die(ata, O_RDWR | O_NONBLOCK);
    // The drive behind every NVMe tunnel runs self-tests: the gadget answers them itself.
    gadget::NvmeAdmin nvme_admin;
    if (nvme_fd >= 0)
        nvme_admin = gadget::answering_self_test(nvme_on(nvme_fd),
                                                 [](const std::string& line) { log_line("%s", line.c_str()); });
    gadget::Bridge bridge(o, disk_fd, nvme_admin, ata_fd >= 0 ? ata_on(ata_fd) : gadget::AtaPassThrough{});

    const int ep0 = open_or_die(ffs + "/ep0", O_RDWR);
    // Must come before the two opens below, since ep1 and ep2 do not exist until the descriptors
    // and strings are written.
    announce(ep0);
    g_in = open_or_die(ffs + "/ep1", O_RDWR);
    g_out = open_or_die(ffs + "/ep2", O_RDWR);

    // The thread holds a reference to bridge, which lives in this function. That works because
    // control_loop() does not return.
    std::thread bulk([&bridge] { bulk_loop(bridge); });
    // The handle is stored before the flag is raised, the order interrupt_bulk() relies on.
    g_bulk_thread = bulk.native_handle();
    g_bulk_started = true;
    control_loop(ep0);
}
