// SPDX-License-Identifier: GPL-3.0-or-later
#include "Automation/Automation.hpp"

#include <clocale>
#include <locale.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>

#include "Automation/AutomationCommands.hpp"
#include "Model/AppState.hpp"
#include "Model/Platform.hpp"

namespace halvora::Automation {

namespace {

// ---- Timing ----

constexpr double kStartDelay = 1.2;
// Seconds. With the 50 polls below this gives the ready flag about five seconds before the script
// runs regardless.
constexpr double kReadyPoll = 0.1;
constexpr int kReadyPolls = 50;
constexpr double kDefaultWait = 1.0;
// Longer settle delays than this are held to it: a script asking for more would never go on anyway.
constexpr double kLongestWait = 10.0 * 365 * 24 * 3600;

// Set by start() once the script has been read and not cleared here, so a second start() does
// nothing. A script that could not be read leaves it false.
bool startedFlag = false;
// One flag for all runs: runFrom() tests it before each line, and run() clears it so that an
// earlier quit does not stop a new script.
bool quitAccepted = false;
// The timers the automation's waits count on (setTimers).
std::shared_ptr<Timers> waits;
Host host;
// While this is empty, print() writes to standard output.
std::function<void(const QByteArray&)> output;

// ---- Reading the script ----

std::optional<QString> readScript(const QByteArray& name) {
    const QString path = QFile::decodeName(name);
    // An unset variable arrives here as an empty name and counts as no script, as does a folder.
    if (path.isEmpty() || QFileInfo(path).isDir()) return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray bytes = file.readAll();
    // readAll() returns whatever it got before a failure, so the error has to be asked for
    // afterwards; otherwise a half-read script would run.
    if (file.error() != QFileDevice::NoError) return std::nullopt;
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8.decode(bytes);
    // Text the decoder flags as malformed refuses the whole script, rather than running it with
    // replacement characters in its words.
    if (utf8.hasError()) return std::nullopt;
    return text;
}

// ---- Splitting ----

// The positions of the blanks of a text that stand alone as characters.
std::vector<qsizetype> blanks(const QString& text) {
    // Indices are in UTF-16 units. "a b" gives {1}, but a space followed by a combining accent
    // forms one character with it and is left out, so it does not split a word.
    std::vector<qsizetype> at;
    QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u' ') continue;
        clusters.setPosition(i + 1);
        if (i + 1 == text.size() || clusters.isAtBoundary()) at.push_back(i);
    }
    return at;
}

// ---- The runner ----

struct Runner {
    explicit Runner(Context context) : context(context), table(commands(context)) {}

    Context context;
    std::vector<Entry> table;
    QStringList lines;
    // The line being run. It moves past blank and comment lines in runFrom(), and past a command
    // only when that command's `done` is called.
    qsizetype index = 0;
    std::function<void()> finished;
};

// Whether this command's `done` was called; `done` counts once only, and tells whether it came
// while the command was still inside its first call (the loop below then goes on by itself).
struct Turn {
    bool over = false;
    bool inside = true;
};

// The pointer leads into the table, so it holds only while the table lives unchanged; the Runner
// keeps it for the whole run.
const Command* find(const std::vector<Entry>& table, const QString& word) {
    for (const Entry& entry : table)
        if (word == QLatin1String(entry.word)) return &entry.run;
    return nullptr;
}

void storageFallback(Context context, const Line& line, Done done) {
    // The word is copied into the callback because the line belongs to runFrom()'s loop and may be
    // gone when the answer comes. `done` follows in both cases, so an unknown word does not stop
    // the script.
    handleStorage(context, line.word, line.rest, [word = line.word, done = std::move(done)](bool handled) {
        if (!handled) print(QStringLiteral("unknown command ") + word);
        done();
    });
}

void dispatch(const Runner& runner, const Line& line, const Done& done) {
    const Command* command = find(runner.table, line.word);
    // Commands receive a copy of `done`, which leaves this one callable in the handler. If a
    // command called its copy before throwing, the Turn behind both ignores the second call.
    try {
        if (command)
            (*command)(line, done);
        else
            storageFallback(runner.context, line, done);
    } catch (...) {
        // A command that fails is over; its line reports what it had printed by then.
        done();
    }
}

