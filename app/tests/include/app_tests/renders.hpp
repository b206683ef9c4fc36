// SPDX-License-Identifier: GPL-3.0-or-later
// Where a test keeps a picture for people to look at: the renders/ folder of its program's build
// folder (halvora_tests' RENDERS), made when missing.
#pragma once

#include <QDir>
#include <QString>

#include "test_helpers/paths.hpp"

namespace halvora::testing {

// The path of the picture `name` in the renders/ folder.
inline QString renderPath(const QString& name) {
    const QString folder = QString::fromUtf8(zelvar::testing::renders_dir());
    QDir().mkpath(folder);
    return folder + u'/' + name;
}

}  // namespace halvora::testing
