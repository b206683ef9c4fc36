// SPDX-License-Identifier: GPL-3.0-or-later
// The application's records of a drive test job: its snapshots, progress and result, one definition
// on both sides of the C interface (zelvar_records' jobs.hpp).
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "Bridge/EngineCall.hpp"
#include "Bridge/EngineJSON.hpp"
#include "records/jobs.hpp"

namespace halvora {

using zelvar::checks::JobKind;
using zelvar::checks::JobResult;
using zelvar::checks::JobSnapshot;
using zelvar::checks::JobState;
using JobPhase = zelvar::control::Phase;
using JobProgress = zelvar::control::Progress;
using SpeedResult = zelvar::checks::speed::SpeedResult;
using FreeSpaceResult = zelvar::checks::free_space::FreeSpaceResult;
using ReadFilesResult = zelvar::checks::read_files::ReadFilesResult;
using UnreadableFile = zelvar::checks::read_files::UnreadableFile;
using FsCheckResult = zelvar::checks::fs_check::FsCheckResult;
using CheckOutcome = zelvar::checks::fs_check::Outcome;

// The findings of kind R a result holds; none when there is no result or it is of another kind.
// What they point into must outlive them, so a result made for the call is refused.
template <class R>
const R* findings(const JobResult& result) {
    return std::get_if<R>(&result);
}
template <class R>
const R* findings(const std::optional<JobResult>& result) {
    return result ? std::get_if<R>(&*result) : nullptr;
}
template <class R>
const R* findings(const std::optional<JobResult>&& result) = delete;
template <class R>
const R* findings(const JobResult&& result) = delete;

// How long a test took, whatever its kind.
inline double secondsOf(const JobResult& result) {
    return std::visit([](const auto& findings) { return findings.seconds; }, result);
}

// The error of a failed job, read from the engine's text the snapshot carries; none when the
// snapshot has none or it doesn't read.
std::optional<EngineError> jobError(const JobSnapshot& snapshot);
// The text a snapshot carries for `error`: the engine's, of the kind internal where the bridge made the
// error without one.
std::string jobErrorText(const EngineError& error);

namespace coding {

template <>
struct EngineTable<JobSnapshot> {
    static zelvar::json::Read<JobSnapshot> read(zelvar::json::Parser& p) { return zelvar::checks::read_snapshot(p); }
    static void write(zelvar::json::Writer& w, const JobSnapshot& s) { zelvar::checks::write_json(w, s); }
};

template <>
struct EngineTable<JobResult> {
    static zelvar::json::Read<JobResult> read(zelvar::json::Parser& p) { return zelvar::checks::read_result(p); }
    static void write(zelvar::json::Writer& w, const JobResult& r) { zelvar::checks::write_json(w, r); }
};

}  // namespace coding

}  // namespace halvora
