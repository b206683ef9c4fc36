// SPDX-License-Identifier: GPL-3.0-or-later
#include "Model/Toasts.hpp"

#include <sys/timerfd.h>
#include <unistd.h>

#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <ctime>

namespace halvora {

namespace {

// One timer on CLOCK_BOOTTIME, read through the event loop of the context's thread.
class BootTimer : public QObject {
public:
    // Takes over the descriptor and closes it in the destructor. As a child of the context it is
    // destroyed along with it, and the action then never runs.
    BootTimer(int fd, QObject* context, std::function<void()> action)
        : QObject(context), fd_(fd), action_(std::move(action)), notifier_(fd, QSocketNotifier::Read, this) {
        connect(&notifier_, &QSocketNotifier::activated, this, [this] {
            std::uint64_t expirations = 0;
            // The descriptor doesn't block, so a wake-up without an expiry ends here and the timer
            // stays armed.
            if (::read(fd_, &expirations, sizeof expirations) < 0 && errno == EAGAIN) return;
            // Deletion waits for the event loop; switching the notifier off prevents another
            // activation until then.
            notifier_.setEnabled(false);
            // Moved into a local because the action may destroy the context and this object with
            // it. Nothing after the call touches a member.
            auto action = std::move(action_);
            deleteLater();
            if (action) action();
        });
    }
    ~BootTimer() override { ::close(fd_); }

private:
    int fd_;
    std::function<void()> action_;
    QSocketNotifier notifier_;
};

class ContinuousTimers : public Timers {
public:
    void after(std::chrono::milliseconds delay, QObject* context, std::function<void()> action) override {
        // This clock keeps counting while the system is suspended, unlike CLOCK_MONOTONIC.
        const int fd = ::timerfd_create(CLOCK_BOOTTIME, TFD_CLOEXEC | TFD_NONBLOCK);
        if (fd >= 0) {
            // A zero time would disarm the timer instead of firing at once, so 1 ms is the least.
            const auto ms = delay.count() > 0 ? delay.count() : 1;
            itimerspec spec{};
            spec.it_value.tv_sec = static_cast<time_t>(ms / 1000);
            // The rest below a second, in nanoseconds: 6500 ms becomes 6 s and 500,000,000 ns.
            spec.it_value.tv_nsec = static_cast<long>((ms % 1000) * 1'000'000);
            if (::timerfd_settime(fd, 0, &spec, nullptr) == 0) {
                // No pointer is kept: the object deletes itself after firing or goes with its
                // context.
                new BootTimer(fd, context, std::move(action));
                return;
            }
            ::close(fd);
        }
        // Without a boot-time timer, the monotonic clock is the next best.
        QTimer::singleShot(delay, context, std::move(action));
    }
};

}  // namespace

std::shared_ptr<Timers> Timers::continuous() {
    static const auto timers = std::make_shared<ContinuousTimers>();
    return timers;
}

Toasts::Toasts(std::shared_ptr<Timers> timers, QObject* parent) : QObject(parent), timers_(std::move(timers)) {}

void Toasts::setItems(std::vector<ToastItem> items) {
    if (items == items_) return;
    // A toast that stays as it was keeps its timer.
    std::vector<std::uint64_t> serials(items.size(), 0);
    std::vector<bool> taken(items_.size(), false);
    for (std::size_t i = 0; i < items.size(); ++i) {
        for (std::size_t j = 0; j < items_.size(); ++j) {
            // An old entry can be claimed once, so two equal toasts take over two different
            // serials.
            if (!taken[j] && items_[j] == items[i]) {
                taken[j] = true;
                serials[i] = serials_[j];
                break;
            }
        }
    }
    items_ = std::move(items);
    serials_ = std::move(serials);
    emit itemsChanged();
}

void Toasts::show(const ToastItem& item) {
    // Runs backwards so that erasing doesn't shift entries still to be visited. items_ and
    // serials_ are parallel and must change together.
    for (std::size_t i = items_.size(); i-- > 0;) {
        if (items_[i].id == item.id) {
            items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
            serials_.erase(serials_.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    // Showing an id again gives it a new serial, so the timer of the toast it replaces finds no
    // match and can't close the new one early.
    const std::uint64_t serial = nextSerial_++;
    items_.push_back(item);
    serials_.push_back(serial);
    emit itemsChanged();
    if (item.tone == ToastItem::Tone::failure) return;  // stays until closed
    timers_->after(kLifetime, this, [this, id = item.id, serial] { removeId(id, serial); });
}

// Serial 0 means whichever toast has this id, whatever its timer.
void Toasts::close(const ToastItem& item) { removeId(item.id, 0); }

void Toasts::removeId(const QString& id, std::uint64_t onlySerial) {
    bool changed = false;
    for (std::size_t i = items_.size(); i-- > 0;) {
        if (items_[i].id == id && (onlySerial == 0 || serials_[i] == onlySerial)) {
            items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
            serials_.erase(serials_.begin() + static_cast<std::ptrdiff_t>(i));
            changed = true;
        }
    }
    if (changed) emit itemsChanged();
}

}  // namespace halvora

#include "Model/moc_Toasts.cpp"
