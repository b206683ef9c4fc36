// SPDX-License-Identifier: GPL-3.0-or-later
#include "drives/fixture.hpp"

#include <algorithm>
#include <utility>

#include "drives/classify.hpp"
#include "drives/recorded.hpp"
#include "support/json_record.hpp"

namespace zelvar::fixture {

using json::Parser;
using json::Read;

namespace {

using health::Bytes;

// ---------------------------------------------------------------- reading

// Position of the next value's first character (white space skipped), so a
// record can be read a second time over the same span.
Read<std::size_t> value_start(Parser& p) {
    // The offset is read only after peek has moved past the white space; taken earlier, it would
    // point at the blanks in front of the value.
    auto k = p.peek();
    if (!k) return fail(std::move(k).error());
    return p.offset();
}

Read<health::IoStats> read_io(Parser& p) { return health::read_io_stats(p); }

constexpr json::Record kFixtureAta{
    "struct FixtureAta",
    json::field<&FixtureAta::attributes>("attributes", ata::read_attributes),
    json::field<&FixtureAta::threshold_exceeded>("threshold_exceeded"),
    json::field<&FixtureAta::identify>("identify", ata::read_identify),
};

// No member is required here, and several forms of the same health may be recorded side by side;
// reading keeps them all, and FixtureHealth::raw picks one by its own order.
constexpr json::Record kFixtureHealth{
    "struct FixtureHealth",
    json::field<&FixtureHealth::nvme>("nvme", nvme::read_smart_log),
    json::field<&FixtureHealth::nvme_hex>("nvme_hex"),
    json::field<&FixtureHealth::nvme_identify>("nvme_identify", nvme::read_identify_controller),
    json::field<&FixtureHealth::nvme_identify_hex>("nvme_identify_hex"),
    json::field<&FixtureHealth::ata>("ata", kFixtureAta),
    json::field<&FixtureHealth::ata_hex>("ata_hex"),
    json::field<&FixtureHealth::self_test>("self_test", selftest::read_capability),
    json::field<&FixtureHealth::self_test_log>("self_test_log", selftest::read_log),
    json::field<&FixtureHealth::unavailable>("unavailable"),
    json::field<&FixtureHealth::detail>("detail"),
    json::field<&FixtureHealth::cause>("cause", health::read_cause),
    json::field<&FixtureHealth::standby>("standby"),
};

constexpr json::Record kFixture{
    "struct Fixture",
    json::field<&Fixture::now>("now"),
    json::field<&Fixture::drives>("drives", read_drive),
    json::field<&Fixture::snapshots>("snapshots", recorded::read_snapshots),
};

// The members of each command besides its `cmd`.
constexpr json::Record kPlug{
    "struct variant FixtureCommand::Plug",
    json::field<&Plug::drive>("drive", read_drive).required(),
};
constexpr json::Record kUnplug{
    "struct variant FixtureCommand::Unplug",
    json::field<&Unplug::id>("id").required(),
};
// A command without `id` or `health` fails to read, while `io` may be left out.
constexpr json::Record kSetHealth{
    "struct variant FixtureCommand::SetHealth",
    json::field<&SetHealth::id>("id").required(),
    json::field<&SetHealth::health>("health", read_health).required(),
    json::field<&SetHealth::io>("io", read_io),
};

// The record is a template argument, not a function argument, so that every instantiation has the
// same plain signature and fits the function pointer in Command. This needs a record with static
// storage, such as the constexpr ones above.
template <const auto& Members>
Read<FixtureCommand> read_members(Parser& p) {
    auto v = Members.read(p);
    if (!v) return fail(std::move(v).error());
    return FixtureCommand(std::move(*v));
}

// Each command by its `cmd`, with the reader of its members.
struct Command {
    std::string_view cmd;
    Read<FixtureCommand> (*read)(Parser&);
};
// read_command builds its list of accepted words from this table and uses the position found there
// as an index back into it, so a new command needs one entry here and the entries may stand in any
// order.
constexpr Command kCommands[] = {
    {"plug", read_members<kPlug>},
    {"unplug", read_members<kUnplug>},
    {"set_health", read_members<kSetHealth>},
};

}  // namespace

Read<FixtureHealth> read_health(Parser& p) { return kFixtureHealth.read(p); }

// The drive object is walked once: `health` and `io` are read on the spot,
// every other member is set aside and read as a member of the drive at the end.
Read<FixtureDrive> read_drive(Parser& p) {
    FixtureDrive out;
    ZV_TRY(p.begin_object("struct FixtureDrive"));
    // Holds where a value stands in the document, not the value itself. The key is copied because
    // the loop reuses one string for every key.
    struct Aside {
        std::string key;
        std::size_t key_end;
        std::size_t begin;
        std::size_t end;
    };
    std::vector<Aside> aside;
    // Flags tell a repeated member, since the optional itself can't: a first `health` read as
    // nothing would leave it as empty as before.
    bool seen_health = false;
    bool seen_io = false;
    std::string key;
    for (;;) {
        ZV_TRY_ASSIGN(const bool more, p.next_key(key));
        if (!more) break;
        if (key == "health" || key == "io") {
            bool& seen = key == "health" ? seen_health : seen_io;
            // DriveReader is never handed these two keys, so a repeat has to be caught here.
            if (seen) return fail(json::duplicate_field(p, key, p.key_end()));
            seen = true;
            json::Status r = key == "health" ? json::read_optional(p, out.health, read_health)
                                             : json::read_optional(p, out.io, read_io);
            if (!r) return fail(std::move(r).error());
            continue;
        }
        // Taken while the parser still stands at the key, before skip moves it past the value.
        const std::size_t key_end = p.key_end();
        // Unknown members are skipped as well, because the parser must be past the value before
        // the next key can be read; only their span is dropped.
        ZV_TRY_ASSIGN(const auto span, p.skip());
        if (model::DriveReader::is_member(key)) aside.push_back({key, key_end, span.first, span.second});
    }
    model::DriveReader drive;
    // Members are replayed in document order, after the whole object was walked. An error in
    // `health` or `io` is therefore reported before one in a drive member, even if the drive
    // member comes first in the text.
    for (const auto& m : aside) {
        // The parser gets the whole document with bounds, not a cut-out piece, so its offsets
        // still count from the document's start and agree with key_end.
        Parser member(p.document(), m.begin, m.end);
        ZV_TRY(drive.read_member(member, m.key, m.key_end));
    }
    ZV_TRY_ASSIGN(out.drive, drive.finish(p));
    // A recorded drive names its bridge's family; what the family's tunnel carries is the table's.
    auto& support = out.drive.health_support;
    if (support.bridge) classify::through_bridge(support, *support.bridge);
    return out;
}

Read<Fixture> read_fixture(std::string_view text) {
    Parser p(text);
    ZV_TRY_ASSIGN(Fixture out, kFixture.read(p));
    ZV_TRY(p.finish());
    return out;
}

// The object is walked once for `cmd`, every other member set aside; the same
// span is then read as the members of the command it names.
Read<FixtureCommand> read_command(std::string_view text) {
    Parser p(text);
    ZV_TRY_ASSIGN(const std::size_t begin, value_start(p));
    static const std::vector<std::string_view> commands = [] {
        std::vector<std::string_view> names;
        for (const Command& c : kCommands) names.push_back(c.cmd);
        return names;
    }();
    static const std::vector<std::string_view> tag = {"cmd"};
    std::size_t which = 0;
    ZV_TRY(json::read_object(p, "internally tagged enum FixtureCommand", tag, json::bits({0}),
                             [&](std::size_t, Parser& q) -> json::Status {
                                 // Stores the word's position in `commands`: "set_health" gives 2,
                                 // which selects the third entry of kCommands.
                                 ZV_TRY_ASSIGN(which, q.read_enum(commands));
                                 return {};
                             }));
    // From here `p` stays behind the object while a second parser reads the span again, so the
    // closing p.finish() looks only at what follows the object. Errors in the command's members
    // come before errors in that remainder.
    const std::size_t end = p.offset();

    // `cmd` now counts as a key to skip.
    Parser members(text, begin, end);
    ZV_TRY_ASSIGN(FixtureCommand out, kCommands[which].read(members));
    ZV_TRY(p.finish());
    return out;
}

// ---------------------------------------------------------------- raw health

namespace {

// Pads a short page with zeros and cuts a long one, so the result has exactly `n` bytes.
Bytes sized(Bytes b, std::size_t n) {
    b.resize(n, 0);
    return b;
}

// SMART data that offers `c`'s self-tests with its estimates, its checksum made good again.
void offer_self_tests(Bytes& data, const selftest::Capability& c) {
    // A shorter buffer is left as it is: the writes below use fixed offsets and the page's last
    // byte.
    if (data.size() < ata::kPageSize) return;
    std::uint8_t cap = 0;
    // Short and extended share bit 0x10, so offering either marks both; conveyance has 0x20. Both
    // masks carry 0x01, so all kinds together give 0x31, conveyance alone 0x21, and none leaves 0.
    if (c.offers(selftest::Kind::Short) || c.offers(selftest::Kind::Extended)) cap |= 0x11;
    if (c.offers(selftest::Kind::Conveyance)) cap |= 0x21;
    data[367] = cap;
    // Estimates are capped before the cast, which would otherwise wrap: 400 minutes is stored as
    // 255, not 144. A missing estimate becomes 0.
    data[372] = static_cast<std::uint8_t>(std::min<std::uint32_t>(c.short_minutes.value_or(0), 0xFF));
    const std::uint32_t extended = c.extended_minutes.value_or(0);
    // One byte holds up to 254 minutes; from 255 on it is 0xFF and the 16-bit value in bytes 375
    // and 376, low byte first, carries the time. For 300 minutes byte 373 is 0xFF, 375 is 0x2C and
    // 376 is 0x01. The pair is written for short times too, and stops at 65535.
    data[373] = extended >= 0xFF ? 0xFF : static_cast<std::uint8_t>(extended);
    data[375] = static_cast<std::uint8_t>(std::min<std::uint32_t>(extended, 0xFFFF));
    data[376] = static_cast<std::uint8_t>(std::min<std::uint32_t>(extended, 0xFFFF) >> 8);
    data[374] = static_cast<std::uint8_t>(std::min<std::uint32_t>(c.conveyance_minutes.value_or(0), 0xFF));
    // Must follow all the writes above. The last byte is left out of the sum and then set so that
    // the whole page adds up to 0 modulo 256: a sum of 1000 leaves 232, so the last byte becomes
    // 24.
    unsigned sum = 0;
    for (std::size_t i = 0; i + 1 < ata::kPageSize; ++i) sum += data[i];
    data[ata::kPageSize - 1] = static_cast<std::uint8_t>(-sum);
}

}  // namespace

// Fails only when the hex of the chosen form can't be decoded. A recording without health data is
// no failure: it gives a RawHealth that holds Unavailable.
Result<health::RawHealth> FixtureHealth::raw(const model::Drive& drive) const {
    auto decode = [&](const std::string& text, std::string_view key) -> Result<Bytes> {
        auto bytes = health::from_hex(text);
        if (!bytes)
            return fail(
                error::Error::invalid_argument("Fixture " + drive.id + ": " + std::string(key) + " isn't valid hex"));
        return std::move(*bytes);
    };

    // The first recorded form decides; later ones are not looked at.
    if (nvme_hex) {
        ZV_TRY_ASSIGN(Bytes log, decode(*nvme_hex, "nvme_hex"));
        std::optional<Bytes> identify;
        // The identify page in hex goes before the decoded record; with neither, the log is
        // returned without one.
        if (nvme_identify_hex) {
            ZV_TRY_ASSIGN(Bytes page, decode(*nvme_identify_hex, "nvme_identify_hex"));
            identify = sized(std::move(page), 4096);
        } else if (nvme_identify) {
            identify = sized(to_bytes(*nvme_identify), 4096);
        }
        return health::RawHealth{
            health::RawHealth::Nvme{sized(std::move(log), 512), std::move(identify), std::nullopt, std::nullopt}};
    }
    if (nvme) {
        std::optional<Bytes> identify;
        if (nvme_identify) identify = to_bytes(*nvme_identify);
        return health::RawHealth{
            health::RawHealth::Nvme{to_bytes(*nvme), std::move(identify), std::nullopt, std::nullopt}};
    }
    if (ata_hex) {
        ZV_TRY_ASSIGN(Bytes both, decode(*ata_hex, "ata_hex"));
        // Resizing first keeps both halves in range whatever was recorded. A recording of just 512
        // bytes gets thresholds that are all zero, and bytes past 1024 are dropped.
        both.resize(1024, 0);
        Bytes data(both.begin(), both.begin() + 512);
        Bytes thresholds(both.begin() + 512, both.end());
        return health::RawHealth{
            health::RawHealth::Ata{std::move(data), std::move(thresholds), std::nullopt, std::nullopt, std::nullopt}};
    }
    if (ata) {
        auto [data, thresholds] = ata::encode_attributes(ata->attributes);
        // Only this form is patched, since its page is encoded from the attributes alone; a page
        // given as ata_hex keeps the bytes it was recorded with.
        if (self_test) offer_self_tests(data, *self_test);
        std::optional<Bytes> identify;
        if (ata->identify) identify = to_bytes(*ata->identify);
        return health::RawHealth{health::RawHealth::Ata{std::move(data), std::move(thresholds), std::move(identify),
                                                        ata->threshold_exceeded, std::nullopt}};
    }
    // The fixture's own words win over the reason on the drive, which complete() fills in when it
    // settles on no health support.
    std::string reason = unavailable                   ? *unavailable
                         : drive.health_support.reason ? *drive.health_support.reason
                                                       : std::string("No health data for this drive.");
    // A detail, or a drive that offers health data and recorded none, stands for a read that failed.
    const health::Cause cause = this->cause ? *this->cause
                                : detail || drive.health_support.kind != model::HealthSupport::Kind::None
                                    ? health::Cause::Io
                                    : classify::unavailable_cause(drive.interface);
    return health::RawHealth{health::Unavailable{std::move(reason), detail, cause}};
}

// ---------------------------------------------------------------- completion

FixtureDrive complete(FixtureDrive fd) {
    model::Drive& d = fd.drive;
    recorded::hide_system_volumes(d.volumes);
    if (d.model.empty()) d.model = "Drive";
    // Comes after the model is filled in, because the key is made from it: a nameless drive gets a
    // key made with "Drive".
    if (d.key.empty()) d.key = model::Drive::make_key(d.model, d.serial, d.id);
    if (d.interface_label.empty()) d.interface_label = std::string(classify::interface_label(d.interface));
    // A kind the recording states is kept; only Unknown is worked out from the forms of health
    // present.
    if (d.health_support.kind == model::HealthSupport::Kind::Unknown) {
        const FixtureHealth* h = fd.health ? &*fd.health : nullptr;
        model::HealthSupport hs;
        // NVMe is tested before ATA, as in raw(), so a recording with both gets the kind of the
        // data raw() returns.
        if (h && (h->nvme || h->nvme_hex)) {
            hs.kind = model::HealthSupport::Kind::Nvme;
        } else if (h && (h->ata || h->ata_hex)) {
            hs.kind = model::HealthSupport::Kind::Ata;
        } else {
            hs.kind = model::HealthSupport::Kind::None;
            hs.reason = std::string(classify::unavailable_reason(d.interface, d.protocol));
        }
        // Replaces the whole record, so anything recorded beside an Unknown kind, such as a
        // reason, goes with it.
        d.health_support = std::move(hs);
    }
    return fd;
}

}  // namespace zelvar::fixture
