// SPDX-License-Identifier: GPL-3.0-or-later
#include "devices/helper_pages.hpp"

#include <algorithm>

namespace zelvar::platform::devices::helper_pages {

using namespace root;
using namespace root::pages;

namespace {

// No block the helper prints is longer than this; anything longer is not its text.
constexpr std::size_t kMaxBlock = 64u << 10;
// Bounds the command lines of one block, its heading and ending not counted.
constexpr std::size_t kMaxEntries = 8 + kMaxExtendedSelfTestPages;

// Whether `word` asks for a drive behind a USB bridge.
bool bridged_word(std::string_view word) {
    return std::any_of(std::begin(kKinds), std::end(kKinds),
                       [&](const KindInfo& k) { return k.bridged && k.word == word; });
}

// Takes lower-case digits only: 'a' gives 10, while 'A' gives -1 and makes unhex refuse the whole
// field.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Two digits make a byte, the high one first: "0aff" gives 10 and 255. An odd length is refused,
// but an empty string gives an empty vector, so callers that need bytes check the size too.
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

// Cuts at every single space and keeps empty fields, so that a doubled space changes the field
// count and the line is refused: "a  b" gives "a", "" and "b". The views point into the line.
std::vector<std::string_view> split(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        const std::size_t j = std::min(line.find(' ', i), line.size());
        out.push_back(line.substr(i, j - i));
        i = j + 1;
    }
    // The loop stops once the last space is passed, so the empty field after it is added here: "a
    // " gives "a" and "".
    if (!line.empty() && line.back() == ' ') out.emplace_back();
    return out;
}

// Answers a drive's reads from a recording. A request is first matched to a command the helper
// knows, and refused as NotPermitted if there is none. Each entry is given out once, in recorded
// order, so asking for the same command twice gives its first answer and then its second.
class ReplayDevice final : public Device {
public:
    explicit ReplayDevice(Recording r) : rec_(std::move(r)), used_(rec_.entries.size(), false) {}

    ReadStatus nvme_admin(std::uint8_t opcode, std::uint32_t nsid, std::uint32_t cdw10,
                          std::span<std::uint8_t> data) override {
        // Cleared first, so that a refused or unrecorded command doesn't report the failure of the
        // one before.
        failure_ = usb_bridge::Failure::None;
        const CommandInfo* c = nvme_command(opcode, nsid, cdw10, data.size(), rec_.request.nsid);
        if (!c) return ReadStatus::NotPermitted;
        const Entry* e = next(c->command);
        if (!e) return missing();
        // Whatever the entry doesn't fill reads as zeros, so a failed command, which has no data,
        // leaves nothing of the buffer's former content.
        std::fill(data.begin(), data.end(), 0);
        std::copy_n(e->data.begin(), std::min(e->data.size(), data.size()), data.begin());
        failure_ = e->failure;
        return e->result;
    }

    usb_bridge::Failure tunnel_failure() const override { return failure_; }
    // The helper read the drive through the tunnel it found, and sent its self-test log only where
    // that carries it.
    bool carries_self_test() const override { return !rec_.bridge || usb_bridge::carries_self_test(*rec_.bridge); }

