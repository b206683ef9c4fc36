// SPDX-License-Identifier: GPL-3.0-or-later
// A step of several file changes: made in order, and where one is refused, those made before it
// put back, the latest first, with the put-backs that failed told.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Model/FileSteps.hpp"

namespace halvora::model_filesteps_test {
namespace {

TEST(FileSteps, ARefusalPutsBackWhatWasMadeBeforeIt) {
    // Each case: the changes ("m" made, "r" refused) and the put-backs ("p" put back, "f" fails,
    // "-" none), and what the step did, in order.
    struct Case {
        std::string makes, putBacks;
        std::string done;
        std::optional<std::size_t> refused;
        std::vector<std::size_t> notPutBack;
    } cases[] = {
        {"mmm", "pp-", "make0 make1 make2", std::nullopt, {}},
        {"rmm", "pp-", "make0", 0, {}},
        {"mrm", "pp-", "make0 make1 back0", 1, {}},
        {"mmr", "pp-", "make0 make1 make2 back1 back0", 2, {}},
        {"mmr", "fp-", "make0 make1 make2 back1 back0", 2, {0}},
        {"mmr", "ff-", "make0 make1 make2 back1 back0", 2, {1, 0}},
        {"", "", "", std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.makes + " " + c.putBacks);
        std::string done;
        const auto did = [&done](const std::string& what) { done += (done.empty() ? "" : " ") + what; };
        std::vector<FileSteps::Change> changes;
        for (std::size_t i = 0; i < c.makes.size(); ++i) {
            const std::string n = std::to_string(i);
            FileSteps::Change change;
            change.make = [&, i, n]() -> FileSteps::Refused {
                did("make" + n);
                if (c.makes[i] == 'r') return QStringLiteral("refused ") + QString::fromStdString(n);
                return std::nullopt;
            };
            if (c.putBacks[i] != '-')
                change.putBack = [&, i, n]() -> FileSteps::Refused {
                    did("back" + n);
                    if (c.putBacks[i] == 'f') return QStringLiteral("stuck ") + QString::fromStdString(n);
                    return std::nullopt;
                };
            changes.push_back(std::move(change));
        }
        const FileSteps::Outcome outcome = FileSteps::makeAll(changes);
        EXPECT_EQ(done, c.done);
        EXPECT_EQ(outcome.refused, c.refused);
        EXPECT_EQ(bool(outcome), !c.refused);
        if (c.refused) {
            EXPECT_EQ(outcome.why, QStringLiteral("refused %1").arg(*c.refused));
        }
        std::vector<std::size_t> notPutBack;
        for (const auto& [index, why] : outcome.notPutBack) {
            notPutBack.push_back(index);
            EXPECT_EQ(why, QStringLiteral("stuck %1").arg(index));
        }
        EXPECT_EQ(notPutBack, c.notPutBack);
    }
}

}  // namespace
}  // namespace halvora::model_filesteps_test
