// SPDX-License-Identifier: GPL-3.0-or-later
#include "root/health_read.hpp"

#include <algorithm>

namespace zelvar::platform::root::pages {

namespace {

// Reads one drive's health as a sequence of commands in which the answers so far decide what is
// sent next. parse_arguments makes Requests of the words given; record takes one and sends each
// command through send, which fills a Sent from the command's row in kCommands, and send_command,
// which hands it to the Device. Failed commands are kept in the Recording along with the others,
// and later steps look entries up there. nvme_command and ata_command go the other way, from raw
// fields to a row. Page 0 of the extended self-test log has to be read before its other pages,
// because its index sets their order.
bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool all_lower(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// Identify Controller's OACS bit 4: the controller takes the Device Self-test command.
bool takes_self_test(const std::vector<std::uint8_t>& identify) {
    return identify.size() > 256 && identify[256] & 0x10;
}

// The SMART data's off-line capability byte: off-line commands (bit 0) and self-tests or the
// conveyance test (bits 4, 5).
bool runs_self_tests(const std::vector<std::uint8_t>& smart_data) {
    // Both parts are needed: 11h and 21h pass, 01h and 10h don't.
    return smart_data.size() > 367 && (smart_data[367] & 0x01) && (smart_data[367] & 0x30);
}

// IDENTIFY's words 84 and 87, each where its bits 15:14 say it is valid (01b): bit 5, the General
// Purpose Log feature set, and with it READ LOG EXT.
bool has_log_ext(const std::vector<std::uint8_t>& identify) {
    // Words are stored low byte first. One beyond the data reads as 0, which fails the validity
    // test below.
    const auto word = [&](std::size_t w) {
        return identify.size() >= 2 * w + 2 ? identify[2 * w] | identify[2 * w + 1] << 8 : 0;
    };
    // 4020h passes; FFFFh, a word never filled in, doesn't, as its top bits are 11b.
    const auto says = [](int w) { return (w & 0xC000) == 0x4000 && (w & 0x0020); };
    return says(word(84)) || says(word(87));
}

// The pages of log 07h the General Purpose Log directory names.
std::size_t extended_log_size(const std::vector<std::uint8_t>& directory) {
    // The directory has a two-byte page count for each log address, so log 07h has its count in
    // bytes 14 and 15.
    const std::size_t at = 2 * kAtaLogExtendedSelfTest;
    if (directory.size() < at + 2) return 0;
    return directory[at] | directory[at + 1] << 8;
}

// The index in the extended log's first page: its newest result, counted from 1 over all its
// pages; 0 for none.
std::size_t extended_log_index(const std::vector<std::uint8_t>& first_page) {
    return first_page.size() >= 4 ? first_page[2] | first_page[3] << 8 : 0;
}

// Whether the extended log's pages a read got can be read as a log: each page's bytes sum to zero
// (its checksum), and the index lies within the log's results. A read that can't use them reads
// the SMART log instead.
bool usable_extended_log(const ExtendedLogPages& log) {
    const std::size_t n = log.bytes.size() / kAtaPageBytes;
    if (n == 0) return false;
    for (std::size_t p = 0; p < n; ++p) {
        // The sum is kept to eight bits, so a total of 512 counts as zero.
        std::uint8_t sum = 0;
        for (std::size_t i = 0; i < kAtaPageBytes; ++i)
            sum = static_cast<std::uint8_t>(sum + log.bytes[p * kAtaPageBytes + i]);
        if (sum != 0) return false;
    }
    // An index of 0, a log without results, passes.
    return extended_log_index(log.bytes) <= log.log_pages * kExtendedSelfTestPerPage;
}

std::optional<std::uint32_t> namespace_id(std::string_view s) {
    // Ten digits can't overflow the 64-bit sum, and refusing a leading zero leaves each id one
    // spelling. 4294967294 is the highest id taken.
    if (!all_digits(s) || s.size() > 10 || s[0] == '0') return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) v = v * 10 + static_cast<std::uint64_t>(c - '0');
    // 0 and FFFFFFFFh are not namespaces of a disk.
    if (v == 0 || v >= kNvmeAllNamespaces) return std::nullopt;
    return static_cast<std::uint32_t>(v);
}

}  // namespace

// The part after the prefix must be one to four characters, all digits for an NVMe controller and
// all lower-case letters otherwise, so no slash or dot gets through. Where the prefix is nvme,
// nvme0 passes and nvme0n1 doesn't.
bool device_shaped(const KindInfo& k, std::string_view device) {
    if (!device.starts_with(k.device_prefix)) return false;
    const std::string_view rest = device.substr(k.device_prefix.size());
    if (rest.size() > 4) return false;
    return k.node == Node::NvmeController ? all_digits(rest) : all_lower(rest);
}

std::uint32_t nsid_of(const CommandInfo& c, std::uint32_t disk) {
    switch (c.nsid) {
        case Namespace::All:
            return kNvmeAllNamespaces;
        case Namespace::Disk:
            return disk;
        case Namespace::None:
            break;
    }
    return 0;
}

// The table's command that an NVMe admin command of the engine is, for a disk of namespace `disk`.
const CommandInfo* nvme_command(std::uint8_t opcode, std::uint32_t nsid, std::uint32_t cdw10, std::size_t bytes,
                                std::uint32_t disk) {
    // All the fields have to agree with one row: a listed opcode with another length or namespace
    // gives null.
    for (const auto& c : kCommands)
        if (c.protocol == Protocol::Nvme && c.opcode == opcode && c.cdw10 == cdw10 && nsid_of(c, disk) == nsid &&
            c.bytes == bytes)
            return &c;
    return nullptr;
}

// The table's command that an ATA command of the engine is.
const CommandInfo* ata_command(const AtaRegs& in, std::size_t bytes) {
    for (const auto& c : kCommands) {
        if (c.protocol != Protocol::Ata || !reads_length(c, bytes)) continue;
        // A paged command is rebuilt with the page the request itself names, so whichever page it
        // asks for can match, while the other registers compared must equal the row's.
        const AtaRegs r = ata_regs(c, c.paged ? page_of(in) : 0);
        if (r.command == in.command && r.features == in.features && r.lba_low == in.lba_low &&
            r.lba_mid == in.lba_mid && r.lba_high == in.lba_high && r.count == in.count && r.extend == in.extend &&
            r.features_ext == in.features_ext && r.count_ext == in.count_ext && r.lba_low_ext == in.lba_low_ext &&
            r.lba_mid_ext == in.lba_mid_ext && r.lba_high_ext == in.lba_high_ext)
            return &c;
    }
    return nullptr;
}

// A command without a row gets the first row, not an error, so a new Command needs its row in
// kCommands.
const CommandInfo& info(Command c) {
    for (const auto& ci : kCommands)
        if (ci.command == c) return ci;
    return kCommands[0];
}

AtaRegs ata_regs(const CommandInfo& c, std::uint16_t page) {
    AtaRegs r;
    // This replaces the whole of `r`, so it has to come before the single fields are set.
    if (c.opcode == kSmartCommand) r = smart_regs(c.feature);
    r.command = c.opcode;
    r.lba_low = c.lba_low;
    r.extend = c.extended;
    // Data-in is counted in sectors; READ LOG EXT names the page to start from in LBA bits 15:8
    // and 39:32, the first but for a paged command.
    r.count = static_cast<std::uint8_t>(c.bytes / kAtaPageBytes);
    // Page 0123h goes out as 23h in lba_mid and 01h in lba_mid_ext.
    if (c.paged) {
        r.lba_mid = static_cast<std::uint8_t>(page);
        r.lba_mid_ext = static_cast<std::uint8_t>(page >> 8);
    }
    return r;
}

// Undoes the split that ata_regs makes: 23h and 01h give 0123h.
std::uint16_t page_of(const AtaRegs& regs) { return static_cast<std::uint16_t>(regs.lba_mid | regs.lba_mid_ext << 8); }

bool reads_length(const CommandInfo& c, std::size_t bytes) { return bytes == c.bytes; }

const KindInfo& info(Kind k) {
    for (const auto& ki : kKinds)
        if (ki.kind == k) return ki;
    return kKinds[0];
}

const KindInfo* kind_named(std::string_view word) {
    for (const auto& ki : kKinds)
        if (ki.word == word) return &ki;
    return nullptr;
}

// Reads a run of requests, each a kind, a device, the namespace where the kind has one, and an
// optional if-awake. One bad word refuses the whole list, so no part of it is acted on.
std::optional<std::vector<Request>> parse_arguments(const std::vector<std::string>& args) {
    std::vector<Request> out;
    for (std::size_t i = 0; i < args.size();) {
        const KindInfo* k = kind_named(args[i]);
        // The order matters: the kind must be known and a next word present before device_shaped
        // looks at them. A list of exactly kMaxDrives passes, and one more is refused.
        if (!k || i + 1 >= args.size() || !device_shaped(*k, args[i + 1]) || out.size() == kMaxDrives)
            return std::nullopt;
        Request r;
        r.kind = k->kind;
        r.device = args[i + 1];
        i += 2;
        if (k->namespace_word) {
            const auto ns = i < args.size() ? namespace_id(args[i]) : std::nullopt;
            if (!ns) return std::nullopt;
            r.nsid = *ns;
            ++i;
        }
        // Another word here is no error yet: the next round tries it as a kind.
        if (k->if_awake_word && i < args.size() && args[i] == "if-awake") {
            r.if_awake = true;
            ++i;
        }
        if (k->bridged) r.nsid = kBridgedNamespace;
        out.push_back(std::move(r));
    }
    if (out.empty()) return std::nullopt;
    return out;
}

// Writes a request back in the word order parse_arguments reads, so the two have to change
// together.
std::vector<std::string> arguments(const Request& r) {
    const KindInfo& k = info(r.kind);
    std::vector<std::string> a{std::string(k.word), r.device};
    if (k.namespace_word) a.push_back(std::to_string(r.nsid));
    if (k.if_awake_word && r.if_awake) a.emplace_back("if-awake");
    return a;
}

// Searches from the end because a command can be sent twice, as SmartReadData is after SMART was
// switched on; the newer answer counts. The pointer goes into `entries` and may dangle once an
// entry is added.
const Entry* Recording::last(Command c) const {
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        if (it->command == c) return &*it;
    return nullptr;
}

// The power check must be the only entry: once anything else was sent, the drive wasn't left
// alone, whatever the check said.
bool Recording::left_asleep() const {
    const Entry* power = last(Command::CheckPowerMode);
    return power && power->result == ReadStatus::Success && power->registers && is_standby(power->registers->count) &&
           entries.size() == 1;
}

ReadStatus Recording::opened() const {
    switch (ending) {
        case Ending::Gone:
            return ReadStatus::NoDevice;
        case Ending::Refused:
            return ReadStatus::Unsupported;
        case Ending::OpenFailed:
            return ReadStatus::IoError;
        // A read cut short by the deadline still had its device open, so it counts as opened.
        case Ending::Read:
        case Ending::OutOfTime:
            break;
    }
    return ReadStatus::Success;
}

Entry send_command(Device& device, const Sent& c) {
    Entry e;
    std::vector<std::uint8_t> buf(c.bytes, 0);
    if (c.protocol == Protocol::Nvme) {
        e.result = device.nvme_admin(c.opcode, c.nsid, c.cdw10, buf);
        // NVMe data is kept only on success. The tunnel's reason is asked for at once, since it
        // speaks of the last command alone.
        if (e.result == ReadStatus::Success)
            e.data = std::move(buf);
        else
            e.failure = device.tunnel_failure();
        return e;
    }
    std::size_t got = 0;
    AtaRegs back;
    e.result = device.ata(c.regs, buf, got, c.registers, back);
    // Must come before the resize, which would hide the shortfall. If 300 of 512 bytes came, the
    // result is Underrun and those 300 bytes are kept.
    if (e.result == ReadStatus::Success && got < buf.size()) e.result = ReadStatus::Underrun;
    buf.resize(std::min(got, buf.size()));
    e.data = std::move(buf);
    if (c.registers) e.registers = back;
    return e;
}

// `nsid` matters only to NVMe rows and `page` only to paged ATA rows; elsewhere they are ignored.
Entry send(Device& device, Command c, std::uint32_t nsid, std::uint16_t page) {
    const CommandInfo& ci = info(c);
    Sent sent;
    sent.protocol = ci.protocol;
    sent.bytes = ci.bytes;
    sent.registers = ci.registers;
    if (ci.protocol == Protocol::Nvme) {
        sent.opcode = ci.opcode;
        sent.nsid = nsid_of(ci, nsid);
        sent.cdw10 = ci.cdw10;
    } else {
        sent.regs = ata_regs(ci, ci.paged ? page : 0);
    }
    Entry e = send_command(device, sent);
    e.command = c;
    return e;
}

// Runs the sequence for one drive. A command that fails is recorded and often passed over, but a
// null from `run` means the deadline has passed, and the read then ends with what it has.
Recording record(Device& device, const Request& r, const ReadOptions& options) {
    Recording rec;
    rec.request = r;
    // Sends `c` unless the time is up; the entry, or none when it wasn't sent.
    const auto run = [&](Command c, std::uint16_t page = 0) -> const Entry* {
        // The deadline is looked at only between commands; one already sent runs to its own limit.
        // The pointer returned below may dangle after the next `run`, as the vector can move its
        // entries.
        if (std::chrono::steady_clock::now() >= options.deadline) {
            rec.ending = Ending::OutOfTime;
            return nullptr;
        }
        rec.entries.push_back(send(device, c, r.nsid, page));
        return &rec.entries.back();
    };
    const auto ok = [](const Entry* e) { return e && e->result == ReadStatus::Success; };
    if (info(r.kind).protocol == Protocol::Nvme) {
        // Without the SMART log nothing more is asked. The two identify commands only have to be
        // sent; their failure doesn't end the read.
        if (!ok(run(Command::SmartLog))) return rec;
        if (!run(Command::IdentifyController) || !run(Command::IdentifyNamespace)) return rec;
        // Looked up again, because adding the namespace's entry may have moved this one.
        const Entry* id = rec.last(Command::IdentifyController);
        if (ok(id) && takes_self_test(id->data) && device.carries_self_test()) run(Command::SelfTestLogNvme);
        return rec;
    }
    // Comes first, since reading SMART data can spin up a disk in standby. If the check itself
    // fails, the read goes on.
    if (r.if_awake) {
        const Entry* power = run(Command::CheckPowerMode);
        if (!power || rec.left_asleep()) return rec;
    }
    const Entry* data = run(Command::SmartReadData);
    if (!data) return rec;
    bool read = ok(data);
    // Tried once at most. The failed entry stays in the recording, and `last` finds the newer one.
    if (!read && options.switch_smart_on && options.switch_smart_on(device)) {
        data = run(Command::SmartReadData);
        if (!data) return rec;
        read = ok(data);
    }
    if (read && (!run(Command::SmartReadThresholds) || !run(Command::SmartReturnStatus))) return rec;
    // Sent even when the SMART data couldn't be read, so the drive can still be identified.
    const Entry* identify = run(Command::IdentifyDevice);
    if (!identify) return rec;
    if (!read || !runs_self_tests(rec.last(Command::SmartReadData)->data)) return rec;
    // The extended log holds more results, with 48-bit LBAs; the SMART log is read where it isn't
    // there, or didn't come whole, or can't be read as a log.
    if (ok(identify) && has_log_ext(identify->data)) {
        const Entry* directory = run(Command::LogDirectory);
        if (!directory) return rec;
        // A directory that failed gives size 0, which skips the extended log and leads to the
        // SMART log at the end.
        const std::size_t size = ok(directory) ? extended_log_size(directory->data) : 0;
        const Entry* first = size > 0 ? run(Command::ExtendedSelfTestLogAta, 0) : nullptr;
        // `first` is also null when there is no log to read; only with a size does null mean the
        // time is up.
        if (size > 0 && !first) return rec;
        if (ok(first)) {
            // The order is worked out once, before the loop sends anything, so `first` isn't used
            // after the entries may have moved. Page 0 is skipped as it is already recorded.
            for (const std::uint16_t page : extended_log_order(size, extended_log_index(first->data))) {
                if (page == 0) continue;
                const Entry* log = run(Command::ExtendedSelfTestLogAta, page);
                if (!log) return rec;
                // One failed page makes extended_self_test_pages give nothing, so further pages
                // would be of no use.
                if (!ok(log)) break;
            }
        }
        if (const auto log = extended_self_test_pages(rec); log && usable_extended_log(*log)) return rec;
    }
    run(Command::SelfTestLogAta);
    return rec;
}

// Gives page 0, then the others from the newest result's page backwards, wrapping round, up to
// kMaxExtendedSelfTestPages with page 0 counted. If a page held 19 results, index 20 in a log of 4
// pages would put the newest on page (20 - 1) / 19 = 1, and the order would be 0, 1, 3, 2.
std::vector<std::uint16_t> extended_log_order(std::size_t log_pages, std::size_t index) {
    std::vector<std::uint16_t> order;
    if (log_pages == 0) return order;
    order.push_back(0);
    // Without a usable index there is no newest page to start from, so page 0 stands alone.
    if (index == 0 || index > log_pages * kExtendedSelfTestPerPage) return order;
    const std::size_t newest = (index - 1) / kExtendedSelfTestPerPage;
    for (std::size_t back = 0; back < log_pages && order.size() < kMaxExtendedSelfTestPages; ++back) {
        // Adding log_pages first keeps the unsigned subtraction from going below zero: from page
        // 1, two back in 4 pages is (1 + 4 - 2) % 4 = 3.
        const std::size_t page = (newest + log_pages - back) % log_pages;
        if (page != 0) order.push_back(static_cast<std::uint16_t>(page));
    }
    return order;
}

// Joins the recorded pages in the order they were sent, which `numbers` then names: its entry i is
// the log page of the i-th block of bytes. This holds only while record sends pages in
// extended_log_order's order.
std::optional<ExtendedLogPages> extended_self_test_pages(const Recording& rec) {
    const Entry* directory = rec.last(Command::LogDirectory);
    if (!directory || directory->result != ReadStatus::Success) return std::nullopt;
    ExtendedLogPages log;
    log.log_pages = extended_log_size(directory->data);
    for (const Entry& e : rec.entries) {
        if (e.command != Command::ExtendedSelfTestLogAta) continue;
        // One failed or short page drops the whole log, since a gap would shift the pages after
        // it.
        if (e.result != ReadStatus::Success || e.data.size() != kAtaPageBytes) return std::nullopt;
        log.bytes.insert(log.bytes.end(), e.data.begin(), e.data.end());
    }
    if (log.bytes.empty()) return std::nullopt;
    // The index comes from the first bytes joined, so page 0 has to be the first page recorded.
    log.numbers = extended_log_order(log.log_pages, extended_log_index(log.bytes));
    // Fewer pages than the order names means the read stopped early, so the log isn't used.
    if (log.bytes.size() != log.numbers.size() * kAtaPageBytes) return std::nullopt;
    return log;
}

}  // namespace zelvar::platform::root::pages
