// SPDX-License-Identifier: GPL-3.0-or-later
#include "Bridge/DriveBridge.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <string_view>
#include <system_error>
#include <utility>

#include "zelvar_ffi.h"

namespace halvora {

using detail::EngineText;

namespace {

// Wraps the drive engine's C functions in C++ calls that return decoded records and throw when the
// engine reports a failure. A call passes the engine empty out-texts, then detail::resultText or
// detail::check turns a status other than ZV_OK into an EngineError before anything is decoded.
// Watches and jobs start through startWithBox, which lends the engine a counted callback box; the
// engine's texts come back through CallbackBox::trampoline into the closures made here.
// DriveEngine, DriveWatch and EngineJob each free their raw handle in the destructor, while the
// HistoryFile functions keep no handle and name the file in every call.
ZVBackend* openBackend(bool fixture, const std::string& text) {
    ZVBackend* handle = nullptr;
    EngineText err;
    const std::int32_t status =
        fixture ? zv_backend_new_fixture(text.c_str(), &handle, err.out()) : zv_backend_new(&handle, err.out());
    detail::check(status, err);
    if (!handle)
        throw EngineError(ZV_EUSAGE, std::nullopt,
                          fixture ? "The fixture didn't load." : "The drive engine didn't start.");
    return handle;
}

// Starts an engine object whose callbacks reach `call` through a new box. The engine's reference
// to the box is given back by the engine's destroy-notify once no callback can come; when the
// start fails the engine calls nothing and it is given back here, at once. A start that reports
// success without a handle counts as failed (the engine never does this).
template <class Handle, class Start>
Handle* startWithBox(CallbackBox::Call call, Start start) {
    auto box = CallbackBox::make(std::move(call));
    // This second reference belongs to the engine. The local one keeps the box alive until the
    // function returns, even if the engine has already given its own back.
    void* context = box->retainForEngine();
    Handle* handle = nullptr;
    EngineText err;
    const std::int32_t status = start(context, &CallbackBox::releaseForEngine, &handle, err.out());
    try {
        // A failed status and a missing handle both throw inside this try, so one catch gives the
        // engine's reference back exactly once for either case.
        detail::check(status, err);
        if (!handle) throw EngineError(ZV_EUSAGE, std::nullopt, "The drive engine failed (code -1).");
    } catch (...) {
        CallbackBox::releaseForEngine(context);
        throw;
    }
    return handle;
}

// Whether the bytes are well-formed UTF-8: no stray or missing continuation byte, no overlong
// form, no surrogate, nothing above U+10FFFF.
bool isUtf8(std::string_view text) {
    // Decodes one code point per turn and moves on by its whole length. For the bytes E2 82 AC the
    // lead gives more = 2 and point = 0x2; the next byte makes it 0x82 and the last 0x20AC, which
    // passes the checks, and i advances by 3.
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t more = 0;
        char32_t point = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            more = 1, point = lead & 0x1Fu;
        } else if ((lead & 0xF0) == 0xE0) {
            more = 2, point = lead & 0x0Fu;
        } else if ((lead & 0xF8) == 0xF0) {
            more = 3, point = lead & 0x07u;
        } else {
            // Reached by a continuation byte standing where a lead is due (0x80 to 0xBF) and by
            // 0xF8 and above, which start no valid form.
            return false;
        }
        // The bytes left include the lead, so the sequence needs more + 1 of them: with more = 2
        // and two bytes left, 2 <= 2 rejects the text before the inner loop could read past its
        // end.
        if (text.size() - i <= more) return false;
        for (std::size_t k = 1; k <= more; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            point = (point << 6) | (next & 0x3Fu);
        }
        // The least code point that needs each count of continuation bytes, indexed by `more`;
        // entry 0 only fills the place, since ASCII has already gone on to the next turn. C0 80
        // decodes to 0, below 0x80, and is refused as overlong.
        constexpr char32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
        if (point < kLeast[more] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
        i += more + 1;
    }
    return true;
}

}  // namespace

// Takes either a fixture's text or the path of a file that holds it. The value itself comes back
// whenever it can't be used as a path: no regular file there, a file that doesn't open, or
// contents that aren't UTF-8.
std::string fixtureText(const std::string& value) {
    std::error_code error;
    // The overload with an error code returns false instead of throwing, so fixture text that is
    // no possible path, for instance one too long for a file name, is simply kept as text.
    if (value.empty() || !std::filesystem::is_regular_file(value, error)) return value;
    std::ifstream file(value, std::ios::binary);
    if (!file) return value;
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) return value;
    // Drops a leading UTF-8 byte order mark, which isUtf8 would accept and so pass on to the
    // engine as part of the text.
    if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
    return isUtf8(text) ? text : value;
}

