// SPDX-License-Identifier: GPL-3.0-or-later
#include "Update/Bundle.hpp"

#include <gnu/libc-version.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <cmath>
#include <limits>

#include "Model/FileIO.hpp"
#include "Update/UpdateBuildConfig.hpp"
#include "Update/UpdateFiles.hpp"

namespace halvora {

namespace Plist {

namespace {

constexpr qint64 kMaxPlistBytes = 1 << 20;

// Reads the value whose start element the reader is on, leaving it on that element's end.
std::optional<PlistValue> readValue(QXmlStreamReader& xml) {
    const QStringView name = xml.name();
    if (name == u"string") return PlistValue(xml.readElementText());
    if (name == u"integer") {
        const auto value = decimalInteger(xml.readElementText().trimmed());
        if (!value) return std::nullopt;
        return PlistValue(*value);
    }
    if (name == u"real") {
        bool ok = false;
        const double value = xml.readElementText().trimmed().toDouble(&ok);
        if (!ok) return std::nullopt;
        return PlistValue(value);
    }
    if (name == u"true" || name == u"false") {
        const bool value = name == u"true";
        xml.skipCurrentElement();
        return PlistValue(value);
    }
    xml.skipCurrentElement();
    return PlistValue(PlistOther{});
}

}  // namespace

std::optional<PlistDict> read(const QString& path) {
    const auto bytes = FileIO::read(path, std::size_t(kMaxPlistBytes));
    if (!bytes) return std::nullopt;

    QXmlStreamReader xml(QByteArray::fromStdString(*bytes));
    if (!xml.readNextStartElement() || xml.name() != u"plist") return std::nullopt;
    if (!xml.readNextStartElement() || xml.name() != u"dict") return std::nullopt;
    PlistDict dict;
    while (xml.readNextStartElement()) {
        if (xml.name() != u"key") return std::nullopt;
        const QString key = xml.readElementText();
        if (!xml.readNextStartElement()) return std::nullopt;
        auto value = readValue(xml);
        if (!value) return std::nullopt;
        dict.insert_or_assign(key, std::move(*value));
    }
    if (xml.hasError()) return std::nullopt;
    return dict;
}

bool write(const QString& path, const PlistDict& dict) {
    QByteArray bytes;
    QXmlStreamWriter xml(&bytes);
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(-1);
    xml.writeStartDocument();
    xml.writeDTD(QStringLiteral(
        R"(<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">)"));
    xml.writeStartElement(QStringLiteral("plist"));
    xml.writeAttribute(QStringLiteral("version"), QStringLiteral("1.0"));
    xml.writeStartElement(QStringLiteral("dict"));
    for (const auto& [key, value] : dict) {
        xml.writeTextElement(QStringLiteral("key"), key);
        if (const auto* s = std::get_if<QString>(&value))
            xml.writeTextElement(QStringLiteral("string"), *s);
        else if (const auto* i = std::get_if<std::int64_t>(&value))
            xml.writeTextElement(QStringLiteral("integer"), QString::number(*i));
        else if (const auto* d = std::get_if<double>(&value))
            xml.writeTextElement(QStringLiteral("real"), QString::number(*d, 'g', 17));
        else if (const auto* b = std::get_if<bool>(&value))
            xml.writeEmptyElement(*b ? QStringLiteral("true") : QStringLiteral("false"));
        else
            xml.writeEmptyElement(QStringLiteral("dict"));
    }
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndDocument();
    return UpdateFiles::writeAtomically(path, bytes);
}

}  // namespace Plist

// MARK: - Bundles

std::optional<Bundle> Bundle::at(const QString& path) {
    auto info = Plist::read(path + QStringLiteral("/Contents/Info.plist"));
    if (!info) return std::nullopt;
    return Bundle{path, std::move(*info)};
}

QString Bundle::mainPath() {
    const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    return QDir::cleanPath(QFileInfo(exe).absolutePath() + QStringLiteral("/../.."));
}

const std::optional<Bundle>& Bundle::main() {
    static const std::optional<Bundle> bundle = at(mainPath());
    return bundle;
}

std::optional<QString> Bundle::text(const QString& key) const {
    const auto it = info.find(key);
    if (it == info.end()) return std::nullopt;
    if (const auto* s = std::get_if<QString>(&it->second)) return *s;
    return std::nullopt;
}

// MARK: - Identity

std::optional<std::int64_t> decimalInteger(const QString& text) {
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    if (i == text.size()) return std::nullopt;
    // Accumulated as a negative number so the lowest value fits.
    std::int64_t value = 0;
    constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9') return std::nullopt;
        const int digit = c - u'0';
        if (value < (lowest + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative) return value;
    if (value == lowest) return std::nullopt;
    return -value;
}

std::vector<int> runningSystemVersion() {
    std::vector<int> out;
    for (const QString& part : QString::fromUtf8(gnu_get_libc_version()).split(u'.')) {
        if (out.size() == 3) break;
        bool ok = false;
        const int n = part.toInt(&ok);
        out.push_back(ok && n >= 0 ? n : 0);
    }
    while (out.size() < 3) out.push_back(0);
    return out;
}

namespace {

InstalledApp identity(const std::optional<Bundle>& bundle, std::vector<int> system) {
    InstalledApp app;
    app.system = std::move(system);
    const auto text = [&](const char* key) { return bundle ? bundle->text(QString::fromUtf8(key)) : std::nullopt; };
    app.bundleIdentifier = text("CFBundleIdentifier").value_or(QString::fromUtf8(kBundleIdentifier));
    app.version = text("CFBundleShortVersionString").value_or(QStringLiteral("0.0.0"));
    const auto build = text("CFBundleVersion");
    app.build = build ? decimalInteger(*build).value_or(0) : 0;
    return app;
}

}  // namespace

InstalledApp InstalledApp::of(const std::optional<Bundle>& bundle) { return identity(bundle, runningSystemVersion()); }

const InstalledApp& InstalledApp::current() {
    // A copy outside a bundle is who it was built as.
    static const InstalledApp app =
        Bundle::main() ? of(Bundle::main())
                       : InstalledApp{QString::fromUtf8(kBundleIdentifier), QString::fromUtf8(UpdateBuild::kVersion),
                                      UpdateBuild::kBuild, runningSystemVersion()};
    return app;
}

std::optional<InstalledApp> InstalledApp::at(const QString& path) {
    const auto bundle = Bundle::at(path);
    if (!bundle || !bundle->text(QStringLiteral("CFBundleIdentifier"))) return std::nullopt;
    return identity(bundle, current().system);
}

QString InstalledApp::label() const { return version + QStringLiteral(" (") + QString::number(build) + u')'; }

}  // namespace halvora
