// SPDX-License-Identifier: GPL-3.0-or-later
#include "Model/DriveToasts.hpp"

#include "Model/DriveStore.hpp"
#include "Model/Toasts.hpp"

namespace halvora {

namespace {

// Turns a drive store's eject and forget outcomes into toasts. showDriveToasts connects two
// signals; a helper builds each one's ToastItem, which goes straight to Toasts, so nothing is kept
// here between signals.
ToastItem ejectToast(const std::string& key, const QString& driveName, const std::optional<QString>& failure) {
    ToastItem toast;
    toast.id = QStringLiteral("eject-") + QString::fromStdString(key);
    // Only an absent failure means success: a disk tool that fails without output arrives as an
    // empty string and still gets the failure toast, with an empty detail.
    if (!failure) {
        toast.symbol = QStringLiteral("eject");
        toast.title = QStringLiteral("Ejected ") + driveName;
        toast.tone = ToastItem::Tone::success;
    } else {
        toast.symbol = QStringLiteral("exclamationmark.triangle");
        toast.title = driveName + QStringLiteral(" wasn\u2019t ejected");
        toast.detail = *failure;
        toast.tone = ToastItem::Tone::failure;
    }
    toast.canShow = true;
    return toast;
}

ToastItem notForgottenToast(const std::string& key, const QString& driveName, const QString& why) {
    ToastItem toast;
    // Key abc gives forget-abc here and eject-abc above, so the two toasts of one drive have
    // different ids.
    toast.id = QStringLiteral("forget-") + QString::fromStdString(key);
    toast.symbol = QStringLiteral("exclamationmark.triangle");
    toast.title = driveName + QStringLiteral(" wasn\u2019t forgotten");
    toast.detail = why;
    toast.tone = ToastItem::Tone::failure;
    return toast;
}

}  // namespace

void showDriveToasts(DriveStore& drives, Toasts& toasts) {
    // Passing toasts as the context object makes Qt drop the connection when it is destroyed, so
    // the captured reference can't outlive it.
    QObject::connect(&drives, &DriveStore::ejectEnded, &toasts,
                     [&toasts](const std::string& key, const QString& name, const std::optional<QString>& failure) {
                         toasts.show(ejectToast(key, name, failure));
                     });
    QObject::connect(&drives, &DriveStore::forgetRefused, &toasts,
                     [&toasts](const std::string& key, const QString& name, const QString& why) {
                         toasts.show(notForgottenToast(key, name, why));
                     });
}

}  // namespace halvora
