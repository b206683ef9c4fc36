// SPDX-License-Identifier: GPL-3.0-or-later
// Spoken announcements for people who use a screen reader. A text goes to speech-dispatcher, the
// speech server the screen reader itself speaks through, as a message of "message" priority: it
// waits behind what the screen reader is saying and cuts nothing off.
//
// Texts are spoken only while the accessibility bus says a screen reader runs; with no session
// bus, no accessibility bus, or no speech server they are dropped without a word. Nothing here
// blocks the main thread or reports an error: the speech server is reached through the client in
// DesktopSpeechClient.hpp, from a worker thread of its own, and a server that is slow or stops
// answering costs a text at most the reply limit (5 s; what a host name in SPEECHD_ADDRESS costs
// is said there). A speech server is never started from here: the screen reader keeps its own.
#pragma once

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include "Desktop/DesktopSpeechClient.hpp"
#include "Model/Platform.hpp"

namespace halvora::Desktop {

// The announcement service: follows org.a11y.Status's ScreenReaderEnabled on the accessibility
// bus's service and speaks through a SpeechDispatcher while it is true. Main thread.
class Announcements : public QObject, public AnnouncementService {
    Q_OBJECT
public:
    static constexpr const char* kService = "org.a11y.Bus";

    explicit Announcements(QDBusConnection session, QObject* parent = nullptr);

    void announce(const QString& text) override;

    // Whether the accessibility bus last said that a screen reader runs.
    bool screenReaderEnabled() const { return enabled_; }

    // The text as one line of the speech protocol: line breaks and other control characters,
    // which would end the text early and let the rest through as commands, become blanks.
    static QString speakable(const QString& text);

private slots:
    void propertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated);

private:
    void ask();
    void setEnabled(bool enabled);

    QDBusConnection bus_;
    QDBusServiceWatcher watcher_;
    bool enabled_ = false;
    unsigned news_ = 0;  // changes of the status heard so far
    SpeechDispatcher speech_;
};

}  // namespace halvora::Desktop
