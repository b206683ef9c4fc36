/*
 * Writes an assessment as JSON and helps to build the reasons behind one. Reasons are appended to
 * an Out in the order they are found, and write_json writes an Assessment's reasons in their
 * stored order, with the verdict and levels as the words the name overloads give. The rule for
 * error counts is shared: a count that has grown weighs more than one that stands still.
 */
#include "verdict.hpp"

#include <algorithm>

namespace zelvar::verdict {

std::string_view name(Level l) {
    switch (l) {
        case Level::Info:
            return "info";
        case Level::Watch:
            return "watch";
        case Level::Replace:
            return "replace";
    }
    // Reached only by a number cast to Level that matches no case.
    return "info";
}

std::string_view name(Verdict v) {
    switch (v) {
        case Verdict::Unknown:
            return "unknown";
        case Verdict::Good:
            return "good";
        case Verdict::Watch:
            return "watch";
        case Verdict::ReplaceSoon:
            return "replace_soon";
    }
    return "unknown";
}

void write_json(json::Writer& w, const Assessment& a) {
    w.begin_object();
    w.member("verdict", name(a.verdict));
    w.member("headline", a.headline);
    w.key("reasons").begin_array();
    for (const Reason& r : a.reasons) {
        w.begin_object();
        w.member("code", r.code);
        w.member("level", name(r.level));
        w.member("message", r.message);
        w.end_object();
    }
    w.end_array();
    w.end_object();
}

void Out::add(std::string code, Level level, std::string message) {
    reasons_.push_back(Reason{std::move(code), level, std::move(message)});
}

// Only 1 takes the singular, so 0 reads as plural.
std::string counted(std::uint64_t n, std::string_view singular, std::string_view plural) {
    return std::to_string(n) + " " + std::string(n == 1 ? singular : plural);
}

// Adds one reason at most. With value 12, change 3 and the words "error" and "errors", the code
// gains "_rising", the level is Replace and the text is "3 new errors in the last 30 days (12 in
// all)." With change 0, negative or unknown, the same count gives a Watch reason.
void counter(Out& out, std::string_view code, std::optional<std::uint64_t> value, std::optional<std::int64_t> change,
             std::string_view singular, std::string_view plural) {
    // Comes first, so a missing or zero total gives no reason whatever the change says.
    if (!value || *value == 0) return;
    if (change && *change > 0) {
        const std::string fresh = "new " + std::string(singular);
        const std::string fresh_many = "new " + std::string(plural);
        out.add(std::string(code) + "_rising", Level::Replace,
                counted(static_cast<std::uint64_t>(*change), fresh, fresh_many) + " in the last 30 days (" +
                    std::to_string(*value) + " in all).");
        return;
    }
    out.add(std::string(code), Level::Watch, "The drive has recorded " + counted(*value, singular, plural) + ".");
}

}  // namespace zelvar::verdict
