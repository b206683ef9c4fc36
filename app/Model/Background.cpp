#include "Model/Background.hpp"

#include <QDeadlineTimer>

#include "Bridge/EngineCall.hpp"

namespace halvora {

namespace {

void finishAtExit() { finishBackground(kExitGrace); }

// The lanes' pools. Not the global pool: the application waits for that one as it quits, without
// a bound.
struct Pools {
    QThreadPool calls;
    QThreadPool waits;

    Pools() {
        calls.setObjectName(QStringLiteral("halvora-calls"));
        calls.setMaxThreadCount(kCallThreads);
        waits.setObjectName(QStringLiteral("halvora-waits"));
        waits.setMaxThreadCount(kWaitThreads);
        qAddPostRoutine(finishAtExit);
    }
};

}  // namespace

QThreadPool& backgroundPool(Lane lane) {
    static Pools* const pools = new Pools();  // never deleted: see the header
    return lane == Lane::call ? pools->calls : pools->waits;
}

bool finishBackground(std::chrono::milliseconds grace) {
    const QDeadlineTimer deadline(grace);
    constexpr Lane lanes[] = {Lane::call, Lane::wait};
    for (const Lane lane : lanes) backgroundPool(lane).clear();
    bool finished = true;
    for (const Lane lane : lanes)
        finished = backgroundPool(lane).waitForDone(static_cast<int>(deadline.remainingTime())) && finished;
    return finished;
}

QString failureText(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const EngineError& e) {
        return QString::fromStdString(e.message);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("Something went wrong.");
}

}  // namespace halvora
