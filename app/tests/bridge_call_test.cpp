// SPDX-License-Identifier: GPL-3.0-or-later
#include "Bridge/DriveBridge.hpp"
#include "app_tests/support.hpp"
#include "zelvar_ffi.h"

namespace bridge_call_test {

using namespace halvora;

namespace {

using zelvar::error::Error;
using zelvar::error::Kind;

// Goes in with ZV_EINVALID and must come out equal to the error built by Error::invalid_argument,
// so its code, kind and message have to stay in step with that factory.
const char* kInvalid = R"({"code":5,"kind":"invalid_argument","message":"The drive is missing"})";

// One row of the table: status and json are what engineError receives, expected is what it must
// return. A null json stands for a call that failed without handing over an error text.
struct ErrorCase {
    std::int32_t status;
    const char* json;
    EngineError expected;
};

}  // namespace

TEST(EngineErrorTest, BuiltFromStatusAndText) {
    // The shared expectation for the last six rows, whose texts can't be taken. The result keeps
    // the status and puts its number, 6, in the sentence, but the kind is Internal rather than
    // Cancelled. The final row is well-formed JSON whose code 5 disagrees with the kind
    // "cancelled", and that alone sends it here.
    const EngineError failed6(ZV_ECANCELLED, Kind::Internal, "The drive engine failed (code 6).");
    const ErrorCase cases[] = {
        {ZV_EUSAGE, nullptr, {ZV_EUSAGE, std::nullopt, "The drive engine failed (code -1)."}},
        {ZV_EIO, nullptr, {ZV_EIO, Kind::Internal, "The drive engine failed (code 4)."}},
        {ZV_EINVALID, kInvalid, EngineError(Error::invalid_argument("The drive is missing"))},
        {ZV_EREAD, R"({"code":7,"kind":"iokit","message":"IOKit said no","iokit_code":"0xe00002c2"})",
         EngineError(Error::read("IOKit said no", 0xe00002c2))},
        // The text's own code wins over the status.
        {ZV_EPERMISSION, R"({"code":9,"kind":"tool","message":"m"})", EngineError(Error::tool("m"))},
        {ZV_EINTERNAL, R"({"code":-2,"kind":"internal","message":"Something went wrong inside the zelvar engine"})",
         EngineError(Error::internal("Something went wrong inside the zelvar engine"))},
        {ZV_ECANCELLED, R"({"code":6,"kind":"cancelled","message":"Stopped"})", EngineError(Error::cancelled())},
        // Texts that don't read as the engine's error fall back to the status.
        {ZV_ECANCELLED, "not json", failed6},
        {ZV_ECANCELLED, R"({"code":6,"kind":"cancelled"})", failed6},
        {ZV_ECANCELLED, R"({"code":"6","kind":"cancelled","message":"Stopped"})", failed6},
        {ZV_ECANCELLED, R"({"code":6.5,"kind":"cancelled","message":"Stopped"})", failed6},
        {ZV_ECANCELLED, R"({"code":6,"kind":"Cancelled","message":"Stopped"})", failed6},
        {ZV_ECANCELLED, R"({"code":5,"kind":"cancelled","message":"Stopped"})", failed6},
    };
    for (const auto& c : cases) {
        // The trace needs a real string, so the rows with a null json are shown as "NULL".
        SCOPED_TRACE(c.json ? c.json : "NULL");
        const EngineError e = engineError(c.status, c.json);
        EXPECT_EQ(e, c.expected);
        // Equality doesn't show that what() agrees with message(), so the text a catch site would
        // print is compared on its own.
        EXPECT_STREQ(e.what(), c.expected.message().c_str());
    }
}

// The kind is read by the engine's own table of error names, so a refusal is known by its kind.
TEST(EngineErrorTest, EveryKindOfTheEnginesIsKnownByItsKind) {
    // The kinds are walked by number from 0 up to Internal, so Internal has to stay the last
    // enumerator and the values must have no gaps. A kind placed after it would not be visited.
    for (int k = 0; k <= static_cast<int>(Kind::Internal); ++k) {
        const Error sent(static_cast<Kind>(k), "m", 0x2bc);
        SCOPED_TRACE(sent.to_json());
        // The status is ZV_EPERMISSION on every pass while the kind in the text changes. The code,
        // kind and refused() can therefore only match if they come from the text; taken from the
        // status, each kind would look like a refusal.
        const EngineError e = engineError(ZV_EPERMISSION, sent.to_json().c_str());
        EXPECT_EQ(e.errorKind(), sent.kind());
        EXPECT_EQ(e.code(), sent.code());
        EXPECT_EQ(e.message(), sent.message());
        EXPECT_EQ(e.refused(), sent.kind() == Kind::PermissionDenied);
        // A failed job's snapshot carries it as the engine wrote it.
        EXPECT_EQ(jobErrorText(e), sent.to_json());
    }
    // The bridge's own, for an engine that gave no error, has none of its kinds.
    const EngineError own(ZV_EUSAGE, std::nullopt, "The drive engine didn't start.");
    // With no kind, refused() is false and record() still yields an Internal error to pass on. The
    // last check keeps the two apart: an EngineError without a kind is not equal to one whose kind
    // is Internal, even with the same code and message.
    EXPECT_EQ(own.errorKind(), std::nullopt);
    EXPECT_FALSE(own.refused());
    EXPECT_EQ(own.record(), Error::internal("The drive engine didn't start."));
    EXPECT_NE(own, EngineError(ZV_EUSAGE, Kind::Internal, "The drive engine didn't start."));
}

TEST(EngineJsonTest, BadTextsFailWithDecodeErrors) {
    // Besides empty and cut-off texts, the list holds a misspelt literal, a number too large for a
    // double (1e400), a byte that can't occur in UTF-8, and a second value after a complete first
    // one.
    for (const char* text : {"", "{", "{\"code\":1,", "[1,2", "nul", "1e400", "\"\xff\"", "{} {}"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(EngineJSON::decode<Error>(text), DecodeError);
    }
    // The same text gives two results by target type: null is no value for a plain Error and
    // throws, but for an optional it reads as nullopt.
    EXPECT_THROW(EngineJSON::decode<Error>("null"), DecodeError);
    EXPECT_EQ(EngineJSON::decode<std::optional<Error>>("null"), std::nullopt);
}

TEST(EngineJsonTest, DecodeErrorNamesTheMember) {
    try {
        // The first element is valid and the second has a number for its kind. The message names
        // the inner member, and column 56, counted from 1, is where that 2 stands in the text.
        EngineJSON::decode<std::vector<Error>>(
            R"([{"code":4,"kind":"io","message":"m"},{"code":4,"kind":2,"message":"m"}])");
        // Reached only when decode returns normally; without it, a missing exception would let the
        // test pass.
        FAIL();
    } catch (const DecodeError& e) {
        EXPECT_STREQ(e.what(), "member `kind`: an integer where a name was expected at line 1 column 56");
    }
}

TEST(EngineJsonTest, SerializerRefusesWhatIsNotJson) {
    // 0xc3 opens a two-byte UTF-8 character that never gets its second byte, and NaN has no JSON
    // form. Both throw before a request text exists.
    EXPECT_THROW(EngineJSON::request(zelvar::json::Object{{"path", "\xc3"}}), EncodeError);
    EXPECT_THROW(EngineJSON::request(zelvar::json::Object{{"size", std::nan("")}}), EncodeError);
    EXPECT_EQ(EngineJSON::request(zelvar::json::Object{}), "{}");
}

TEST_F(StubTest, ResultTextsAreFreedOnceOnEveryPath) {
    // Success with a stray error text; failure with both texts; failure with only the error.
    stub::reply("zv_volume_info", {0, R"({"path":"/","mount_point":"/","device":"/dev/vda","filesystem":"ext4",
        "total":10,"available":4,"used":6,"reserved":0,"read_only":false,"local":true})",
                                   "{}"});
    stub::reply("zv_volume_info", {4, "{}", R"({"code":4,"kind":"io","message":"Couldn't read /x"})"});
    stub::reply("zv_volume_info", {4, std::nullopt, R"({"code":4,"kind":"io","message":"Couldn't read /y"})"});
    EXPECT_EQ(Engine::volumeInfo("/").total, 10u);
    EXPECT_EQ(failure<EngineError>([] { Engine::volumeInfo("/x"); }).message(), "Couldn't read /x");
    EXPECT_EQ(failure<EngineError>([] { Engine::volumeInfo("/y"); }).message(), "Couldn't read /y");
    // The three replies hand out 2 + 2 + 1 texts, since a nullopt member hands out none.
    EXPECT_EQ(stub::handedOut(), 5);
}

TEST_F(StubTest, MissingResultIsNull) {
    stub::reply("zv_volume_info", {0, std::nullopt, std::nullopt});
    stub::reply("zv_history_trends", {0, std::nullopt, std::nullopt});
    stub::reply("zv_history_samples", {0, std::nullopt, std::nullopt});
    // Each call reports success but gives no text. That reads like a JSON null: trends returns an
    // optional and gives nullopt, while volumeInfo and samples need a value and throw.
    EXPECT_THROW(Engine::volumeInfo("/"), DecodeError);
    EXPECT_EQ(HistoryFile::trends("/h.json", "k"), std::nullopt);
    EXPECT_THROW(HistoryFile::samples("/h.json", "k"), DecodeError);
}

TEST(CallbackBoxTest, TrampolineCopiesTheTextAndIgnoresNull) {
    std::vector<std::string> seen;
    auto box = CallbackBox::make([&](std::string text) { seen.push_back(std::move(text)); });
    // The raw pointer is what the C side would hold as user data. Each retainForEngine needs one
    // matching releaseForEngine, and the pointer must not reach the trampoline after that.
    void* user = box->retainForEngine();
    std::string engineText = "{\"a\":1}";
    CallbackBox::trampoline(user, engineText.c_str());
    // Changes the buffer after the call has returned. The check on seen[0] then holds only if the
    // closure was given its own string and not a view of the caller's memory.
    engineText.assign("overwritten");
    CallbackBox::trampoline(user, nullptr);
    // A null user pointer has no box to call, so it is ignored like the null text before it, and
    // only the first call counts in seen.
    CallbackBox::trampoline(nullptr, "x");
    CallbackBox::releaseForEngine(user);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], "{\"a\":1}");
}

TEST(CallbackBoxTest, ThrowingClosureDoesNotUnwindIntoTheEngine) {
    // The trampoline is called from C code, which an exception must not pass through, so whatever
    // the closure throws has to stop inside the trampoline.
    auto box = CallbackBox::make([](std::string) { throw std::runtime_error("receiver failed"); });
    void* user = box->retainForEngine();
    EXPECT_NO_THROW(CallbackBox::trampoline(user, "x"));
    CallbackBox::releaseForEngine(user);
}

TEST(DeliveryTest, PostedDeliveryNeverRunsOnTheCallingThread) {
    std::vector<std::function<void()>> queue;
    std::vector<int> received;
    // The first function receives the work to run later, the second receives the value. Calling
    // the handler only queues a closure that carries the value with it.
    auto handler = postTo<int>([&](std::function<void()> f) { queue.push_back(std::move(f)); },
                               [&](int v) { received.push_back(v); });
    handler(1);
    handler(2);
    // Both handler calls have returned and nothing has been received; the values arrive when the
    // queue is run, in the order they were posted.
    EXPECT_TRUE(received.empty());
    for (auto& f : queue) f();
    EXPECT_EQ(received, (std::vector<int>{1, 2}));
}

}  // namespace bridge_call_test
