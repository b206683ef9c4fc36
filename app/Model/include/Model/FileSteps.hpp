// SPDX-License-Identifier: GPL-3.0-or-later
// A step that changes several files, made so that a refusal leaves them as they were: the
// changes are made in order, and where one is refused, those made before it are put back, the
// latest first. A change that can't be put back (the engine's history, which only the engine
// writes) goes last, so it is made only once every other file has taken its change. A put-back
// that fails too is told, file by file, for the caller to say what its step left.
#pragma once

#include <QString>
#include <cstddef>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace halvora::FileSteps {

// Why a file didn't take a change, as the person reads it; none when it did.
using Refused = std::optional<QString>;

struct Change {
    std::function<Refused()> make;
    // Writes back what the file held before `make`; empty for a change that can't be, which only
    // the last change may be.
    std::function<Refused()> putBack;
};

struct Outcome {
    // The change refused, by its place in the step, and why; none when every change was made.
    std::optional<std::size_t> refused;
    QString why;
    // The changes made before it whose files couldn't be put back, by place, with why.
    std::vector<std::pair<std::size_t, QString>> notPutBack;

    explicit operator bool() const { return !refused; }
};

Outcome makeAll(const std::vector<Change>& changes);

}  // namespace halvora::FileSteps
