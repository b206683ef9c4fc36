// SPDX-License-Identifier: GPL-3.0-or-later
#include <atomic>
#include <chrono>
#include <thread>

#include "Bridge/DriveBridge.hpp"
#include "support.hpp"

namespace bridge_call_test {

using namespace halvora;

namespace {

const char* kInvalid = R"({"code":5,"kind":"invalid_argument","message":"The drive is missing"})";

struct ErrorCase {
    std::int32_t status;
    const char* json;
    EngineError expected;
};

}  // namespace

TEST(EngineErrorTest, BuiltFromStatusAndText) {
    const ErrorCase cases[] = {
        {-1, nullptr, {-1, "null", "The drive engine failed (code -1)."}},
        {4, nullptr, {4, "internal", "The drive engine failed (code 4)."}},
        {5, kInvalid, {5, "invalid_argument", "The drive is missing"}},
        {7,
         R"({"code":7,"kind":"iokit","message":"IOKit said no","iokit_code":"0xe00002c2"})",
         {7, "iokit", "IOKit said no", "0xe00002c2"}},
        // The text's own code wins over the status.
        {3, R"({"code":9,"kind":"tool","message":"m"})", {9, "tool", "m"}},
        {-2,
         R"({"code":-2,"kind":"internal","message":"Something went wrong inside the zelvar engine"})",
         {-2, "internal", "Something went wrong inside the zelvar engine"}},
        // Texts that don't read fall back to the status.
        {6, "not json", {6, "internal", "The drive engine failed (code 6)."}},
        {6, R"({"code":6,"kind":"cancelled"})", {6, "internal", "The drive engine failed (code 6)."}},
        {6,
         R"({"code":"6","kind":"cancelled","message":"Stopped"})",
         {6, "internal", "The drive engine failed (code 6)."}},
        {6,
         R"({"code":6.5,"kind":"cancelled","message":"Stopped"})",
         {6, "internal", "The drive engine failed (code 6)."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json ? c.json : "NULL");
        const EngineError e = engineError(c.status, c.json);
        EXPECT_EQ(e, c.expected);
        EXPECT_STREQ(e.what(), c.expected.message.c_str());
    }
}

// The kind is read by the engine's own table of error names, so a refusal is known by its kind.
TEST(EngineErrorTest, KindReadByTheEnginesNames) {
    using zelvar::error::Kind;
    const std::pair<const char*, std::optional<Kind>> cases[] = {
        {"permission_denied", Kind::PermissionDenied},
        {"iokit", Kind::Read},
        {"internal", Kind::Internal},
        {"not_found", Kind::NotFound},
        {"null", std::nullopt},  // the bridge's own, for an engine that gave no error
        {"Permission_denied", std::nullopt},
    };
    for (const auto& [name, kind] : cases) {
        SCOPED_TRACE(name);
        const EngineError e(3, name, "m");
        EXPECT_EQ(e.errorKind(), kind);
        EXPECT_EQ(e.refused(), kind == Kind::PermissionDenied);
    }
}

TEST(EngineErrorTest, EqualityHashAndEncoding) {
    const EngineError absent(7, "iokit", "m");
    const EngineError empty(7, "iokit", "m", "");
    EXPECT_NE(absent, empty);
    EXPECT_NE(std::hash<EngineError>{}(absent), std::hash<EngineError>{}(empty));
    EXPECT_EQ(EngineJSON::encode(absent), R"({"code":7,"kind":"iokit","message":"m"})");
    EXPECT_EQ(EngineJSON::encode(empty), R"({"code":7,"iokit_code":"","kind":"iokit","message":"m"})");
    EXPECT_EQ(EngineJSON::decode<EngineError>(EngineJSON::encode(empty)), empty);
}

TEST(EngineJsonTest, ConvertsFieldNamesToSnakeCase) {
    EXPECT_EQ(coding::snakeCase("iokitCode"), "iokit_code");
    EXPECT_EQ(coding::snakeCase("seqWriteMbS"), "seq_write_mb_s");
    EXPECT_EQ(coding::snakeCase("kind"), "kind");
}

TEST(EngineJsonTest, IntegersAreCheckedForKindAndRange) {
    struct Case {
        const char* json;
        bool readsSigned, readsUnsigned;
    };
    const Case cases[] = {
        {"0", true, true},
        {"-1", true, false},
        {"9223372036854775807", true, true},
        {"9223372036854775808", false, true},
        {"18446744073709551615", false, true},
        {"18446744073709551616", false, false},
        {"-9223372036854775809", false, false},
        {"3.0", true, true},
        {"3.5", false, false},
        {"1e300", false, false},
        {"\"3\"", false, false},
        {"true", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const Json j = EngineJSON::parse(c.json);
        if (c.readsSigned)
            EXPECT_NO_THROW(EngineJSON::fromJson<std::int64_t>(j));
        else
            EXPECT_THROW(EngineJSON::fromJson<std::int64_t>(j), DecodeError);
        if (c.readsUnsigned)
            EXPECT_NO_THROW(EngineJSON::fromJson<std::uint64_t>(j));
        else
            EXPECT_THROW(EngineJSON::fromJson<std::uint64_t>(j), DecodeError);
    }
    EXPECT_EQ(EngineJSON::decode<std::uint64_t>("18446744073709551615"), 18446744073709551615ULL);
    EXPECT_EQ(EngineJSON::decode<double>("3"), 3.0);
}

TEST(EngineJsonTest, BadTextsFailWithDecodeErrors) {
    for (const char* text : {"", "{", "{\"code\":1,", "[1,2", "nul", "1e400", "\"\xff\"", "{} {}"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(EngineJSON::decode<EngineError>(text), DecodeError);
    }
    EXPECT_THROW(EngineJSON::decode<EngineError>("null"), DecodeError);
    EXPECT_EQ(EngineJSON::decode<std::optional<EngineError>>("null"), std::nullopt);
}

TEST(EngineJsonTest, DecodeErrorNamesTheMember) {
    try {
        EngineJSON::decode<std::vector<EngineError>>(R"([{"code":1,"kind":"k","message":"m"},{"code":1,"kind":2}])");
        FAIL();
    } catch (const DecodeError& e) {
        EXPECT_STREQ(e.what(), "Couldn't read the value at $[1].kind: expected a text, found a number.");
    }
}

TEST(EngineJsonTest, SerializerRefusesWhatIsNotJson) {
    EXPECT_THROW(EngineJSON::serialize(Json{{"path", "\xc3"}}), EncodeError);
    EXPECT_THROW(EngineJSON::serialize(Json{{"size", std::nan("")}}), EncodeError);
    EXPECT_EQ(EngineJSON::serialize(Json::object()), "{}");
}

TEST_F(StubTest, ResultTextsAreFreedOnceOnEveryPath) {
    // Success with a stray error text; failure with both texts; failure with only the error.
    stub::reply("zv_volume_info", {0, R"({"path":"/","mount_point":"/","filesystem":"apfs","total":10,
        "available":4,"used":6,"read_only":false})",
                                   "{}"});
    stub::reply("zv_volume_info", {4, "{}", R"({"code":4,"kind":"io","message":"Couldn't read /x"})"});
    stub::reply("zv_volume_info", {4, std::nullopt, R"({"code":4,"kind":"io","message":"Couldn't read /y"})"});
    EXPECT_EQ(Engine::volumeInfo("/").total, 10);
    EXPECT_EQ(failure<EngineError>([] { Engine::volumeInfo("/x"); }).message, "Couldn't read /x");
    EXPECT_EQ(failure<EngineError>([] { Engine::volumeInfo("/y"); }).message, "Couldn't read /y");
    EXPECT_EQ(stub::handedOut(), 5);
}

TEST_F(StubTest, MissingResultIsNull) {
    stub::reply("zv_volume_info", {0, std::nullopt, std::nullopt});
    stub::reply("zv_history_trends", {0, std::nullopt, std::nullopt});
    stub::reply("zv_history_samples", {0, std::nullopt, std::nullopt});
    EXPECT_THROW(Engine::volumeInfo("/"), DecodeError);
    EXPECT_EQ(HistoryFile::trends("/h.json", "k"), std::nullopt);
    EXPECT_THROW(HistoryFile::samples("/h.json", "k"), DecodeError);
}

TEST(CallbackBoxTest, TrampolineCopiesTheTextAndIgnoresNull) {
    std::vector<std::string> seen;
    auto box = CallbackBox::make([&](std::string text) { seen.push_back(std::move(text)); });
    void* user = box->retainForEngine();
    std::string engineText = "{\"a\":1}";
    CallbackBox::trampoline(user, engineText.c_str());
    engineText.assign("overwritten");
    CallbackBox::trampoline(user, nullptr);
    CallbackBox::trampoline(nullptr, "x");
    CallbackBox::releaseNow(user);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], "{\"a\":1}");
}

TEST(CallbackBoxTest, ThrowingClosureDoesNotUnwindIntoTheEngine) {
    auto box = CallbackBox::make([](std::string) { throw std::runtime_error("receiver failed"); });
    void* user = box->retainForEngine();
    EXPECT_NO_THROW(CallbackBox::trampoline(user, "x"));
    CallbackBox::releaseNow(user);
}

TEST(CallbackBoxTest, DelayedReleaseKeepsTheBoxUntilItsTime) {
    const long before = CallbackBox::alive();
    std::atomic<int> calls{0};
    void* user;
    {
        auto box = CallbackBox::make([&](std::string) { ++calls; });
        user = box->retainForEngine();
    }
    CallbackBox::releaseLater(user, std::chrono::milliseconds(300));
    // Within the delay the engine's pointer still reaches a live closure.
    CallbackBox::trampoline(user, "late");
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(CallbackBox::alive(), before + 1);
    for (int i = 0; i < 200 && CallbackBox::alive() != before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(CallbackBox::alive(), before);
}

TEST(CallbackBoxTest, DefaultDelayIsTenSeconds) { EXPECT_EQ(CallbackBox::kReleaseDelay, std::chrono::seconds(10)); }

TEST(DeliveryTest, PostedDeliveryNeverRunsOnTheCallingThread) {
    std::vector<std::function<void()>> queue;
    std::vector<int> received;
    auto handler = postTo<int>([&](std::function<void()> f) { queue.push_back(std::move(f)); },
                               [&](int v) { received.push_back(v); });
    handler(1);
    handler(2);
    EXPECT_TRUE(received.empty());
    for (auto& f : queue) f();
    EXPECT_EQ(received, (std::vector<int>{1, 2}));
}

}  // namespace bridge_call_test
