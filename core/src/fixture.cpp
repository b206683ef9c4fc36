/*
 * Reads fixture documents and commands from JSON and turns recorded health into the raw pages that
 * report building takes. The readers build a local value and hand it out only once the whole read
 * succeeded; the first error ends the read and goes up to the caller. A drive and a command are
 * read in two passes over the same text: the first notes what is there or where it lies, the
 * second parses those spans with fresh parsers. `raw` and `complete` work on the finished values
 * and look at the same recorded forms, so a derived support kind fits the pages later delivered.
 */
#include "fixture.hpp"

#include <utility>

namespace zelvar::fixture {

using json::Parser;
using json::Read;

namespace {

using health::Bytes;

// ---------------------------------------------------------------- reading

// Position of the next value's first character (white space skipped), so a
// record can be read a second time over the same span.
Read<std::size_t> value_start(Parser& p) {
    // Peeking consumes nothing of the value itself, so the caller can still read it with the same
    // parser afterwards.
    auto k = p.peek();
    if (!k) return fail(std::move(k).error());
    return p.offset();
}

// Reads one value with `read` into `out`.
template <class T, class F>
json::Status assign(Parser& p, T& out, F&& read) {
    // `out` is written only after the read succeeded; a failed read leaves the target as it was.
    auto v = read(p);
    if (!v) return fail(std::move(v).error());
    out = std::move(*v);
    return {};
}

Read<std::string> read_text(Parser& p) { return p.read_string("a string"); }

Read<health::IoStats> read_io(Parser& p) { return health::read_io_stats(p); }

Read<FixtureAta> read_ata(Parser& p) {
    FixtureAta out;
    // The position of a name here is the index the switch below receives, so the two must change
    // together. The 0 passed to `read_object` is the set of required members: none.
    static const std::vector<std::string_view> names = {"attributes", "threshold_exceeded", "identify"};
    auto r = json::read_object(p, "struct FixtureAta", names, 0, [&](std::size_t i, Parser& p) -> json::Status {
        switch (i) {
            case 0:
                return assign(p, out.attributes, ata::read_attributes);
            case 1:
                return json::read_optional(p, out.threshold_exceeded,
                                           [](Parser& p) { return p.read_bool("a boolean"); });
            default:
                return json::read_optional(p, out.identify, [](Parser& p) { return ata::read_identify(p); });
        }
    });
    if (!r) return fail(std::move(r).error());
    return out;
}

// Reads the members of one command variant out of the object at [begin, end),
// where `cmd` was already read and now counts as a key to skip.
template <class F>
json::Status read_variant(std::string_view doc, std::size_t begin, std::size_t end, std::string_view expected,
                          const std::vector<std::string_view>& names, std::uint64_t required, F&& on_member) {
    // The parser gets the whole document with bounds instead of a cut-out text, so error positions
    // keep counting from the start of the document.
    Parser p(doc, begin, end);
    return json::read_object(p, expected, names, required, std::forward<F>(on_member));
}

}  // namespace

Read<FixtureHealth> read_health(Parser& p) {
    FixtureHealth out;
    // The order is tied to the case numbers below, with `detail`, index 7, handled by the default.
    // Several forms of health may be recorded side by side; reading keeps them all, and `raw`
    // chooses between them.
    static const std::vector<std::string_view> names = {"nvme", "nvme_hex", "nvme_identify", "nvme_identify_hex",
                                                        "ata",  "ata_hex",  "unavailable",   "detail"};
    auto r = json::read_object(p, "struct FixtureHealth", names, 0, [&](std::size_t i, Parser& p) -> json::Status {
        switch (i) {
            case 0:
                return json::read_optional(p, out.nvme, [](Parser& p) { return nvme::read_smart_log(p); });
            case 1:
                return json::read_optional(p, out.nvme_hex, read_text);
            case 2:
                return json::read_optional(p, out.nvme_identify,
                                           [](Parser& p) { return nvme::read_identify_controller(p); });
            case 3:
                return json::read_optional(p, out.nvme_identify_hex, read_text);
            case 4:
                return json::read_optional(p, out.ata, read_ata);
            case 5:
                return json::read_optional(p, out.ata_hex, read_text);
            case 6:
                return json::read_optional(p, out.unavailable, read_text);
            default:
                return json::read_optional(p, out.detail, read_text);
        }
    });
    if (!r) return fail(std::move(r).error());
    return out;
}

// The drive object is walked once: `health` and `io` are read on the spot,
// every other member is set aside and read as a member of the drive at the end.
Read<FixtureDrive> read_drive(Parser& p) {
    FixtureDrive out;
    ZV_TRY(p.begin_object("struct FixtureDrive"));
    // What the second pass needs to read a member later: its value's span, and the end of its key
    // for errors about the key. The name is copied because the loop reuses `key`.
    struct Aside {
        std::string key;
        std::size_t key_end;
        std::size_t begin;
        std::size_t end;
    };
    std::vector<Aside> aside;
    bool seen_health = false;
    bool seen_io = false;
    std::string key;
    for (;;) {
        ZV_TRY_ASSIGN(const bool more, p.next_key(key));
        if (!more) break;
        if (key == "health" || key == "io") {
            // This loop walks the keys itself, so it has to refuse repeated ones here. The flag
            // marks the key as seen, not its value: a null `health` followed by a second `health`
            // is still a duplicate.
            bool& seen = key == "health" ? seen_health : seen_io;
            if (seen) return fail(p.error_at("duplicate field `" + key + "`", p.key_end()));
            seen = true;
            json::Status r = key == "health" ? json::read_optional(p, out.health, read_health)
                                             : json::read_optional(p, out.io, read_io);
            if (!r) return fail(std::move(r).error());
            continue;
        }
        // Taken before the value is skipped, since the parser then moves on past the key.
        const std::size_t key_end = p.key_end();
        ZV_TRY_ASSIGN(const auto span, p.skip());
        // A key that is neither handled above nor a member of the drive is dropped here without an
        // error, after its value was stepped over.
        if (model::DriveReader::is_member(key)) aside.push_back({key, key_end, span.first, span.second});
    }
    model::DriveReader drive;
    for (const auto& m : aside) {
        // Members are replayed in document order, each with a parser confined to its own value.
        Parser member(p.document(), m.begin, m.end);
        ZV_TRY(drive.read_member(member, m.key, m.key_end));
    }
    ZV_TRY_ASSIGN(out.drive, drive.finish(p));
    return out;
}

Read<Fixture> read_fixture(std::string_view text) {
    Parser p(text);
    Fixture out;
    static const std::vector<std::string_view> names = {"now", "drives", "snapshots"};
    auto r = json::read_object(p, "struct Fixture", names, 0, [&](std::size_t i, Parser& p) -> json::Status {
        switch (i) {
            case 0:
                return json::read_optional(p, out.now, [](Parser& p) { return p.read_i64("i64"); });
            case 1:
                // Drives are kept as written; filling in model, key and health support is left to
                // `complete`.
                return json::read_list(p, out.drives, read_drive);
            default:
                return assign(p, out.snapshots, classify::read_snapshots);
        }
    });
    if (!r) return fail(std::move(r).error());
    // Run last, on the parser that now stands behind the object, to refuse anything but white
    // space after it.
    ZV_TRY(p.finish());
    return out;
}

// The object is walked once for `cmd`, every other member set aside; the same
// span is then read as the members of the command it names.
Read<FixtureCommand> read_command(std::string_view text) {
    Parser p(text);
    // Must be taken before the object is read, as the parser won't go back. For a text of one
    // space and {"cmd":"unplug","id":"d1"}, `begin` is 1 and `end` below becomes 27, just past the
    // closing brace.
    ZV_TRY_ASSIGN(const std::size_t begin, value_start(p));
    // The index of the name found becomes `which`, so this order has to match the cases of the
    // switch below.
    static const std::vector<std::string_view> commands = {"plug", "unplug", "set_health"};
    static const std::vector<std::string_view> tag = {"cmd"};
    std::size_t which = 0;
    auto r = json::read_object(p, "internally tagged enum FixtureCommand", tag, json::bits({0}),
                               [&](std::size_t, Parser& p) -> json::Status {
                                   return assign(p, which, [](Parser& p) { return p.read_enum(commands); });
                               });
    if (!r) return fail(std::move(r).error());
    const std::size_t end = p.offset();

    FixtureCommand out;
    json::Status members;
    switch (which) {
        case 0: {
            Plug plug;
            // `cmd` isn't among the names, so this second pass skips it like an unknown member.
            // `drive` is required.
            members = read_variant(text, begin, end, "struct variant FixtureCommand::Plug", {"drive"}, json::bits({0}),
                                   [&](std::size_t, Parser& p) { return assign(p, plug.drive, read_drive); });
            out = std::move(plug);
            break;
        }
        case 1: {
            Unplug unplug;
            members = read_variant(text, begin, end, "struct variant FixtureCommand::Unplug", {"id"}, json::bits({0}),
                                   [&](std::size_t, Parser& p) { return assign(p, unplug.id, read_text); });
            out = std::move(unplug);
            break;
        }
        default: {
            SetHealth set;
            members = read_variant(text, begin, end, "struct variant FixtureCommand::SetHealth", {"id", "health", "io"},
                                   json::bits({0, 1}), [&](std::size_t i, Parser& p) -> json::Status {
                                       switch (i) {
                                           case 0:
                                               return assign(p, set.id, read_text);
                                           case 1:
                                               return assign(p, set.health, read_health);
                                           default:
                                               return json::read_optional(p, set.io, read_io);
                                       }
                                   });
            out = std::move(set);
            break;
        }
    }
    // Checked once for all three commands. An error inside the command is thus reported ahead of
    // text trailing after it, which the first parser checks next.
    if (!members) return fail(std::move(members).error());
    ZV_TRY(p.finish());
    return out;
}

// ---------------------------------------------------------------- raw health

namespace {

// Brings a page to exactly `n` bytes: for 512, a page of 3 bytes gains 509 zeros and one of 600
// loses its last 88. Fixtures may therefore record just the start of a page.
Bytes sized(Bytes b, std::size_t n) {
    b.resize(n, 0);
    return b;
}

}  // namespace

Result<health::RawHealth> FixtureHealth::raw(const model::Drive& drive) const {
    // The error names the drive and the member, so the bad text can be found in a fixture with
    // many drives.
    auto decode = [&](const std::string& text, std::string_view key) -> Result<Bytes> {
        auto bytes = health::from_hex(text);
        if (!bytes)
            return fail(
                error::Error::invalid_argument("Fixture " + drive.id + ": " + std::string(key) + " isn't valid hex"));
        return std::move(*bytes);
    };

    // The first recorded form decides; later ones are not looked at.
    if (nvme_hex) {
        // Text that doesn't decode fails the whole call; it doesn't fall back to another recorded
        // form.
        ZV_TRY_ASSIGN(Bytes log, decode(*nvme_hex, "nvme_hex"));
        std::optional<Bytes> identify;
        // A recorded hexadecimal page goes before the decoded Identify record. With neither, the
        // page stays absent rather than becoming a page of zeros.
        if (nvme_identify_hex) {
            ZV_TRY_ASSIGN(Bytes page, decode(*nvme_identify_hex, "nvme_identify_hex"));
            identify = sized(std::move(page), 4096);
        } else if (nvme_identify) {
            identify = sized(nvme_identify->to_bytes(), 4096);
        }
        return health::RawHealth{
            health::RawHealth::Nvme{sized(std::move(log), 512), std::move(identify), std::nullopt}};
    }
    if (nvme) {
        std::optional<Bytes> identify;
        if (nvme_identify) identify = nvme_identify->to_bytes();
        return health::RawHealth{health::RawHealth::Nvme{nvme->to_bytes(), std::move(identify), std::nullopt}};
    }
    if (ata_hex) {
        ZV_TRY_ASSIGN(Bytes both, decode(*ata_hex, "ata_hex"));
        // The text holds two pages in a row, 512 bytes of data and then 512 of thresholds.
        // Resizing first keeps both copies below within range: from 600 bytes, the thresholds get
        // the last 88 and 424 zeros.
        both.resize(1024, 0);
        Bytes data(both.begin(), both.begin() + 512);
        Bytes thresholds(both.begin() + 512, both.end());
        return health::RawHealth{
            health::RawHealth::Ata{std::move(data), std::move(thresholds), std::nullopt, std::nullopt}};
    }
    if (ata) {
        // Both pages come from the one attribute list, so data and thresholds agree. The recorded
        // threshold verdict isn't part of either page and travels beside them.
        auto [data, thresholds] = ata::encode_attributes(ata->attributes);
        std::optional<Bytes> identify;
        if (ata->identify) identify = ata->identify->to_bytes();
        return health::RawHealth{health::RawHealth::Ata{std::move(data), std::move(thresholds), std::move(identify),
                                                        ata->threshold_exceeded}};
    }
    // Having nothing recorded is an answer, not an error. The fixture's own reason comes first,
    // then the drive's, then a general text.
    std::string reason = unavailable                   ? *unavailable
                         : drive.health_support.reason ? *drive.health_support.reason
                                                       : std::string("No health data for this drive.");
    return health::RawHealth{health::Unavailable{std::move(reason), detail}};
}

// ---------------------------------------------------------------- completion

FixtureDrive complete(FixtureDrive fd) {
    model::Drive& d = fd.drive;
    if (d.model.empty()) d.model = "Drive";
    // Comes after the model is filled in, because the key is made from it; the other order would
    // give a drive without a model a different key.
    if (d.key.empty()) d.key = model::Drive::make_key(d.model, d.serial, d.id);
    if (d.interface_label.empty()) d.interface_label = std::string(classify::interface_label(d.interface));
    // A kind the fixture states is kept with its reason, even if the recorded health is of another
    // kind.
    if (d.health_support.kind.empty()) {
        const FixtureHealth* h = fd.health ? &*fd.health : nullptr;
        model::HealthSupport hs;
        // NVMe is tested before ATA, as in `raw`, so a drive with both recorded gets the kind
        // whose pages are delivered. An Identify record alone doesn't count as health data.
        if (h && (h->nvme || h->nvme_hex)) {
            hs.kind = "nvme";
        } else if (h && (h->ata || h->ata_hex)) {
            hs.kind = "ata";
        } else {
            hs.kind = "none";
            // `raw` falls back on this reason when the recorded health gives none of its own.
            hs.reason = std::string(classify::unavailable_reason(d.interface, d.protocol));
        }
        d.health_support = std::move(hs);
    }
    return fd;
}

}  // namespace zelvar::fixture
