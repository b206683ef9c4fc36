// Spoken announcements for people who use a screen reader. A text goes to speech-dispatcher, the
// speech server the screen reader itself speaks through, as a message of "message" priority: it
// waits behind what the screen reader is saying and cuts nothing off.
//
// Texts are spoken only while the accessibility bus says a screen reader runs; with no session
// bus, no accessibility bus, or no speech server they are dropped without a word. Nothing here
// blocks the main thread or reports an error: the speech server is reached from a worker thread
// of its own, which connects on the first text, keeps the connection, and connects again when the
// server went away. A server that stops answering, even in the middle of saying hello, costs at
// most the reply limit (5 s) per text. The connection is never inherited by programs we start. A
// speech server is never started from here: the screen reader keeps its own.
#pragma once

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <memory>
#include <string>
#include <thread>

#include "Model/Platform.hpp"

namespace halvora::Desktop {

// The speech server's side: texts queued from any thread, spoken in order by one worker thread.
// The worker starts with the first text; the speech server's address is speech-dispatcher's own
// (SPEECHD_ADDRESS, else the user's default socket).
class SpeechDispatcher {
public:
    SpeechDispatcher();
    // Ends the worker, breaking off any wait on the server, and waits a moment for it.
    ~SpeechDispatcher();
    SpeechDispatcher(const SpeechDispatcher&) = delete;
    SpeechDispatcher& operator=(const SpeechDispatcher&) = delete;

    // Speaks one line of text (UTF-8) as a message; returns at once.
    void say(std::string text);
    // Closes the connection to the speech server, if there is one, once the texts before it are
    // spoken; the next text opens a new one.
    void hangUp();

private:
    struct Shared;
    static void run(std::shared_ptr<Shared> shared);

    std::shared_ptr<Shared> shared_;
    std::thread worker_;
};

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
