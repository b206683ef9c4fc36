// SPDX-License-Identifier: GPL-3.0-or-later
// The one app-wide list of in-app toasts. A toast replaces any older toast of the same id and,
// unless it reports a failure, goes away by itself 6 seconds after it was shown.
#pragma once

#include <QObject>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace halvora {

// One in-app toast, identified by `id`.
struct ToastItem {
    enum class Tone { running, success, failure };

    QString id;
    QString symbol;
    QString title;
    std::optional<QString> detail;
    std::optional<double> progress;
    Tone tone = Tone::success;
    bool paused = false;
    bool canPause = false;
    bool canCancel = false;
    bool canShow = true;

    bool operator==(const ToastItem&) const = default;
};

// Runs a closure once after a delay on the thread of `context`, unless `context` is gone first.
// The application's clock keeps counting while the computer sleeps; tests use a fake.
class Timers {
public:
    virtual ~Timers() = default;
    virtual void after(std::chrono::milliseconds delay, QObject* context, std::function<void()> action) = 0;

    // The clock of the running system (CLOCK_BOOTTIME, so time asleep counts).
    static std::shared_ptr<Timers> continuous();
};

class Toasts : public QObject {
    Q_OBJECT
    // The observed list, for views that bind to it.
    Q_PROPERTY(std::vector<ToastItem> items READ items WRITE setItems NOTIFY itemsChanged)

public:
    static constexpr std::chrono::seconds kLifetime{6};

    // The toasts' lifetimes run on `timers` (the application's services' own, so a test's count as
    // its clock does).
    explicit Toasts(std::shared_ptr<Timers> timers, QObject* parent = nullptr);

    const std::vector<ToastItem>& items() const { return items_; }
    // Stores a whole new list; observers hear of it only when it differs from the current one.
    void setItems(std::vector<ToastItem> items);

    // Shows a toast at the end of the list in place of any toast with its id.
    void show(const ToastItem& item);
    // Removes every toast with the item's id.
    void close(const ToastItem& item);

signals:
    void itemsChanged();

private:
    // Each shown toast carries the serial of its showing, so the timer of an older showing never
    // removes a newer toast with the same id. Assigned toasts carry 0 and have no timer.
    void removeId(const QString& id, std::uint64_t onlySerial);

    std::shared_ptr<Timers> timers_;
    std::vector<ToastItem> items_;
    std::vector<std::uint64_t> serials_;
    std::uint64_t nextSerial_ = 1;
};

}  // namespace halvora
