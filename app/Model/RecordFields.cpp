// SPDX-License-Identifier: GPL-3.0-or-later
#include "Model/RecordFields.hpp"

#include <QRegularExpression>

namespace halvora::FileJSON {

// Converts Qt strings, string lists, dates and UUIDs to and from the JSON strings a record file
// holds. The string readers share one pattern: take the string from the parser, pass on its error
// if there is none, check the form where there is one to keep, then fill the output. The writers
// return no status, so a date that can't be written is refused by throwing Unwritable.
json::Status QtText::read(json::Parser& p, QString& out) const {
    auto text = p.read_string();
    if (!text) return zelvar::fail(std::move(text).error());
    out = QString::fromStdString(*text);
    return {};
}

void QtText::write(json::Writer& w, const QString& text) const { w.value(text.toStdString()); }

json::Status QtTexts::read(json::Parser& p, QStringList& out) const {
    // Starts from an empty list; after a failure part way, out holds the elements read before it.
    out.clear();
    ZV_TRY(p.begin_array("a sequence"));
    for (;;) {
        ZV_TRY_ASSIGN(const bool more, p.next_element());
        if (!more) return {};
        QString text;
        ZV_TRY(kQtText.read(p, text));
        out << text;
    }
}

void QtTexts::write(json::Writer& w, const QStringList& texts) const {
    w.begin_array();
    for (const QString& text : texts) kQtText.write(w, text);
    w.end_array();
}

json::Status Date::read(json::Parser& p, QDateTime& out) const {
    static const QRegularExpression form(QStringLiteral(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(Z|[+-]\d{2}:\d{2})$)"));
    auto text = p.read_string("a date");
    if (!text) return zelvar::fail(std::move(text).error());
    const QString q = QString::fromStdString(*text);
    QDateTime date;
    // The form is tested first because Qt::ISODate alone also takes looser strings, such as a bare
    // date. fromString then leaves an impossible day, such as 2026-02-30, invalid.
    if (form.match(q).hasMatch()) date = QDateTime::fromString(q, Qt::ISODate);
    if (!date.isValid()) return zelvar::fail(p.error("\"" + *text + "\" isn't a date", "a string that isn't a date"));
    out = date.toUTC();
    return {};
}

void Date::write(json::Writer& w, const QDateTime& date) const {
    if (!date.isValid()) throw Unwritable{};
    // Whole seconds, rounded down, so a date read back has lost only its fraction.
    const qint64 ms = date.toMSecsSinceEpoch();
    // Division truncates towards zero, so times before 1970 need a correction: -1500 ms gives -1
    // with remainder -500, hence -2.
    const qint64 seconds = ms / 1000 - (ms % 1000 < 0 ? 1 : 0);
    const QDateTime whole = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
    if (whole.date().year() < 1 || whole.date().year() > 9999) throw Unwritable{};
    w.value(whole.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'")).toStdString());
}

json::Status Uuid::read(json::Parser& p, QUuid& out) const {
    static const QRegularExpression form(
        QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    auto text = p.read_string("a UUID");
    if (!text) return zelvar::fail(std::move(text).error());
    const QString q = QString::fromStdString(*text);
    // Without this test QUuid::fromString would accept braces and turn malformed text into a null
    // UUID with no error.
    if (!form.match(q).hasMatch())
        return zelvar::fail(p.error("\"" + *text + "\" isn't a UUID", "a string that isn't a UUID"));
    out = QUuid::fromString(q);
    return {};
}

void Uuid::write(json::Writer& w, const QUuid& id) const {
    w.value(id.toString(QUuid::WithoutBraces).toUpper().toStdString());
}

}  // namespace halvora::FileJSON
