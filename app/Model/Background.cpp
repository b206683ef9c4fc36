#include "Model/Background.hpp"

#include "Bridge/EngineCall.hpp"

namespace halvora {

namespace {

QThreadPool* makePool(const char* name, int threads) {
    auto* pool = new QThreadPool();  // never deleted: see backgroundPool
    pool->setObjectName(QString::fromLatin1(name));
    pool->setMaxThreadCount(threads);
    return pool;
}

}  // namespace

QThreadPool& backgroundPool(Lane lane) {
    // Not the global pool: the application waits for that one as it quits.
    static QThreadPool* const calls = makePool("halvora-calls", kCallThreads);
    static QThreadPool* const waits = makePool("halvora-waits", kWaitThreads);
    return lane == Lane::call ? *calls : *waits;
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