// Only an unset variable selects the real drives. One that is set but empty still opens a fixture
// engine, because the test is for null and not for length.
std::shared_ptr<DriveEngine> openEngine() {
    const char* fixture = std::getenv("HALVORA_FIXTURE");
    if (!fixture) return std::make_shared<DriveEngine>();
    return std::make_shared<DriveEngine>(fixtureText(fixture));
}

DriveEngine::DriveEngine() : raw_(openBackend(false, {})), isFixture_(false) {}

DriveEngine::DriveEngine(const std::string& fixture) : raw_(openBackend(true, fixture)), isFixture_(true) {}

// openBackend throws rather than return null, and a constructor that throws runs no destructor, so
// a handle is present here and is freed once.
DriveEngine::~DriveEngine() { zv_backend_free(raw_); }

std::vector<Drive> DriveEngine::drives() const {
    EngineText json, err;
    const std::int32_t status = zv_drives(raw_, json.out(), err.out());
    return EngineJSON::decode<std::vector<Drive>>(detail::resultText(status, json, err));
}

HealthReport DriveEngine::health(const std::string& id, const std::optional<std::filesystem::path>& history,
                                 bool record, bool wake, bool personStarted) const {
    EngineText json, err;
    // Kept in a named local so that the pointer from c_str() stays valid through the call. Without
    // a history the engine gets a null pointer, not an empty path.
    const std::string historyPath = history ? history->string() : std::string();
    const std::int32_t status = zv_health_with(raw_, id.c_str(), history ? historyPath.c_str() : nullptr, record, wake,
                                               personStarted, json.out(), err.out());
    return EngineJSON::decode<HealthReport>(detail::resultText(status, json, err));
}

DriveSelfTestAnswer DriveEngine::driveSelfTest(const std::string& key, const std::string& action, bool wake,
                                               bool person) const {
    // Building the request checks its texts first: a key or action that isn't UTF-8 throws
    // EncodeError before the engine is called.
    const std::string request = EngineJSON::request(
        zelvar::json::Object{{"action", action}, {"drive", key}, {"person", person}, {"wake", wake}});
    EngineText json, err;
    const std::int32_t status = zv_drive_self_test(raw_, request.c_str(), json.out(), err.out());
    return EngineJSON::decode<DriveSelfTestAnswer>(detail::resultText(status, json, err));
}

// Reads one event with the engine's own reader and hands it on. A text that doesn't read, or that
// has something left after the event, is dropped without a word, since there is no caller here to
// report to.
void DriveWatch::readEvent(const std::string& text, const std::function<void(DriveEvent)>& handler) {
    zelvar::json::Parser p(text);
    auto event = zelvar::model::read_event(p);
    if (!event || !p.finish()) return;
    handler(std::move(*event));
}

// The handler moves into the box and lives as long as the box does. The start closure may capture
// `this` because startWithBox runs it before returning and doesn't keep it.
std::shared_ptr<DriveWatch> DriveEngine::watch(std::function<void(DriveEvent)> handler) const {
    ZVWatch* watch = startWithBox<ZVWatch>(
        [handler = std::move(handler)](std::string text) { DriveWatch::readEvent(text, handler); },
        [this](void* context, void (*destroy)(void*), ZVWatch** out, char** err) {
            return zv_watch_start(raw_, &CallbackBox::trampoline, context, destroy, out, err);
        });
    return std::make_shared<DriveWatch>(watch);
}

DriveWatch::~DriveWatch() { zv_watch_free(raw_); }

std::string DriveEngine::snapshot() const {
    EngineText json, err;
    const std::int32_t status = zv_snapshot(raw_, json.out(), err.out());
    return detail::resultText(status, json, err);
}

void DriveEngine::fixtureCommand(const std::string& json) const {
    EngineText err;
    detail::check(zv_backend_fixture_command(raw_, json.c_str(), err.out()), err);
}