// Runs lines in a loop as long as each command finishes within its own call, so a long run of
// immediate commands does not deepen the stack. A command that finishes later makes the loop
// return, and its `done` enters this function again.
void runFrom(const std::shared_ptr<Runner>& runner) {
    while (runner->index < runner->lines.size() && !quitAccepted) {
        const std::optional<Line> line = split(runner->lines[runner->index]);
        if (!line || line->word.startsWith(u'#')) {
            ++runner->index;
            continue;
        }
        // Printed before the command runs, so whatever the command prints stands below its own
        // line.
        print(line->text);
        // Each line gets its own Turn. A late second `done` from an earlier line therefore finds
        // that line over and cannot move the index again.
        auto turn = std::make_shared<Turn>();
        // The captured runner keeps the run alive while nothing but a pending command refers to
        // it.
        const Done done = [runner, turn] {
            if (turn->over) return;
            turn->over = true;
            ++runner->index;
            // "wait 0" calls `done` inside dispatch(), so only the index moves and the loop
            // continues. "wait 2" has already returned by then, so the script resumes from here.
            if (!turn->inside) runFrom(runner);
        };
        dispatch(*runner, *line, done);
        // Has to come after dispatch() and before the test below: from here on a `done` must
        // restart the loop itself.
        turn->inside = false;
        if (!turn->over) return;  // its `done` takes the script on
    }
    // Reached at the end of the lines and also after an accepted quit. The callback is moved out
    // first, so it runs once and the runner no longer holds what it captured.
    if (runner->finished) {
        auto finished = std::move(runner->finished);
        runner->finished = nullptr;
        finished();
    }
}

// ---- "wait" and "quit" ----

void wait(const Line& line, Done done) {
    // The whole rest must read as a number: "wait 2.5" waits 2.5 seconds, while "wait", "wait
    // soon" and "wait 2 " with a trailing blank all wait one second.
    const double seconds = readsAsNumber(line.rest).value_or(kDefaultWait);
    if (seconds <= 0) {
        done();
        return;
    }
    after(seconds, std::move(done));
}

void quit(const Line&, Done done) {
    // The host may refuse by returning false, and then the script goes on with its next line.
    // Without a host the quit counts as accepted.
    bool leaving = true;
    if (host.quit) {
        leaving = host.quit();
    } else {
        QCoreApplication::quit();
    }
    // Once the application is on its way out, no further line runs.
    if (leaving) quitAccepted = true;
    // Needed after an accepted quit too: it brings runFrom() back to its loop test, which sees the
    // flag and goes on to the finished callback.
    done();
}

// One look at the ready flag, after `round` sleeps; after the last sleep the script runs anyway.
void waitForReady(Context context, int round, const QString& script) {
    // The flag is asked in rounds 0 to 49; round 50 runs the script without asking.
    if (round < kReadyPolls && !ready()) {
        after(kReadyPoll, [context, round, script] { waitForReady(context, round + 1, script); });
        return;
    }
    run(context, lines(script));
}

}  // namespace

// ---- Start-up ----

void start(Context context) {
    if (!isActive() || startedFlag) return;
    const QByteArray name = qgetenv("HALVORA_AUTOMATION");
    const std::optional<QString> script = readScript(name);
    if (!script) return;
    startedFlag = true;
    // Must be set before waitForReady(), because after() ends the program when a positive delay
    // finds no timers.
    waits = context.state.services.timers;
    // Line buffering sends each printed line out at its newline, even into a pipe or file, where
    // output would otherwise collect in a larger buffer. It has to be set before anything is
    // written to the stream.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    waitForReady(context, 0, *script);
}

bool started() { return startedFlag; }

QStringList lines(const QString& script) {
    QStringList out;
    for (QString piece : script.split(u'\n')) {
        // Drops the carriage return of a Windows line ending, which would otherwise stick to the
        // last word. A line holding only that character becomes empty and is left out.
        if (piece.endsWith(u'\r')) piece.chop(1);
        if (!piece.isEmpty()) out << piece;
    }
    return out;
}

