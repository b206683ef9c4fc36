// Small helpers the System Data views share: a record's text as a QString. Inline only; for the
// System Data views' own sources (their box layouts come from the design system, Controls.hpp).
#pragma once

#include <QString>
#include <string>

namespace halvora::StorageParts {

inline QString qstr(const std::string& s) { return QString::fromStdString(s); }

}  // namespace halvora::StorageParts
