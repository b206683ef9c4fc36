#include "smart_pages.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace zelvar::platform::smart::pages {

namespace {

constexpr std::uint32_t kNvmeSmartLogCdw10 = ((512 / 4 - 1) << 16) | 0x02;

// No page the helper prints is longer than this; anything longer is not its text.
constexpr std::size_t kMaxText = 64u << 10;
constexpr std::size_t kMaxEntries = 8;

AtaRegs smart_regs(std::uint8_t feature, bool data_in) {
    AtaRegs r;
    r.features = feature;
    r.count = data_in ? 1 : 0;
    r.lba_mid = 0x4F;
    r.lba_high = 0xC2;
    r.command = kSmartCommand;
    return r;
}

AtaRegs ata_regs(Command c) {
    switch (c) {
        case Command::CheckPowerMode: {
            AtaRegs r;
            r.command = kCheckPowerMode;
            return r;
        }
        case Command::IdentifyDevice: {
            AtaRegs r;
            r.command = kIdentifyDevice;
            r.count = 1;
            return r;
        }
        case Command::SmartReadData:
            return smart_regs(0xD0, true);
        case Command::SmartReadThresholds:
            return smart_regs(0xD1, true);
        case Command::SmartEnable:
            return smart_regs(0xD8, false);
        default:
            return smart_regs(0xDA, false);
    }
}

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool all_lower(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

std::optional<std::uint32_t> namespace_id(std::string_view s) {
    if (!all_digits(s) || s.size() > 10 || s[0] == '0') return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) v = v * 10 + static_cast<std::uint64_t>(c - '0');
    // 0 and FFFFFFFFh are not namespaces of a disk.
    if (v == 0 || v >= 0xFFFFFFFFu) return std::nullopt;
    return static_cast<std::uint32_t>(v);
}

char hex_digit(unsigned v) { return "0123456789abcdef"[v & 15]; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string hex(std::span<const std::uint8_t> bytes) {
    std::string s;
    s.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        s += hex_digit(b >> 4);
        s += hex_digit(b);
    }
    return s;
}

std::optional<std::vector<std::uint8_t>> unhex(std::string_view s) {
    if (s.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> out(s.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int hi = hex_value(s[2 * i]), lo = hex_value(s[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return out;
}

std::vector<std::string_view> split(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        const std::size_t j = std::min(line.find(' ', i), line.size());
        out.push_back(line.substr(i, j - i));
        i = j + 1;
    }
    if (!line.empty() && line.back() == ' ') out.emplace_back();
    return out;
}

class Recorder {
public:
    Recorder(Device& d, Recording& rec) : d_(d), rec_(rec) {}

    const Entry& nvme(Command c, std::uint32_t nsid) {
        Entry e;
        e.command = c;
        std::vector<std::uint8_t> buf(info(c).bytes, 0);
        const std::uint8_t op = c == Command::SmartLog ? kNvmeGetLogPage : kNvmeIdentify;
        const std::uint32_t cdw10 = c == Command::SmartLog             ? kNvmeSmartLogCdw10
                                    : c == Command::IdentifyController ? 1
                                                                       : 0;
        e.result = d_.nvme_admin(op, nsid, cdw10, buf);
        if (e.result == kIOReturnSuccess) e.data = std::move(buf);
        rec_.entries.push_back(std::move(e));
        return rec_.entries.back();
    }

    const Entry& ata(Command c) {
        Entry e;
        e.command = c;
        const CommandInfo& ci = info(c);
        std::vector<std::uint8_t> buf(ci.bytes, 0);
        std::size_t got = 0;
        AtaRegs back;
        e.result = d_.ata(ata_regs(c), buf, got, ci.registers, back);
        buf.resize(std::min(got, buf.size()));
        e.data = std::move(buf);
        if (ci.registers) e.registers = back;
        rec_.entries.push_back(std::move(e));
        return rec_.entries.back();
    }

private:
    Device& d_;
    Recording& rec_;
};

class ReplayDevice final : public Device {
public:
    explicit ReplayDevice(Recording r) : rec_(std::move(r)), used_(rec_.entries.size(), false) {}

    IOReturn nvme_admin(std::uint8_t opcode, std::uint32_t nsid, std::uint32_t cdw10,
                        std::span<std::uint8_t> data) override {
        std::optional<Command> c;
        if (opcode == kNvmeGetLogPage && nsid == 0xFFFFFFFFu && cdw10 == kNvmeSmartLogCdw10 && data.size() == 512)
            c = Command::SmartLog;
        else if (opcode == kNvmeIdentify && cdw10 == 1 && nsid == 0 && data.size() == 4096)
            c = Command::IdentifyController;
        else if (opcode == kNvmeIdentify && cdw10 == 0 && nsid == rec_.request.nsid && data.size() == 4096)
            c = Command::IdentifyNamespace;
        const Entry* e = c ? next(*c) : nullptr;
        if (!e) return kIOReturnUnsupported;
        std::fill(data.begin(), data.end(), 0);
        if (e->result == kIOReturnSuccess)
            std::copy_n(e->data.begin(), std::min(e->data.size(), data.size()), data.begin());
        return e->result;
    }

    IOReturn ata(const AtaRegs& in, std::span<std::uint8_t> data, std::size_t& transferred, bool want_regs,
                 AtaRegs& out) override {
        transferred = 0;
        std::optional<Command> c;
        if (in.command == kCheckPowerMode && data.empty()) {
            c = Command::CheckPowerMode;
        } else if (in.command == kIdentifyDevice && data.size() == 512) {
            c = Command::IdentifyDevice;
        } else if (in.command == kSmartCommand && in.lba_mid == 0x4F && in.lba_high == 0xC2) {
            if (in.features == 0xD0 && data.size() == 512) c = Command::SmartReadData;
            if (in.features == 0xD1 && data.size() == 512) c = Command::SmartReadThresholds;
            if (in.features == 0xD8 && data.empty()) c = Command::SmartEnable;
            if (in.features == 0xDA && data.empty()) c = Command::SmartReturnStatus;
        }
        const Entry* e = c ? next(*c) : nullptr;
        if (!e) return kIOReturnUnsupported;
        const std::size_t n = std::min(e->data.size(), data.size());
        std::copy_n(e->data.begin(), n, data.begin());
        transferred = n;
        if (want_regs && e->registers) out = *e->registers;
        return e->result;
    }

private:
    const Entry* next(Command c) {
        for (std::size_t i = 0; i < rec_.entries.size(); ++i)
            if (!used_[i] && rec_.entries[i].command == c) {
                used_[i] = true;
                return &rec_.entries[i];
            }
        return nullptr;
    }

    Recording rec_;
    std::vector<bool> used_;
};

}  // namespace

const CommandInfo& info(Command c) {
    for (const auto& ci : kCommands)
        if (ci.command == c) return ci;
    return kCommands[0];
}

std::optional<Request> parse_arguments(const std::vector<std::string>& args) {
    if (args.size() < 2) return std::nullopt;
    const std::string_view kind = args[0], device = args[1];
    Request r;
    r.device = args[1];
    if (kind == "nvme") {
        if (args.size() != 3 || !device.starts_with("/dev/nvme")) return std::nullopt;
        const std::string_view n = device.substr(9);
        if (!all_digits(n) || n.size() > 4) return std::nullopt;
        const auto ns = namespace_id(args[2]);
        if (!ns) return std::nullopt;
        r.kind = Request::Kind::Nvme;
        r.nsid = *ns;
        return r;
    }
    if (kind == "ata") {
        if (args.size() > 3 || !device.starts_with("/dev/sd")) return std::nullopt;
        const std::string_view letters = device.substr(7);
        if (!all_lower(letters) || letters.size() > 4) return std::nullopt;
        if (args.size() == 3 && args[2] != "if-awake") return std::nullopt;
        r.kind = Request::Kind::Ata;
        r.if_awake = args.size() == 3;
        return r;
    }
    return std::nullopt;
}

std::vector<std::string> arguments(const Request& r) {
    if (r.kind == Request::Kind::Nvme) return {"nvme", r.device, std::to_string(r.nsid)};
    std::vector<std::string> a{"ata", r.device};
    if (r.if_awake) a.emplace_back("if-awake");
    return a;
}

bool is_standby(std::uint8_t count) { return count == 0x00 || count == 0x01 || count == 0x40 || count == 0x41; }

Recording record(Device& device, const Request& r) {
    Recording rec;
    rec.request = r;
    Recorder run(device, rec);
    if (r.kind == Request::Kind::Nvme) {
        run.nvme(Command::SmartLog, 0xFFFFFFFFu);
        run.nvme(Command::IdentifyController, 0);
        run.nvme(Command::IdentifyNamespace, r.nsid);
        return rec;
    }
    if (r.if_awake) {
        const Entry& power = run.ata(Command::CheckPowerMode);
        if (power.result == kIOReturnSuccess && power.registers && is_standby(power.registers->count)) return rec;
    }
    if (run.ata(Command::SmartReadData).result != kIOReturnSuccess) {
        // SMART may be switched off: switched on once, then read again.
        run.ata(Command::SmartEnable);
        run.ata(Command::SmartReadData);
    }
    run.ata(Command::SmartReadThresholds);
    run.ata(Command::SmartReturnStatus);
    run.ata(Command::IdentifyDevice);
    return rec;
}

std::string print(const Recording& recording) {
    std::string s(kHelperName);
    s += " " + std::to_string(kFormat) + " ";
    for (const auto& a : arguments(recording.request)) s += a + " ";
    s.back() = '\n';
    for (const Entry& e : recording.entries) {
        char rc[16];
        std::snprintf(rc, sizeof rc, "%08x", static_cast<unsigned>(e.result));
        s += std::string(info(e.command).name) + " " + rc + " ";
        s += e.data.empty() ? "-" : hex(e.data);
        if (e.registers) {
            const AtaRegs& g = *e.registers;
            const std::uint8_t regs[] = {g.error, g.count, g.lba_low, g.lba_mid, g.lba_high, g.device, g.status};
            s += " " + hex(regs) + "\n";
        } else {
            s += " -\n";
        }
    }
    s += "end\n";
    return s;
}

std::optional<Recording> parse(std::string_view text, std::string& error) {
    const auto bad = [&](std::string why) -> std::optional<Recording> {
        error = std::move(why);
        return std::nullopt;
    };
    if (text.size() > kMaxText) return bad("the helper printed more than its pages");
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        if (nl == std::string_view::npos) return bad("the helper's last line is cut short");
        lines.push_back(text.substr(0, nl));
        text.remove_prefix(nl + 1);
    }
    if (lines.empty()) return bad("the helper printed nothing");
    const auto head = split(lines.front());
    if (head.size() < 2 || head[0] != kHelperName || head[1] != std::to_string(kFormat))
        return bad("the helper's first line isn't its heading");
    const auto request = parse_arguments(std::vector<std::string>(head.begin() + 2, head.end()));
    if (!request) return bad("the helper's heading names no drive it reads");
    if (lines.back() != "end") return bad("the helper stopped before its last line");
    if (lines.size() - 2 > kMaxEntries) return bad("the helper printed more commands than it sends");

    Recording rec;
    rec.request = *request;
    const bool nvme = request->kind == Request::Kind::Nvme;
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
        const std::string where = "line " + std::to_string(i + 1) + " of the helper's pages";
        const auto f = split(lines[i]);
        if (f.size() != 4) return bad(where + " doesn't have four fields");
        const CommandInfo* ci = nullptr;
        for (const auto& c : kCommands)
            if (c.name == f[0] && c.nvme == nvme) ci = &c;
        if (!ci) return bad(where + " names no command the helper sends");
        Entry e;
        e.command = ci->command;
        if (f[1].size() != 8) return bad(where + " has no result code");
        const auto rc = unhex(f[1]);
        if (!rc) return bad(where + " has no result code");
        e.result = static_cast<IOReturn>((*rc)[0]) << 24 | static_cast<IOReturn>((*rc)[1]) << 16 |
                   static_cast<IOReturn>((*rc)[2]) << 8 | (*rc)[3];
        if (f[2] != "-") {
            auto data = unhex(f[2]);
            if (!data || data->empty() || data->size() > ci->bytes) return bad(where + " has a page of the wrong form");
            e.data = std::move(*data);
        }
        if (ci->registers != (f[3] != "-")) return bad(where + " has registers where it shouldn't, or none");
        if (ci->registers) {
            const auto g = unhex(f[3]);
            if (!g || g->size() != 7) return bad(where + " has registers of the wrong form");
            AtaRegs r;
            r.error = (*g)[0];
            r.count = (*g)[1];
            r.lba_low = (*g)[2];
            r.lba_mid = (*g)[3];
            r.lba_high = (*g)[4];
            r.device = (*g)[5];
            r.status = (*g)[6];
            e.registers = r;
        }
        rec.entries.push_back(std::move(e));
    }
    return rec;
}

std::unique_ptr<Device> replay(Recording recording) { return std::make_unique<ReplayDevice>(std::move(recording)); }

}  // namespace zelvar::platform::smart::pages
