// SPDX-License-Identifier: GPL-3.0-or-later
// The drive self-test mode: starts or stops a drive's own self-test from the command line.
//
//   halvora --drive-self-test DRIVE short|extended|abort [--wake]
//
// DRIVE is one of the drives the application lists, named by its kernel name ("sda", with or
// without "/dev/"), its key (the `drive` label of the metrics) or the name the application shows
// for it. The drive runs the test on its own: the command returns once the drive took it, and the
// window and `--metrics` follow its progress and show its result. A disk that has spun down is
// refused, not woken, unless --wake is given. Run by a user who isn't root, starting or stopping a
// test goes through the self-test helper, for which polkit may ask for an administrator.
//
// Exit status: 0 when the drive took the command (the test started, or was stopped); 1 when it was
// refused (the sentence that says why on standard error) or failed; 2 on wrong arguments (a usage
// line naming the argument), a drive named that isn't there among them. It never loads the window
// module and needs no display; it writes nothing of the application's.
#pragma once

#include <QString>
#include <QStringList>
#include <variant>
#include <vector>

#include "Bridge/DriveRecords.hpp"
#include "Model/Records.hpp"

namespace halvora::DriveSelfTestMode {

inline constexpr char16_t kWord[] = u"--drive-self-test";

// What the arguments ask for.
struct Request {
    QString drive;
    QString action;  // "short", "extended" or "abort"
    bool wake = false;

    bool operator==(const Request&) const = default;
};

// The request from the whole argument list (the program first), or the usage error's line.
std::variant<Request, QString> request(const QStringList& arguments);

// A drive DRIVE named, with the name the application shows for it.
struct Found {
    Drive drive;
    QString name;
};

// The one listed drive `named` names: by kernel name or key first, else by the shown name; the
// usage error's line when none is, or the name fits more than one (it lists the drives then).
std::variant<Found, QString> find(const QString& named, const std::vector<Drive>& listed, const DriveRecords& records);

// The mode as a whole: returns the exit status.
int runMode(const QStringList& arguments);

}  // namespace halvora::DriveSelfTestMode
