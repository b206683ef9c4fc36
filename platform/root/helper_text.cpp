// SPDX-License-Identifier: GPL-3.0-or-later
#include "root/helper_text.hpp"

#include <cstdio>

namespace zelvar::platform::root::pages {

namespace {

// Prints a Recording as the helper's text and turns an Ending into its word and back. The text is
// a header line with the format and the request's arguments, a line for each entry, and the
// ending's word last. Words are found by the enumerator's value, so this array must keep Ending's
// order.
constexpr std::string_view kEndings[] = {"end", "gone", "refused", "out-of-time", "open-failed"};

// The mask drops the high bits, so `hex` can pass a whole byte for its low digit: a7h gives a,
// then 7.
char hex_digit(unsigned v) { return "0123456789abcdef"[v & 15]; }

std::string hex(std::span<const std::uint8_t> bytes) {
    std::string s;
    s.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        s += hex_digit(b >> 4);
        s += hex_digit(b);
    }
    return s;
}

}  // namespace

std::string_view ending_word(Ending e) { return kEndings[static_cast<std::size_t>(e)]; }

std::optional<Ending> ending_named(std::string_view line) {
    for (std::size_t i = 0; i < std::size(kEndings); ++i)
        if (line == kEndings[i]) return static_cast<Ending>(i);
    return std::nullopt;
}

std::string print(const Recording& recording) {
    std::string s(kHelperName);
    s += " " + std::to_string(kFormat);
    for (const auto& a : arguments(recording.request)) s += " " + a;
    if (recording.bridge) s += " " + std::string(usb_bridge::name(*recording.bridge));
    s += "\n";
    const bool bridged = info(recording.request.kind).bridged;
    for (const Entry& e : recording.entries) {
        char rc[16];
        std::snprintf(rc, sizeof rc, "%08x", static_cast<unsigned>(e.result));
        s += std::string(info(e.command).name) + " " + rc + " ";
        // A dash stands for no data, so the fields after it keep their places.
        s += e.data.empty() ? "-" : hex(e.data);
        if (e.registers) {
            const AtaRegs& g = *e.registers;
            const std::uint8_t regs[] = {g.error, g.count, g.lba_low, g.lba_mid, g.lba_high, g.device, g.status};
            s += " " + hex(regs);
        } else {
            s += " -";
        }
        // Only bridged kinds have this fifth field; other entry lines end at the registers.
        if (bridged) s += " " + std::string(usb_bridge::failure_word(e.failure));
        s += "\n";
    }
    s += std::string(ending_word(recording.ending)) + "\n";
    return s;
}

}  // namespace zelvar::platform::root::pages