    ReadStatus ata(const AtaRegs& in, std::span<std::uint8_t> data, std::size_t& transferred, bool want_regs,
                   AtaRegs& out) override {
        transferred = 0;
        const CommandInfo* c = ata_command(in, data.size());
        if (!c) return ReadStatus::NotPermitted;
        const Entry* e = next(c->command);
        if (!e) return missing();
        // The rest of the buffer is left as it was, unlike in nvme_admin: `transferred` tells how
        // much of it counts.
        transferred = std::min(e->data.size(), data.size());
        std::copy_n(e->data.begin(), transferred, data.begin());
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
    // A command the helper didn't record counts as timed out if the helper ran out of time, and as
    // unsupported after any other ending.
    ReadStatus missing() const {
        return rec_.ending == Ending::OutOfTime ? ReadStatus::Timeout : ReadStatus::Unsupported;
    }

    // Must stay declared before used_, whose size the constructor takes from it: members are
    // initialised in the order of their declaration.
    Recording rec_;
    std::vector<bool> used_;
    usb_bridge::Failure failure_ = usb_bridge::Failure::None;
};

// One block of the text, its lines without their line ends; the heading first, the ending last.
std::optional<Recording> parse_block(const std::vector<std::string_view>& lines, std::size_t first_line,
                                     std::string& error) {
    const auto bad = [&](std::string why) -> std::optional<Recording> {
        error = std::move(why);
        return std::nullopt;
    };
    const auto head = split(lines.front());
    if (head.size() < 2 || head[0] != kHelperName || head[1] != std::to_string(kFormat))
        return bad("line " + std::to_string(first_line) + " of the helper's pages isn't a drive's heading");
    std::vector<std::string> words(head.begin() + 2, head.end());
    // A drive behind a USB bridge: the bridge the helper found, after the request's own words.
    std::optional<usb_bridge::Family> bridge;
    // The bridge's name is taken off the end so that parse_arguments sees the request's own words
    // only. With fewer words `bridge` stays unset, which a bridged drive's block may have only
    // when it holds no commands.
    if (words.size() == 3 && bridged_word(words[0])) {
        bridge = usb_bridge::family_named(words.back());
        if (!bridge) return bad("line " + std::to_string(first_line) + " of the helper's pages names no bridge");
        words.pop_back();
    }
    // The arguments could name several drives, but a block belongs to exactly one.
    const auto request = parse_arguments(words);
    if (!request || request->size() != 1)
        return bad("line " + std::to_string(first_line) + " of the helper's pages names no drive it reads");
    // parse passes on no block of fewer than two lines, so the subtraction can't wrap round.
    if (lines.size() - 2 > kMaxEntries) return bad("the helper printed more commands than it sends");

    Recording rec;
    rec.request = request->front();
    rec.bridge = bridge;
    // Has a value, because parse closes a block only at a line that ending_named accepts.
    rec.ending = *ending_named(lines.back());
    if ((rec.ending == Ending::Gone || rec.ending == Ending::Refused || rec.ending == Ending::OpenFailed) &&
        lines.size() != 2)
        return bad("the helper printed commands for a drive it didn't open");
    const bool bridged = info(rec.request.kind).bridged;
    if (bridged && !bridge && lines.size() != 2)
        return bad("the helper printed commands for a drive behind a bridge it didn't name");
    const Protocol protocol = info(rec.request.kind).protocol;
    // Behind a bridge each line has a fifth field, the reason the tunnel failed.
    const std::size_t fields = bridged ? 5 : 4;
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
        const std::string where = "line " + std::to_string(first_line + i) + " of the helper's pages";
        const auto f = split(lines[i]);
        if (f.size() != fields) return bad(where + " doesn't have " + (bridged ? "five" : "four") + " fields");
        const CommandInfo* ci = nullptr;
        for (const auto& c : kCommands)
            if (c.name == f[0] && c.protocol == protocol) ci = &c;
        if (!ci) return bad(where + " names no command the helper sends");
        Entry e;
        e.command = ci->command;
        // Exactly eight digits, the highest byte first: "0000010a" gives 1 << 8 | 10, which is
        // 266.
        const auto rc = f[1].size() == 8 ? unhex(f[1]) : std::nullopt;
        if (!rc) return bad(where + " has no result code");
        e.result = static_cast<ReadStatus>(std::uint32_t{(*rc)[0]} << 24 | std::uint32_t{(*rc)[1]} << 16 |
                                           std::uint32_t{(*rc)[2]} << 8 | (*rc)[3]);
        // "-" stands for no data, so an empty field is an error and not another way to write it.
        if (f[2] != "-") {
            auto data = unhex(f[2]);
            if (!data || data->empty()) return bad(where + " has a page of the wrong form");
            e.data = std::move(*data);
        }
        // Exactly the command's length when it succeeded; a failed NVMe command brings nothing, a
        // failed ATA command what came before it failed.
        const bool fits = e.result == ReadStatus::Success ? reads_length(*ci, e.data.size())
                          : protocol == Protocol::Nvme    ? e.data.empty()
                                                          : e.data.size() <= ci->bytes;
        if (!fits) return bad(where + " has a page of the wrong length");
        // Both ways round: a command with registers must bring them, and one without must have "-"
        // here.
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
        if (bridged) {
            // A command that succeeded must name no failure; one that failed may name any known
            // one, None included.
            const auto why = usb_bridge::failure_named(f[4]);
            if (!why || (e.result == ReadStatus::Success && *why != usb_bridge::Failure::None))
                return bad(where + " says nothing the tunnel could fail of, or that a command that came failed");
            e.failure = *why;
        }
        rec.entries.push_back(std::move(e));
    }
    return rec;
}

}  // namespace