void setHost(Host newHost) { host = std::move(newHost); }

// ---- The script language ----

std::optional<Line> split(const QString& text) {
    // "  tab  history" has blanks at 0, 1, 5 and 6. The leading two are passed over, the word is
    // "tab", the rest is " history" with its second blank kept, and the args are ["history"].
    const std::vector<qsizetype> at = blanks(text);
    // Leading blanks, then the word up to the next blank.
    qsizetype begin = 0;
    std::size_t next = 0;
    while (next < at.size() && at[next] == begin) {
        ++begin;
        ++next;
    }
    // Nothing but blanks: no line, which runFrom() skips.
    if (begin >= text.size()) return std::nullopt;
    const qsizetype end = next < at.size() ? at[next] : text.size();
    Line line;
    line.text = text;
    line.word = text.mid(begin, end - begin);
    line.rest = end < text.size() ? text.mid(end + 1) : QString();
    line.args = words(line.rest);
    return line;
}

QStringList words(const QString& text) {
    QStringList out;
    qsizetype from = 0;
    for (const qsizetype blank : blanks(text)) {
        // Neighbouring blanks leave nothing between them, so no empty words come out.
        if (blank > from) out << text.mid(from, blank - from);
        from = blank + 1;
    }
    if (from < text.size()) out << text.mid(from);
    return out;
}

std::optional<double> readsAsNumber(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    // strtod skips leading white space by itself; refusing it here keeps " 5" from passing as a
    // number.
    switch (text.front().unicode()) {
        case ' ': case '\t': case '\n': case '\v': case '\f': case '\r':
            return std::nullopt;
        default:
            break;
    }
    const QByteArray bytes = text.toUtf8();
    // The C locale's point, whatever the user's locale says.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so an old value would
    // be mistaken for this call's.
    errno = 0;
    const double value = strtod_l(bytes.constData(), &end, cLocale);
    // The number must use up every byte, which turns away "1.5x". Forms strtod knows, such as
    // "0x10" for 16, do pass.
    if (end != bytes.constData() + bytes.size()) return std::nullopt;
    // Refuses "inf" and "nan", and also "1e999", which overflows to infinity.
    if (!std::isfinite(value)) return std::nullopt;
    // "1e-999" underflows to zero and is refused, while a plain "0" leaves errno clear and passes.
    if (errno == ERANGE && value == 0) return std::nullopt;
    return value;
}

// Words that are no numbers are dropped, so "10 x 20" gives two values; a caller cannot tell from
// the result which word was missing.
std::vector<double> numbers(const QStringList& args) {
    std::vector<double> out;
    for (const QString& word : args)
        if (const auto value = readsAsNumber(word)) out.push_back(*value);
    return out;
}

std::optional<std::int64_t> wholeNumber(const QString& text) {
    qsizetype i = 0;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) ++i;
    if (i == text.size()) return std::nullopt;
    // Plain ASCII digits only, so digits of other scripts are refused and the Latin-1 conversion
    // below loses nothing.
    for (qsizetype j = i; j < text.size(); ++j)
        if (text[j] < u'0' || text[j] > u'9') return std::nullopt;
    const QByteArray bytes = text.toLatin1();
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(bytes.constData(), &end, 10);
    // Numbers beyond 64 bits are refused instead of held at the limit: 9223372036854775807 passes,
    // one more does not.
    if (errno == ERANGE || end != bytes.constData() + bytes.size()) return std::nullopt;
    return static_cast<std::int64_t>(value);
}

QString quoted(const QString& text) {
    QString out = QStringLiteral("\"");
    for (const QChar c : text) {
        switch (c.unicode()) {
            case '\\': out += QStringLiteral("\\\\"); break;
            case '"': out += QStringLiteral("\\\""); break;
            case '\'': out += QStringLiteral("\\'"); break;
            case '\t': out += QStringLiteral("\\t"); break;
            case '\r': out += QStringLiteral("\\r"); break;
            case '\n': out += QStringLiteral("\\n"); break;
            case 0: out += QStringLiteral("\\0"); break;
            default:
                if (c.category() == QChar::Other_Control)
                    out += QStringLiteral("\\u{%1}").arg(c.unicode(), 0, 16);
                else
                    out += c;
        }
    }
    out += u'"';
    return out;
}

