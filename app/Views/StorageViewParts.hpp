// Small helpers the System Data views share: a record's text as a QString, and the stacks they
// build their rows and columns from (the given spacing and margins, nothing else). Inline only;
// for the System Data views' own sources.
#pragma once

#include <QBoxLayout>
#include <QString>
#include <string>

namespace halvora::StorageParts {

inline QString qstr(const std::string& s) { return QString::fromStdString(s); }

inline QVBoxLayout* column(QWidget* parent, int spacing, QMargins margins = {}) {
    auto* l = new QVBoxLayout(parent);
    l->setSpacing(spacing);
    l->setContentsMargins(margins);
    return l;
}

inline QHBoxLayout* row(QWidget* parent, int spacing, QMargins margins = {}) {
    auto* l = new QHBoxLayout(parent);
    l->setSpacing(spacing);
    l->setContentsMargins(margins);
    return l;
}

}  // namespace halvora::StorageParts
