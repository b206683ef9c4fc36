// SPDX-License-Identifier: GPL-3.0-or-later
// The one interface every drive service goes through, so that the C interface,
// health checks and drive watches work alike on real hardware and on fixtures.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/error.hpp"
#include "health/health.hpp"
#include "support/json.hpp"
#include "records/model.hpp"
#include "records/self_test_records.hpp"

namespace zelvar::backend {

// Receives one drive event per change; may be called on any thread.
using EventSink = std::shared_ptr<const std::function<void(const model::DriveEvent&)>>;

// A running drive watch. Releasing it (release() or destruction) runs its stop
// action exactly once; releasing the watch is the only way to stop it.
// One owner releases a watch: release() is not meant to race with itself.
// Once the release returns no callback runs or comes: it waits for calls under
// way on other threads. Released from inside a callback it can't wait for that
// call, and none comes after it returns.
class Watch {
public:
    Watch() = default;
    explicit Watch(std::function<void()> stop) : stop_(std::move(stop)) {}
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    Watch(Watch&& o) noexcept : stop_(std::exchange(o.stop_, nullptr)) {}
    Watch& operator=(Watch&& o) noexcept;
    ~Watch() { release(); }

    // Takes the stop action out and runs it; does nothing when it was taken already.
    void release();
    bool running() const { return static_cast<bool>(stop_); }

private:
    std::function<void()> stop_;
};

// Whether a health check may wake a disk that has spun down to save power.
// Checks the person asks for wake it; checks made in the background leave it
// asleep and report it as in standby.
enum class Wake { Yes, No };

// Who started a health check. Reaching a drive may ask the person to authenticate only in a check
// they started; a check made in the background never asks.
enum class Origin { Background, Person };

// What a person may ask of a drive's own self-test.
enum class SelfTestAction { Short, Extended, Conveyance, Abort };

// "short", "extended", "conveyance" or "abort", and back; none for another word.
std::string_view to_string(SelfTestAction action);
std::optional<SelfTestAction> self_test_action(std::string_view word);

// What came of asking a drive for its self-test (zelvar_records' record, as the C interface
// answers).
using SelfTestAnswer = selftest::Answer;

// A drive backend. Held as a shared object; every operation may be called from
// any thread, also while another call is under way.
class Backend {
public:
    virtual ~Backend() = default;

    // The current drive list.
    virtual Result<std::vector<model::Drive>> drives() = 0;
    // The health report of the drive `query` names (see resolve).
    virtual Result<health::HealthReport> health(std::string_view query, Wake wake = Wake::Yes,
                                                Origin origin = Origin::Background) = 0;
    // Starts a watch; `on_event` receives one event per change of the drive list.
    virtual Result<Watch> watch(EventSink on_event) = 0;
    // The raw descriptions of the backend's disks, a JSON array: the facts the system scan found of
    // each, or a fixture's recorded snapshots as it carries them.
    virtual Result<json::Value> snapshot() = 0;

    // The drive `query` names, as an independent copy: drives(), then resolve.
    Result<model::Drive> drive(std::string_view query);

    // The drive list a read of the drive with id `id` and key `key` was made from, to place that
    // drive among the others: the list the backend keeps where it holds that drive, else the
    // current one (drives()). A backend that keeps none lists its drives again.
    using Listed = std::shared_ptr<const std::vector<model::Drive>>;
    virtual Result<Listed> listed_with(std::string_view id, std::string_view key);

    // Starts or stops the self-test of the drive `query` names. A health read comes first (waking
    // a disk that has spun down only with Wake::Yes), and nothing is sent to a drive that is
    // asleep, doesn't offer the test through the route it is read by, or already runs one (or, to
    // stop one, runs none). Fails only when `query` names no drive.
    Result<SelfTestAnswer> self_test(std::string_view query, SelfTestAction action, Wake wake, Origin origin);

protected:
    // Sends `action` to `drive`, whose reading `reading` passed those checks. A backend that can't
    // send one says the drive doesn't offer a self-test.
    virtual Result<SelfTestAnswer> send_self_test(const model::Drive& drive, const health::HealthReport& reading,
                                                  SelfTestAction action, Origin origin);
};

// Joins `report`, which `backend` has just read, to the history file at `path`, as
// health::with_history does, with the drive's whereabouts among the drives it was listed with
// (Backend::listed_with); none where that list no longer holds it under its key.
Result<health::HealthReport> with_history(Backend& backend, health::HealthReport report, const std::string& path,
                                          bool record);

// Finds the drive a user's query names: by id ("disk4", "/dev/rdisk4"), by key,
// by the device name of one of its volumes, or by a volume's mount point, in that
// order of passes; within a pass the first drive in list order wins. Matching is
// exact and case-sensitive. The pointer refers into `drives`.
Result<const model::Drive*> resolve(const std::vector<model::Drive>& drives, std::string_view query);

}  // namespace zelvar::backend
