// SPDX-License-Identifier: GPL-3.0-or-later
// The fixture backend: drives, health reports, registry snapshots and drive
// events served from a fixture description (or the built-in demo) instead of
// the machine's hardware. Recorded health goes through the same encoders,
// decoders and report building as data read from a real drive, and recorded
// registry snapshots through the same classification.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "decoding/ata.hpp"
#include "drives/backend.hpp"
#include "drives/classify.hpp"
#include "support/error.hpp"
#include "health/health.hpp"
#include "support/json.hpp"
#include "records/model.hpp"
#include "decoding/nvme.hpp"
#include "drives/recorded.hpp"
#include "records/self_test_records.hpp"

namespace zelvar::fixture {

// The ATA part of recorded health.
struct FixtureAta {
    std::vector<ata::Attribute> attributes;
    std::optional<bool> threshold_exceeded;
    std::optional<ata::Identify> identify;
};

// The recorded health of one drive; every member is optional.
struct FixtureHealth {
    std::optional<nvme::SmartLog> nvme;
    std::optional<std::string> nvme_hex;
    std::optional<nvme::IdentifyController> nvme_identify;
    std::optional<std::string> nvme_identify_hex;
    std::optional<FixtureAta> ata;
    std::optional<std::string> ata_hex;
    // The self-tests an ATA drive's SMART data offers, with their estimates (an NVMe drive's come
    // from its Identify data), and the drive's self-test log.
    std::optional<selftest::Capability> self_test;
    std::optional<selftest::Log> self_test_log;
    std::optional<std::string> unavailable;
    std::optional<std::string> detail;
    // What kept it from being read, by the name reports give it; without one, a detail or a drive
    // that offers health data stands for a read that failed.
    std::optional<health::Cause> cause;
    // The disk has spun down: a check that may not wake it reads nothing.
    std::optional<bool> standby;

    // The raw pages a real drive would have delivered for this recorded
    // health; `drive` gives the id (for errors) and the health-support reason.
    // Fails only on hexadecimal text that does not decode.
    Result<health::RawHealth> raw(const model::Drive& drive) const;
};

// The self-test a fixture drive runs and the log it keeps, once a test was started or a fixture
// command spoke of one.
struct FixtureSelfTest {
    std::optional<selftest::Progress> running;
    std::int64_t started = 0;                       // when the running test started
    std::optional<std::uint32_t> minutes;           // its estimate, by which it runs down
    std::optional<std::uint8_t> percent_remaining;  // set by a fixture command
    std::uint64_t power_on_hours = 0;               // the drive's when it started
    std::vector<selftest::Entry> log;               // newest first
    // A file system on the drive the system made read-only after an error, by its mount point.
    std::optional<std::string> read_only_mount;
};

// A drive of a fixture: the drive's own members, its recorded health and its
// I/O counters.
struct FixtureDrive {
    model::Drive drive;
    std::optional<FixtureHealth> health;
    std::optional<health::IoStats> io;
    std::optional<FixtureSelfTest> self_test;
};

// A fixture document.
struct Fixture {
    std::optional<std::int64_t> now;
    std::vector<FixtureDrive> drives;
    std::vector<recorded::DiskSnapshot> snapshots;
};

// The fixture commands.
struct Plug {
    FixtureDrive drive;
};
struct Unplug {
    std::string id;
};
struct SetHealth {
    std::string id;
    FixtureHealth health;
    std::optional<health::IoStats> io;
};
using FixtureCommand = std::variant<Plug, Unplug, SetHealth>;

// Readers. Each reads one whole text: one value with nothing but white space
// after it. Errors carry the reader's description and position.
json::Read<Fixture> read_fixture(std::string_view text);
json::Read<FixtureCommand> read_command(std::string_view text);
// One fixture drive, one recorded health, from a parser positioned on it.
json::Read<FixtureDrive> read_drive(json::Parser& p);
json::Read<FixtureHealth> read_health(json::Parser& p);

// Fills in what a fixture drive left out: model, key, interface label and,
// when its kind is empty, the health support derived from its recorded health;
// and hides the volumes a recorded Mac keeps for itself (recorded::hide_system_volumes).
FixtureDrive complete(FixtureDrive drive);

class State;

class FixtureBackend final : public backend::Backend {
public:
    // "demo" or "1" (white space around them ignored) select the built-in demo,
    // "desktop" the built-in Linux desktop; any other text must be one fixture
    // document.
    static Result<std::shared_ptr<FixtureBackend>> from_json(std::string_view text);
    explicit FixtureBackend(Fixture fixture);
    ~FixtureBackend() override;

    Result<std::vector<model::Drive>> drives() override;
    Result<health::HealthReport> health(std::string_view query, backend::Wake wake = backend::Wake::Yes,
                                        backend::Origin origin = backend::Origin::Background) override;
    Result<backend::Watch> watch(backend::EventSink on_event) override;
    Result<json::Value> snapshot() override;

    // Applies one fixture command and tells every watcher about the change. Besides the JSON
    // commands, "self-test-progress <drive> <percent remaining>" and "self-test-finish <drive>
    // <result> [<failing lba>]" (a result word of the self-test log) move a drive's running self-test;
    // "self-test-read-only <drive> [<mount point>]" says the system made the file system mounted there
    // read-only after an error, which holds the drive's self-test back (without a mount point: no more).
    // "keep-self-tests <path>" takes up the drives' self-tests kept in that file and keeps them there
    // from then on, so a test goes on across runs as a real drive's does.
    Status command(std::string_view text);
    static constexpr std::string_view kKeepSelfTests = "keep-self-tests";

protected:
    Result<backend::SelfTestAnswer> send_self_test(const model::Drive& drive, const health::HealthReport& reading,
                                                   backend::SelfTestAction action, backend::Origin origin) override;

private:
    std::int64_t time() const;
    Status self_test_command(std::string_view text);

    std::optional<std::int64_t> now_;
    std::vector<recorded::DiskSnapshot> snapshots_;
    std::shared_ptr<State> state_;
};

}  // namespace zelvar::fixture
