// SPDX-License-Identifier: GPL-3.0-or-later
#include "Model/Log.hpp"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "zelvar_ffi.h"

namespace halvora {

// Debug messages are off until a rule turns them on.
Q_LOGGING_CATEGORY(logEngine, "halvora.engine", QtInfoMsg)
Q_LOGGING_CATEGORY(logStore, "halvora.store", QtInfoMsg)
Q_LOGGING_CATEGORY(logWatch, "halvora.watch", QtInfoMsg)
Q_LOGGING_CATEGORY(logTests, "halvora.tests", QtInfoMsg)

namespace Log {

namespace {

void fromEngine(void*, int32_t level, const char* message) {
    const QString text = QString::fromUtf8(message);
    switch (level) {
        case ZV_LOG_DEBUG:
            qCDebug(logEngine).noquote() << text;
            return;
        case ZV_LOG_INFO:
            qCInfo(logEngine).noquote() << text;
            return;
        case ZV_LOG_WARNING:
            qCWarning(logEngine).noquote() << text;
            return;
        default:
            qCCritical(logEngine).noquote() << text;
    }
}

// The least level the category shows, so the engine makes no message that would be dropped.
int32_t leastShown(const QLoggingCategory& category) {
    if (category.isDebugEnabled()) return ZV_LOG_DEBUG;
    if (category.isInfoEnabled()) return ZV_LOG_INFO;
    if (category.isWarningEnabled()) return ZV_LOG_WARNING;
    return ZV_LOG_ERROR;
}

QLoggingCategory::CategoryFilter previousFilter = nullptr;

// Qt calls it for each category as it is made and again whenever the rules change; the engine
// follows the rules of its category.
void followRules(QLoggingCategory* category) {
    if (previousFilter) previousFilter(category);
    if (std::strcmp(category->categoryName(), logEngine().categoryName()) == 0)
        zv_log_set(fromEngine, nullptr, leastShown(*category));
}

}  // namespace

void beVerbose() { QLoggingCategory::setFilterRules(QString::fromLatin1(kVerboseRules)); }

void forwardEngine() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Made before the engine may call in: making a category takes the lock Qt holds while it
        // calls the filter, which waits for the engine's calls in flight.
        (void)logEngine();
        previousFilter = QLoggingCategory::installFilter(followRules);
        // The engine's threads may outlive the category at exit: its messages stop first.
        std::atexit([] { zv_log_set(nullptr, nullptr, ZV_LOG_DEBUG); });
    });
}

}  // namespace Log

}  // namespace halvora