// Cuts the text after its last ending line, dropping a block that was still being printed. If the
// last ending's newline is byte 40 of 55, the first 40 bytes are kept; with no ending the result
// is empty. The blocks themselves aren't checked here, which is left to parse.
std::string_view whole_blocks(std::string_view text) {
    std::size_t keep = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t nl = text.find('\n', at);
        if (nl == std::string_view::npos) break;
        if (ending_named(text.substr(at, nl - at))) keep = nl + 1;
        at = nl + 1;
    }
    return text.substr(0, keep);
}

// Gathers lines until one is an ending, then has parse_block read them as one drive. It is all or
// nothing: one bad block gives up the recordings already read, and `error` says why.
std::optional<std::vector<Recording>> parse(std::string_view text, std::string& error) {
    const auto bad = [&](std::string why) -> std::optional<std::vector<Recording>> {
        error = std::move(why);
        return std::nullopt;
    };
    if (text.size() > kMaxDrives * kMaxBlock) return bad("the helper printed more than its pages");
    if (text.empty()) return bad("the helper printed nothing");
    // The loop relies on this: with a newline at the very end, each search below finds one.
    // Otherwise nl + 1 would wrap to 0 and the loop would never move on.
    if (text.back() != '\n') return bad("the helper's last line is cut short");
    std::vector<Recording> out;
    std::vector<std::string_view> block;
    std::size_t line = 0, block_bytes = 0;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        block.push_back(text.substr(0, nl));
        block_bytes += nl + 1;
        text.remove_prefix(nl + 1);
        ++line;
        // Checked at each line, so a block without an ending is stopped at the limit and not
        // gathered to the end of the text.
        if (block_bytes > kMaxBlock) return bad("the helper printed more than a drive's pages");
        if (!ending_named(block.back())) continue;
        if (block.size() < 2) return bad("line " + std::to_string(line) + " of the helper's pages ends no block");
        auto rec = parse_block(block, line + 1 - block.size(), error);
        if (!rec) return std::nullopt;
        // Checked before adding, so exactly kMaxDrives drives are still accepted.
        if (out.size() == kMaxDrives) return bad("the helper printed more drives than it reads");
        out.push_back(std::move(*rec));
        block.clear();
        block_bytes = 0;
    }
    if (!block.empty()) return bad("the helper stopped before a drive's last line");
    return out;
}

std::unique_ptr<Device> replay(Recording recording) { return std::make_unique<ReplayDevice>(std::move(recording)); }

// Tells a helper of another format from text that isn't a helper's at all: the name must match and
// some other format word must follow it. A heading with nothing after the name's space gives
// false.
bool other_format(std::string_view text) {
    const std::string heading = std::string(kHelperName) + " ";
    if (!text.starts_with(heading)) return false;
    text.remove_prefix(heading.size());
    const std::string_view format = text.substr(0, text.find_first_of(" \n"));
    return !format.empty() && format != std::to_string(kFormat);
}

}  // namespace zelvar::platform::devices::helper_pages
