// The one way a self-test section reports a check: its name and whether it held. The runner
// counts and prints; sections only report.
#pragma once

#include <QString>
#include <exception>
#include <functional>

namespace halvora::SelfTest {

class CheckSink {
public:
    virtual ~CheckSink() = default;

    // One check's outcome.
    virtual void record(const QString& name, bool passed) = 0;

    // Evaluates the condition and records it; a condition that throws counts as failed, and the
    // error's text is dropped.
    void check(const QString& name, const std::function<bool()>& condition) {
        bool passed = false;
        try {
            passed = condition();
        } catch (...) {
            passed = false;
        }
        record(name, passed);
    }
};

}  // namespace halvora::SelfTest