QString listText(const QStringList& texts) {
    QStringList parts;
    parts.reserve(texts.size());
    for (const QString& text : texts) parts << quoted(text);
    return u'[' + parts.join(QStringLiteral(", ")) + u']';
}

void print(const QString& text) {
    const QByteArray line = (QStringLiteral("automation: ") + text + u'\n').toUtf8();
    // A sink replaces standard output entirely. It receives the finished UTF-8 line with prefix
    // and newline.
    if (output) {
        output(line);
        return;
    }
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stdout);
}

void setOutput(std::function<void(const QByteArray&)> sink) { output = std::move(sink); }

// ---- Commands ----

void setTimers(std::shared_ptr<Timers> timers) { waits = std::move(timers); }

void after(double seconds, std::function<void()> then) {
    QObject* context = QCoreApplication::instance();
    // Written as a negation so that NaN lands here too. Even without a delay `then` goes through
    // the event loop, so it does not run inside this call, and no timers are needed.
    if (!(seconds > 0)) {
        QTimer::singleShot(0, context, std::move(then));
        return;
    }
    const double held = std::min(seconds, kLongestWait);
    // Rounded up, so 0.0004 seconds becomes 1 ms and not 0. The cap above also keeps the
    // conversion to an integer in range, even for an infinite delay.
    const auto delay = std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(held * 1000)));
    if (!waits) qFatal("halvora: the automation waited before it was given timers");
    waits->after(delay, context, std::move(then));
}

namespace {

// A command that works on the context: the table's entry passes it on.
template <typename Function>
Command over(Context context, Function command) {
    return [context, command](const Line& line, Done done) { command(context, line, std::move(done)); };
}

}  // namespace

// Words missing from this table go to storageFallback(), so a new entry here takes its word away
// from the storage commands.
std::vector<Entry> commands(Context context) {
    // In the order words are compared; "click" and "drag" share one entry's function.
    return {
        {"wait", wait},
        {"active-look", Windows::activeLook},
        {"appearance", Windows::appearance},
        {"window-size", Windows::windowSize},
        {"select", over(context, Commands::select)},
        {"tab", over(context, Commands::tab)},
        {"first-run", over(context, Commands::firstRun)},
        {"check-all", over(context, Commands::checkAll)},
        {"fixture", over(context, Commands::fixture)},
        {"state", over(context, Commands::state)},
        {"history", over(context, Commands::history)},
        {"test", over(context, Commands::test)},
        {"tests-result", over(context, Commands::testsResult)},
        {"sheet", over(context, Windows::sheet)},
        {"settings", Windows::settings},
        {"help", over(context, Windows::help)},
        {"menubar", over(context, Windows::menubar)},
        {"snapshot", Windows::snapshot},
        {"snapshot-window", Windows::snapshotWindow},
        {"snapshot-popover", Windows::snapshotPopover},
        {"update", Windows::update},
        {"click", Windows::clickOrDrag},
        {"drag", Windows::clickOrDrag},
        {"print-charts", over(context, Commands::printCharts)},
        {"print-windows", Windows::printWindows},
        {"print-tray", over(context, Windows::printTray)},
        {"keep-running", over(context, Windows::keepRunning)},
        {"close-window", Windows::closeWindow},
        {"wait-window", Windows::waitWindow},
        {"print-state", over(context, Commands::printState)},
        {"print-volumes", over(context, Commands::printVolumes)},
        {"quit", quit},
    };
}

// Returns before the first line runs. `finished` is called even for an empty list of lines.
void run(Context context, QStringList lines, std::function<void()> finished) {
    quitAccepted = false;
    // Taken from this context at each run, and before the after() below, which needs the timers
    // for its start delay.
    waits = context.state.services.timers;
    auto runner = std::make_shared<Runner>(context);
    runner->lines = std::move(lines);
    runner->finished = std::move(finished);
    after(kStartDelay, [runner] { runFrom(runner); });
}

}  // namespace halvora::Automation
