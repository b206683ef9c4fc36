// SPDX-License-Identifier: GPL-3.0-or-later
// The application's records of a drive test job: its snapshots, progress and result.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Bridge/EngineCall.hpp"
#include "Bridge/EngineJSON.hpp"

namespace halvora {

// How far a job has come.
struct JobProgress {
    std::string phase;
    std::int64_t bytesDone = 0;
    std::int64_t bytesTotal = 0;
    std::optional<bool> totalIsEstimate;
    std::int64_t filesDone = 0;
    std::optional<double> rate;
    std::optional<std::string> current;
    std::optional<double> fraction;

    bool operator==(const JobProgress&) const = default;
    template <class S, class V>
    static void members(S& s, V&& v) {
        v("phase", s.phase);
        v("bytesDone", s.bytesDone);
        v("bytesTotal", s.bytesTotal);
        v("totalIsEstimate", s.totalIsEstimate);
        v("filesDone", s.filesDone);
        v("rate", s.rate);
        v("current", s.current);
        v("fraction", s.fraction);
    }
};

// One file a read test could not read.
struct UnreadableFile {
    std::string path;
    std::string error;
    std::optional<std::int64_t> offset;

    bool operator==(const UnreadableFile&) const = default;
    template <class S, class V>
    static void members(S& s, V&& v) {
        v("path", s.path);
        v("error", s.error);
        v("offset", s.offset);
    }
};

// The findings of a finished test; `kind` names the test and each other field is present only for
// the kinds that report it. Test records keep it under the field names themselves (RecordJSON).
struct JobResult {
    std::string kind;
    std::optional<std::string> folder;
    std::optional<std::int64_t> fileSize;
    std::optional<double> seqWriteMbS;
    std::optional<double> seqReadMbS;
    std::optional<double> randomWriteIops;
    std::optional<double> randomReadIops;
    std::optional<double> randomWriteMbS;
    std::optional<double> randomReadMbS;
    std::optional<std::int64_t> bytesTested;
    std::optional<std::int64_t> badBlocks;
    std::optional<std::vector<std::int64_t>> badOffsets;
    std::optional<double> writeMbS;
    std::optional<bool> stoppedWhenFull;
    std::optional<std::string> root;
    std::optional<std::int64_t> filesRead;
    std::optional<std::int64_t> bytesRead;
    std::optional<std::int64_t> unreadableCount;
    std::optional<std::vector<UnreadableFile>> unreadable;
    std::optional<std::int64_t> noPermission;
    std::optional<std::int64_t> skippedCloud;
    std::optional<double> readMbS;
    std::optional<std::string> target;
    std::optional<std::vector<std::string>> problems;
    std::optional<std::vector<std::string>> warnings;
    std::optional<std::vector<std::string>> output;
    std::optional<bool> ok;
    // How a file-system check went: "no_errors", "errors_fixed", "errors_left" or "not_run".
    std::optional<std::string> outcome;
    std::optional<std::string> message;
    std::optional<double> seconds;

    bool operator==(const JobResult&) const = default;
    template <class S, class V>
    static void members(S& s, V&& v) {
        v("kind", s.kind);
        v("folder", s.folder);
        v("fileSize", s.fileSize);
        v("seqWriteMbS", s.seqWriteMbS);
        v("seqReadMbS", s.seqReadMbS);
        v("randomWriteIops", s.randomWriteIops);
        v("randomReadIops", s.randomReadIops);
        v("randomWriteMbS", s.randomWriteMbS);
        v("randomReadMbS", s.randomReadMbS);
        v("bytesTested", s.bytesTested);
        v("badBlocks", s.badBlocks);
        v("badOffsets", s.badOffsets);
        v("writeMbS", s.writeMbS);
        v("stoppedWhenFull", s.stoppedWhenFull);
        v("root", s.root);
        v("filesRead", s.filesRead);
        v("bytesRead", s.bytesRead);
        v("unreadableCount", s.unreadableCount);
        v("unreadable", s.unreadable);
        v("noPermission", s.noPermission);
        v("skippedCloud", s.skippedCloud);
        v("readMbS", s.readMbS);
        v("target", s.target);
        v("problems", s.problems);
        v("warnings", s.warnings);
        v("output", s.output);
        v("ok", s.ok);
        v("outcome", s.outcome);
        v("message", s.message);
        v("seconds", s.seconds);
    }
};

// The state of one job, as progress callbacks and the wait deliver it. `state` stays a text.
struct JobSnapshot {
    std::string kind;
    std::string state;
    bool pausable = false;
    JobProgress progress;
    std::optional<JobResult> result;
    std::optional<EngineError> error;

    bool operator==(const JobSnapshot&) const = default;
    template <class S, class V>
    static void members(S& s, V&& v) {
        v("kind", s.kind);
        v("state", s.state);
        v("pausable", s.pausable);
        v("progress", s.progress);
        v("result", s.result);
        v("error", s.error);
    }
};
}  // namespace halvora
