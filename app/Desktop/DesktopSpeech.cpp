// SPDX-License-Identifier: GPL-3.0-or-later
#include "Desktop/DesktopSpeech.hpp"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace halvora::Desktop {

namespace {

constexpr const char* kStatusPath = "/org/a11y/bus";
constexpr const char* kStatusInterface = "org.a11y.Status";
constexpr const char* kScreenReaderEnabled = "ScreenReaderEnabled";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";

}  // namespace

// ---- Announcements ----

Announcements::Announcements(QDBusConnection session, QObject* parent)
    : QObject(parent),
      bus_(std::move(session)),
      watcher_(QString::fromLatin1(kService), bus_, QDBusServiceWatcher::WatchForOwnerChange) {
    // A new accessibility bus starts out unknown: silent until it answers.
    connect(&watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& owner) {
                ++news_;
                setEnabled(false);
                if (!owner.isEmpty()) ask();
            });
    bus_.connect(QString::fromLatin1(kService), QString::fromLatin1(kStatusPath), QString::fromLatin1(kProperties),
                 QStringLiteral("PropertiesChanged"), this,
                 SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
    ask();
}

void Announcements::ask() {
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kStatusPath),
                                                       QString::fromLatin1(kProperties), QStringLiteral("Get"));
    call << QString::fromLatin1(kStatusInterface) << QString::fromLatin1(kScreenReaderEnabled);
    // Only a running accessibility bus is asked; the watcher asks again when one starts.
    call.setAutoStartService(false);
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, asked = news_](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        // A change that reached us after the question is newer than the answer, even when the
        // answer is handed over last.
        if (news_ != asked) return;
        const QDBusPendingReply<QDBusVariant> reply = *w;
        const QVariant value = reply.isError() ? QVariant() : reply.value().variant();
        setEnabled(value.typeId() == QMetaType::Bool && value.toBool());
    });
}

void Announcements::propertiesChanged(const QString& interface, const QVariantMap& changed,
                                      const QStringList& invalidated) {
    if (interface != QString::fromLatin1(kStatusInterface)) return;
    const QString name = QString::fromLatin1(kScreenReaderEnabled);
    if (const auto it = changed.constFind(name); it != changed.constEnd()) {
        ++news_;
        setEnabled(it->typeId() == QMetaType::Bool && it->toBool());
    } else if (invalidated.contains(name)) {
        ++news_;
        ask();
    }
}

void Announcements::setEnabled(bool enabled) {
    if (enabled_ == enabled) return;
    enabled_ = enabled;
    // With the screen reader gone, the speech server is not kept busy with an idle connection.
    if (!enabled_) speech_.hangUp();
}

void Announcements::announce(const QString& text) {
    if (!enabled_) return;
    const QString line = speakable(text).trimmed();
    if (!line.isEmpty()) speech_.say(line.toStdString());
}

QString Announcements::speakable(const QString& text) {
    QString line = text;
    for (QChar& c : line)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = u' ';
    return line;
}

}  // namespace halvora::Desktop

#include "Desktop/moc_DesktopSpeech.cpp"
