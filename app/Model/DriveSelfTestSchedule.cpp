// SPDX-License-Identifier: GPL-3.0-or-later
#include "Model/DriveSelfTestSchedule.hpp"

#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <limits>

#include "Bridge/EngineCall.hpp"
#include "Bridge/FileJSON.hpp"
#include "Model/AppPaths.hpp"
#include "Model/FileIO.hpp"
#include "Model/Prefs.hpp"

namespace halvora::DriveSelfTestSchedule {

namespace {

// A kept start, unless it is later than now: a wrong clock left it, and it counts as never.
std::optional<std::int64_t> counted(std::optional<std::int64_t> last, std::int64_t now) {
    return last && *last <= now ? last : std::nullopt;
}

// When a kind falls due: its last start plus its period; never started is due since always.
std::int64_t dueAt(std::optional<std::int64_t> last, std::int64_t every) {
    return last ? *last + every : std::numeric_limits<std::int64_t>::min();
}

struct Due {
    std::int64_t since;
    Kind kind;
};

// The kind due on a drive now, and since when; none when nothing is.
std::optional<Due> dueOn(const DriveInput& d, std::int64_t now) {
    const auto extended = counted(d.last.extended, now);
    if (d.offersExtended) {
        if (const std::int64_t at = dueAt(extended, kExtendedEverySeconds); at <= now) return Due{at, Kind::extended};
    }
    if (!d.offersShort) return std::nullopt;
    // The newer of the two starts counts: an extended test is a short one and more.
    auto last = counted(d.last.shortTest, now);
    if (extended && (!last || *extended > *last)) last = extended;
    if (const std::int64_t at = dueAt(last, kShortEverySeconds); at <= now) return Due{at, Kind::shortTest};
    return std::nullopt;
}

}  // namespace

std::string_view word(Kind kind) { return kind == Kind::extended ? "extended" : "short"; }

Decision decide(const std::vector<DriveInput>& drives, bool anyTesting, bool onBattery, const Settings& settings,
                std::int64_t now) {
    if (!settings.on) return Decision::none(Why::off);
    if (onBattery) return Decision::none(Why::onBattery);
    if (anyTesting) return Decision::none(Why::testing);
    std::optional<Decision> chosen;
    std::int64_t chosenSince = 0;
    bool asleepDue = false;
    for (const DriveInput& d : drives) {
        const auto due = dueOn(d, now);
        if (!due) continue;
        if (d.asleep && !settings.wake) {
            asleepDue = true;
            continue;
        }
        if (!chosen || due->since < chosenSince) {
            chosen = Decision{Why::start, d.key, due->kind};
            chosenSince = due->since;
        }
    }
    if (chosen) return *chosen;
    return Decision::none(asleepDue ? Why::asleep : Why::nothingDue);
}

Offer offerOf(const HealthReport& report) {
    if (!report.drive_self_test) return {};
    const DriveSelfTest& test = *report.drive_self_test;
    return {test.offered.offers(DriveSelfTestKind::Short), test.offered.offers(DriveSelfTestKind::Extended),
            test.running.has_value()};
}

Decision plan(const std::vector<Reading>& readings, const Starts& starts, bool onBattery, const Settings& settings,
              std::int64_t now) {
    std::vector<DriveInput> drives;
    bool anyTesting = false;
    for (const Reading& r : readings) {
        if (!r.report) continue;
        const Offer offer = engineCalls().offer(*r.report);
        // A sleeping disk runs nothing: a test its last reading showed has ended since.
        anyTesting = anyTesting || (offer.running && !r.asleep);
        const auto kept = starts.find(r.key);
        drives.push_back(
            {r.key, offer.shortTest, offer.extended, kept == starts.end() ? LastStarts{} : kept->second, r.asleep});
    }
    return decide(drives, anyTesting, onBattery, settings, now);
}

Starter starterFor(std::shared_ptr<DriveEngine> engine) {
    // A scheduled start never asks anyone: at the desk it runs only where polkit allows it as
    // things stand, and a refusal waits for the next period like a start.
    return [engine](const std::string& key, std::string_view action, bool wake) {
        try {
            const DriveSelfTestAnswer answer = engine->driveSelfTest(key, std::string(action), wake, false);
            return Answer{answer.done, QString::fromStdString(answer.refused)};
        } catch (const EngineError& e) {
            return Answer{false, QString::fromStdString(e.message())};
        }
    };
}

EngineCalls& engineCalls() {
    static EngineCalls calls;
    return calls;
}

std::optional<Answer> carryOut(const Decision& decision, const Settings& settings, std::int64_t now,
                               const QString& file, const Starter& start) {
    if (decision.why != Why::start) return std::nullopt;
    // Kept first: a start that couldn't be kept would be made again at every pass.
    if (const FileIO::Saved kept = recordStart(file, decision.key, decision.kind, now); !kept)
        return Answer{false,
                      QStringLiteral("Halvora couldn\u2019t keep when it started it in ") + file +
                          QStringLiteral(", so it didn\u2019t start it."),
                      zelvar::health::write_failure_of(kept.err)};
    return start(decision.key, word(decision.kind), settings.wake);
}

namespace {

QString testOf(const Decision& decision, const QString& name) {
    return QStringLiteral("the scheduled ") + QString::fromUtf8(word(decision.kind).data()) +
           QStringLiteral(" self-test of \u201C") + name + QStringLiteral("\u201D");
}

}  // namespace

QString answerLine(const Decision& decision, const QString& name, const Answer& answer) {
    if (answer.done) return QStringLiteral("Halvora started ") + testOf(decision, name) + QStringLiteral(".");
    return QStringLiteral("Halvora didn\u2019t start ") + testOf(decision, name) + QStringLiteral(": ") +
           answer.refused;
}

QString failedLine(const Decision& decision, const QString& name, const QString& why) {
    return QStringLiteral("Halvora couldn\u2019t start ") + testOf(decision, name) + QStringLiteral(": ") + why;
}

Settings fromPrefs(const Preferences& prefs) {
    return {prefs.boolValue(kScheduleKey, false), prefs.boolValue(kWakeKey, false)};
}

QString startsFile() { return AppPaths::dataFile(QStringLiteral("self-tests-scheduled.json")); }

namespace {

namespace json = zelvar::json;

// A start kept as a whole number of seconds; anything else there counts as none.
struct Seconds {
    using is_codec = void;
    json::Status read(json::Parser& p, std::optional<std::int64_t>& out) const {
        auto v = p.read_value();
        if (!v) return zelvar::fail(std::move(v).error());
        out.reset();
        if (v->type() == json::Value::Type::Int) out = v->as_int();
        if (v->type() == json::Value::Type::UInt &&
            v->as_uint() <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
            out = static_cast<std::int64_t>(v->as_uint());
        return {};
    }
    void write(json::Writer& w, const std::optional<std::int64_t>& v) const { w.value(v); }
};

constexpr json::Record kLastStarts{
    "a drive's last starts",
    json::field<&LastStarts::shortTest>("short", Seconds{}).omit_empty(),
    json::field<&LastStarts::extended>("extended", Seconds{}).omit_empty(),
};

// The file by drive key; a member that isn't an object is passed over, a file that can't be read
// holds none.
Starts decode(const std::string& text) {
    json::Parser p(text);
    Starts out;
    if (!p.begin_object("the starts")) return {};
    std::string key;
    for (;;) {
        const auto more = p.next_key(key);
        if (!more) return {};
        if (!*more) break;
        const auto kind = p.peek();
        if (!kind) return {};
        if (*kind != json::Parser::Kind::Object) {
            if (!p.skip()) return {};
            continue;
        }
        LastStarts starts;
        if (!kLastStarts.read(p, starts)) return {};
        out[key] = starts;
    }
    if (!p.finish()) return {};
    return out;
}

}  // namespace

Starts loadStarts(const QString& file) {
    const auto text = FileIO::read(file);
    return text ? decode(*text) : Starts{};
}

FileIO::Saved recordStart(const QString& file, const std::string& key, Kind kind, std::int64_t when) {
    const FileIO::Lock lock(file);
    Starts all = loadStarts(file);
    LastStarts& last = all[key];
    (kind == Kind::extended ? last.extended : last.shortTest) = when;
    const auto text =
        FileJSON::text([&](json::Writer& w) { FileJSON::keyedBy(kLastStarts).write(w, all); }, FileJSON::kCompact);
    if (!text) return {EINVAL};
    return FileIO::replace(file, *text);
}

}  // namespace halvora::DriveSelfTestSchedule
