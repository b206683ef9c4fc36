// SPDX-License-Identifier: GPL-3.0-or-later
// The examples of the C interface's JSON (docs/zelvar-json.md), each a fenced block "```json
// <shape>": a text the caller writes reads as the engine reads it, and every member it shows
// counts (one the reader skipped would tell a caller nothing); a text the engine writes reads back
// and is written again exactly as shown, in the engine's order, types and members.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "jobs/checks.hpp"
#include "records/jobs.hpp"
#include "records/storage_report.hpp"
#include "storage/storage.hpp"
#include "support/json.hpp"
#include "test_helpers/paths.hpp"

namespace c_interface_json_test {

using namespace zelvar;

namespace {

// The shape is what follows "```json " on the opening fence, the text is the lines between the
// fences, and the line is that of the opening fence, counted from 1, for failure messages.
struct Example {
    std::string shape;
    std::string text;
    int line = 0;
};

std::vector<Example> examples() {
    std::ifstream in(zelvar::testing::json_doc());
    EXPECT_TRUE(in) << zelvar::testing::json_doc() << " can't be read";
    std::vector<Example> out;
    std::string line;
    // Holds the block being read, and is empty between blocks. That is what tells a closing fence
    // from one that belongs to a block of another kind.
    std::optional<Example> open;
    for (int n = 1; std::getline(in, line); ++n) {
        // Tested before the line is taken as text, or the fence would end up in the example. The
        // match is exact, so a fence with trailing spaces is read as text.
        if (open && line == "```") {
            out.push_back(std::move(*open));
            open.reset();
        } else if (open) {
            // getline drops the newline, so it is put back.
            open->text += line + "\n";
        } else if (line.starts_with("```json ")) {
            // The prefix is 8 characters long: "```json job-result" leaves "job-result".
            open = Example{line.substr(8), {}, n};
        }
    }
    EXPECT_FALSE(open) << "a block is left open at line " << open->line;
    return out;
}

// A text the engine writes: read by `read`, written by `write`.
template <class Record>
std::function<std::string(std::string_view)> written(std::function<json::Read<Record>(std::string_view)> read,
                                                     std::function<std::string(const Record&)> write) {
    // Both functions are captured by copy because the result is kept in a map long after this call
    // returns.
    return [read, write](std::string_view text) -> std::string {
        auto record = read(text);
        // This text is not JSON on purpose: the test parses what it gets back, fails there and
        // prints the reason.
        if (!record) return "(unread: " + record.error().message() + ")";
        return write(*record);
    };
}

// Runs a reader that works on a parser over a complete text. The reader stops after its own value,
// so finish() is called as well and its error counts as a failure of the read.
template <class Record>
json::Read<Record> whole(std::string_view text, json::Read<Record> (*read)(json::Parser&)) {
    json::Parser p(text);
    auto r = read(p);
    if (!r) return r;
    if (auto end = p.finish(); !end) return fail(std::move(end).error());
    return r;
}

// One round trip for each shape the engine writes. The two checks readers take a parser and go
// through whole(), while the storage readers take the text itself.
const std::map<std::string, std::function<std::string(std::string_view)>, std::less<>> kWritten = {
    {"job-snapshot", written<checks::JobSnapshot>([](std::string_view t) { return whole(t, checks::read_snapshot); },
                                                  [](const checks::JobSnapshot& s) { return s.to_json(); })},
    {"job-result", written<checks::JobResult>([](std::string_view t) { return whole(t, checks::read_result); },
                                              [](const checks::JobResult& r) {
                                                  json::Writer w;
                                                  checks::write_json(w, r);
                                                  return w.str();
                                              })},
    {"storage-report", written<storage::StorageReport>([](std::string_view t) { return storage::read_report(t); },
                                                       [](const auto& r) { return storage::to_json(r); })},
    {"scan-progress", written<storage::ScanProgress>([](std::string_view t) { return storage::read_progress(t); },
                                                     [](const auto& p) { return storage::to_json(p); })},
    {"clean-result", written<storage::CleanResult>([](std::string_view t) { return storage::read_clean_result(t); },
                                                   [](const auto& r) { return storage::to_json(r); })},
};

// A text the caller writes: whether the engine reads it (its refusal, if not), and whether two
// texts read as the same.
struct Read {
    std::function<std::optional<std::string>(std::string_view)> fault;
    std::function<bool(std::string_view, std::string_view)> alike;
};

// Makes both tests from one reader. The key picks what is compared, for records that are not
// compared as a whole.
template <class Record, class Key>
Read reader(std::function<Result<Record>(std::string_view)> read, Key key) {
    return {[read](std::string_view text) -> std::optional<std::string> {
                auto r = read(text);
                if (r) return std::nullopt;
                return r.error().message();
            },
            [read, key](std::string_view a, std::string_view b) {
                auto ra = read(a);
                auto rb = read(b);
                // A text that can't be read is like nothing, not even itself. Leaving out a
                // required member therefore counts as a change, just as a different value does.
                return ra && rb && key(*ra) == key(*rb);
            }};
}

const auto itself = [](const auto& record) { return record; };

const std::map<std::string, Read, std::less<>> kRead = {
    {"job-request", reader<checks::JobRequest>(checks::parse_request, itself)},
    {"storage-options", reader<storage::StorageOptions>(storage::read_options,
                                                        [](const storage::StorageOptions& o) {
                                                            // Options are compared by the fields listed here. A
                                                            // new option has to be added, or an example showing
                                                            // it fails as changing nothing. The tuple holds
                                                            // references into the record, which is alive while
                                                            // the two are compared.
                                                            return std::tie(o.home, o.fixture, o.probes, o.system,
                                                                            o.reads_every_folder, o.threads);
                                                        })},
    {"clean-request", reader<storage::CleanRequest>(
                          [](std::string_view t) -> Result<storage::CleanRequest> {
                              auto r = storage::read_clean_request(t);
                              // This reader has another error type than Result, so its message is
                              // carried over into an invalid-argument error.
                              if (!r) return fail(error::Error::invalid_argument(r.error().message()));
                              return *r;
                          },
                          itself)},
};

// `v` with one member of an object in it, at any depth, left out, and where that member was; for
// each member in turn.
void without_each(const json::Value& v, const std::string& at,
                  const std::function<void(const std::string&, json::Value)>& out) {
    // Arrays are not entered: one can be left out whole, but the members of objects inside it are
    // not tried.
    if (!v.is_object()) return;
    const json::Object& members = v.as_object();
    for (std::size_t i = 0; i < members.size(); ++i) {
        const std::string where = at + "/" + members[i].first;
        // A fresh copy each time, so that every variant lacks exactly one member.
        json::Object less = members;
        less.erase(less.begin() + static_cast<std::ptrdiff_t>(i));
        out(where, json::Value(std::move(less)));
        // Each smaller inner value is put back into a full copy of this level, so the outermost
        // callback always gets a whole text. For {"a":{"b":1},"c":2} the calls are "/a" with
        // {"c":2}, "/a/b" with {"a":{},"c":2} and "/c" with {"a":{"b":1}}.
        without_each(members[i].second, where, [&](const std::string& inner_at, json::Value inner) {
            json::Object with = members;
            with[i].second = std::move(inner);
            out(inner_at, json::Value(std::move(with)));
        });
    }
}

}  // namespace

TEST(CInterfaceJson, EveryExampleIsWhatTheEngineReads) {
    const std::vector<Example> all = examples();
    std::map<std::string, int, std::less<>> shown;
    for (const auto& e : all) {
        SCOPED_TRACE(e.shape + " at line " + std::to_string(e.line));
        ++shown[e.shape];
        auto value = json::parse(e.text);
        // Ends the whole test, so the examples after a malformed one are not looked at in that
        // run.
        ASSERT_TRUE(value) << value.error().message();
        if (auto w = kWritten.find(e.shape); w != kWritten.end()) {
            const std::string again = w->second(e.text);
            auto reread = json::parse(again);
            ASSERT_TRUE(reread) << again;
            // Both sides are compared as parsed values, so the spacing and line breaks of the
            // document don't matter.
            EXPECT_TRUE(*reread == *value) << "shown:\n" << json::dump(*value) << "\nthe engine writes:\n" << again;
        } else if (auto r = kRead.find(e.shape); r != kRead.end()) {
            EXPECT_EQ(r->second.fault(e.text), std::nullopt);
            // The full text must be readable first: alike() is false for an unreadable one, and
            // the check on each member would then pass without showing anything.
            without_each(*value, "", [&](const std::string& at, const json::Value& less) {
                EXPECT_FALSE(r->second.alike(e.text, json::dump(less))) << at << " is shown but changes nothing";
            });
        } else {
            // A misspelt shape in the document fails here instead of being passed over.
            ADD_FAILURE() << "no shape is called " << e.shape;
        }
    }
    // Looking up a shape that never came up adds it with a count of 0, which fails. A shape added
    // to either map thus needs an example in the document.
    for (const auto& [shape, _] : kWritten) EXPECT_GT(shown[shape], 0) << shape << " has no example";
    for (const auto& [shape, _] : kRead) EXPECT_GT(shown[shape], 0) << shape << " has no example";
}

}  // namespace c_interface_json_test