namespace HistoryFile {

// The sample is encoded before the engine is called, so a sample that can't be written throws and
// leaves the file as it was.
void record(const std::filesystem::path& file, const std::string& key, const std::string& model, const Sample& sample) {
    const std::string text = EngineJSON::encode(sample);
    EngineText err;
    detail::check(zv_history_record(file.c_str(), key.c_str(), model.c_str(), text.c_str(), err.out()), err);
}

std::vector<Sample> samples(const std::filesystem::path& file, const std::string& key) {
    EngineText json, err;
    const std::int32_t status = zv_history_samples(file.c_str(), key.c_str(), json.out(), err.out());
    return EngineJSON::decode<std::vector<Sample>>(detail::resultText(status, json, err));
}

// None is an answer here, not a failure: the engine's null reads as an empty optional, while a
// failed status throws.
std::optional<Trends> trends(const std::filesystem::path& file, const std::string& key) {
    EngineText json, err;
    const std::int32_t status = zv_history_trends(file.c_str(), key.c_str(), json.out(), err.out());
    return EngineJSON::decode<std::optional<Trends>>(detail::resultText(status, json, err));
}

std::vector<DriveSelfTestLine> selfTests(const std::filesystem::path& file, const std::string& key) {
    EngineText json, err;
    const std::int32_t status = zv_history_self_tests(file.c_str(), key.c_str(), json.out(), err.out());
    return EngineJSON::decode<std::vector<DriveSelfTestLine>>(detail::resultText(status, json, err));
}

std::vector<HistoryDrive> drives(const std::filesystem::path& file) {
    EngineText json, err;
    const std::int32_t status = zv_history_drives(file.c_str(), json.out(), err.out());
    return EngineJSON::decode<std::vector<HistoryDrive>>(detail::resultText(status, json, err));
}

void forget(const std::filesystem::path& file, const std::string& key) {
    EngineText err;
    detail::check(zv_history_forget(file.c_str(), key.c_str(), err.out()), err);
}

// Passes the day count on as 32 bits without a sign, the only form the engine's call takes.
void prune(const std::filesystem::path& file, std::int64_t days) {
    // Must come before the cast, which wraps silently: 4294967296 would turn into 0 and -1 into
    // 4294967295, each a very different request from the one made.
    if (days < 0 || days > std::numeric_limits<std::uint32_t>::max())
        throw EngineError(zelvar::error::Error::invalid_argument("The day count " + std::to_string(days) +
                                                                 " is outside 0 to 4294967295."));
    EngineText err;
    detail::check(zv_history_prune(file.c_str(), static_cast<std::uint32_t>(days), err.out()), err);
}

}  // namespace HistoryFile

VolumeInfo Engine::volumeInfo(const std::string& path) {
    EngineText json, err;
    const std::int32_t status = zv_volume_info(path.c_str(), json.out(), err.out());
    return EngineJSON::decode<VolumeInfo>(detail::resultText(status, json, err));
}

// The request's text is a local that the start closure holds by reference; that is enough because
// startWithBox calls the closure before this constructor ends. If the start fails the exception
// leaves the constructor, and no handle is left to free.
EngineJob::EngineJob(const zelvar::json::Value& request, std::function<void(JobSnapshot)> handler) {
    const std::string text = EngineJSON::request(request);
    raw_ = startWithBox<ZVJob>(
        [handler = std::move(handler)](std::string snapshot) {
            JobSnapshot decoded;
            try {
                // A snapshot that doesn't decode is skipped, and the job goes on reporting with
                // the next one.
                decoded = EngineJSON::decode<JobSnapshot>(snapshot);
            } catch (const DecodeError&) {
                return;
            }
            // Stands outside the try so that a DecodeError thrown by the handler isn't taken for a
            // bad snapshot. Whatever the handler throws ends in CallbackBox::trampoline, which
            // swallows it.
            handler(std::move(decoded));
        },
        [&text](void* context, void (*destroy)(void*), ZVJob** out, char** err) {
            return zv_job_start(text.c_str(), &CallbackBox::trampoline, context, destroy, out, err);
        });
}

EngineJob::~EngineJob() { zv_job_free(raw_); }

JobSnapshot EngineJob::wait() const {
    EngineText json, err;
    const std::int32_t status = zv_job_wait(raw_, json.out(), err.out());
    return EngineJSON::decode<JobSnapshot>(detail::resultText(status, json, err));
}

void EngineJob::pause() const { zv_job_pause(raw_); }
void EngineJob::resume() const { zv_job_resume(raw_); }
void EngineJob::cancel() const { zv_job_cancel(raw_); }

}  // namespace halvora

namespace halvora {

// None means either that the snapshot carries no error or that its error text doesn't read as an
// engine error, so a caller can't tell the two apart from this result alone.
std::optional<EngineError> jobError(const JobSnapshot& snapshot) {
    if (!snapshot.error) return std::nullopt;
    return detail::readError(snapshot.error->c_str());
}

// Writes the error in the engine's JSON form, the one jobError reads. An error made without a kind
// is written as an internal error with the same message, as EngineError::record supplies.
std::string jobErrorText(const EngineError& error) { return error.record().to_json(); }

}  // namespace halvora
