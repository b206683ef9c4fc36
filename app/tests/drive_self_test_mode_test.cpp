// SPDX-License-Identifier: GPL-3.0-or-later
// The drive self-test mode's plain parts: its arguments and the drive they name. Its exit statuses
// through the executable are in shell_modes_test.sh.
#include <gtest/gtest.h>

#include "DriveSelfTest/DriveSelfTestMode.hpp"

namespace drive_self_test_mode_test {

using namespace halvora;
using namespace halvora::DriveSelfTestMode;

// Checks the two steps that turn a command line into a drive to test, each called directly with
// values built in memory. The first, request, reads the argument list into a drive word, an action
// and a wake flag; the second, find, matches such a word against listed drives and their records.
// Both return a variant whose QString alternative is the error, so a table row carries either the
// expected value or a piece of the error text. The tests don't chain the two: find gets its words
// straight from its own table.
TEST(DriveSelfTestArguments, ReadTheRequestOrNameTheWrongArgument) {
    struct Case {
        QStringList arguments;
        Request request;
        const char* error;  // a part of the usage error, or null
    };
    // Every error must end with this exact text, so a change to the usage line has to be made here
    // too.
    const QString usage = QStringLiteral("Usage: halvora --drive-self-test DRIVE short|extended|abort [--wake]");
    // Options may stand anywhere: in the third row --wake comes first, and the words left over are
    // still drive, then action. A single leading dash doesn't make an option, so "-odd name-" is a
    // drive. A lone "short" counts as the action and lacks a drive, while a lone "sda" lacks the
    // action. Unquoted, My Backup short is three words, so the third is refused although it is a
    // valid action.
    const std::vector<Case> cases{
        {{"halvora", "--drive-self-test", "sda", "short"}, {"sda", "short", false}, nullptr},
        {{"halvora", "--drive-self-test", "/dev/nvme0n1", "extended", "--wake"},
         {"/dev/nvme0n1", "extended", true},
         nullptr},
        {{"halvora", "--wake", "My Backup", "--drive-self-test", "abort"}, {"My Backup", "abort", true}, nullptr},
        {{"halvora", "--drive-self-test", "-odd name-", "short"}, {"-odd name-", "short", false}, nullptr},
        {{"halvora", "--drive-self-test"}, {}, "it needs a drive and what to do: short, extended or abort."},
        {{"halvora", "--drive-self-test", "sda"}, {}, "it needs what to do with \u201Csda\u201D"},
        {{"halvora", "--drive-self-test", "short"}, {}, "it needs the drive before \u201Cshort\u201D."},
        {{"halvora", "--drive-self-test", "sda", "Short"},
         {},
         "\u201CShort\u201D isn\u2019t short, extended or abort."},
        {{"halvora", "--drive-self-test", "sda", "conveyance"}, {}, "\u201Cconveyance\u201D isn\u2019t short"},
        {{"halvora", "--drive-self-test", "My", "Backup", "short"}, {}, "\u201Cshort\u201D is one word too many"},
        {{"halvora", "--drive-self-test", "", "short"}, {}, "the drive\u2019s name is empty."},
        {{"halvora", "--drive-self-test", "sda", "short", "--record"}, {}, "\u201C--record\u201D isn\u2019t one of"},
        {{"halvora", "--drive-self-test", "sda", "short", "--self-test"}, {}, "\u201C--self-test\u201D isn\u2019t"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const auto got = request(c.arguments);
        if (c.error) {
            // Asserted rather than expected, because std::get below throws when the variant holds
            // the other alternative.
            ASSERT_TRUE(std::holds_alternative<QString>(got));
            const QString& line = std::get<QString>(got);
            EXPECT_TRUE(line.startsWith("halvora --drive-self-test: ")) << line.toStdString();
            EXPECT_TRUE(line.contains(QString::fromUtf8(c.error))) << line.toStdString();
            EXPECT_TRUE(line.endsWith(usage)) << line.toStdString();
            continue;
        }
        // The message is evaluated only on failure, so a passing row never asks the variant for an
        // error it doesn't hold.
        ASSERT_TRUE(std::holds_alternative<Request>(got)) << std::get<QString>(got).toStdString();
        EXPECT_EQ(std::get<Request>(got), c.request);
    }
}

namespace {

// All drives share these values, even the one called nvme0n1; only id, key and model tell them
// apart.
Drive drive(const std::string& id, const std::string& key, const std::string& model) {
    Drive d;
    d.id = id;
    d.key = key;
    d.model = model;
    d.interface_label = "SATA";
    d.protocol = Protocol::Ata;
    d.capacity = 1;
    return d;
}

DriveRecord named(const std::string& key, const std::string& name) {
    DriveRecord r;
    r.key = key;
    r.customName = name;
    return r;
}

}  // namespace

// A drive is named by its kernel name (with or without /dev/) or its key before its shown name; a
// shown name two drives share names neither, and the error lists every drive by device and name.
TEST(DriveSelfTestArguments, FindTheOneDriveTheWordNames) {
    // The image has a kernel name like the others, yet it must be neither found by it nor listed
    // in an error.
    Drive image = drive("loop0", "image-key", "Disk Image");
    image.is_virtual = true;
    image.interface = Interface::DiskImage;
    image.interface_label = "Disk Image";
    // The order matters twice. The drive sdc has the key "sdb" and stands before the real sdb, so
    // a single pass that took the first id or key to match would return the wrong drive. The
    // errors must also list the drives in this order.
    const std::vector<Drive> listed{drive("sda", "k-sda", "WDC WD40EFRX"), drive("sdc", "sdb", "Other"),
                                    drive("sdb", "k-sdb", "ST2000DM008"),
                                    drive("nvme0n1", "k-nvme", "Samsung SSD 990 PRO 2TB"), image};
    // Records are filed by drive key, not kernel name: the one under "sdb" belongs to sdc.
    const DriveRecords records{{"k-sda", named("k-sda", "Backup")},
                               {"sdb", named("sdb", "Other")},
                               {"k-sdb", named("k-sdb", "Media")},
                               {"k-nvme", named("k-nvme", "Media")}};
    // Shown names match by exact case, so "backup" misses "Backup". The /dev/ prefix goes with
    // kernel names only, so "/dev/k-sda" finds nothing although "k-sda" is a key.
    const struct {
        const char* word;
        const char* id;     // the drive found, or null
        const char* error;  // else a part of the error
    } cases[] = {
        {"sda", "sda", nullptr},
        {"/dev/nvme0n1", "nvme0n1", nullptr},
        {"k-sdb", "sdb", nullptr},
        {"Backup", "sda", nullptr},
        {"sdb", "sdb", nullptr},  // the kernel name before another drive's key
        {"Other", "sdc", nullptr},
        {"backup", nullptr, "no drive here is \u201Cbackup\u201D"},
        {"/dev/k-sda", nullptr, "no drive here is \u201C/dev/k-sda\u201D"},
        {"Media", nullptr, "\u201CMedia\u201D is the name of more than one drive"},
        {"loop0", nullptr, "no drive here is \u201Cloop0\u201D"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        const auto got = find(QString::fromUtf8(c.word), listed, records);
        if (c.id) {
            ASSERT_TRUE(std::holds_alternative<Found>(got)) << std::get<QString>(got).toStdString();
            EXPECT_EQ(std::get<Found>(got).drive.id, c.id);
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<QString>(got));
        const QString& line = std::get<QString>(got);
        EXPECT_TRUE(line.contains(QString::fromUtf8(c.error))) << line.toStdString();
        EXPECT_TRUE(
            line.contains(QStringLiteral("sda (\u201CBackup\u201D), sdc (\u201COther\u201D), sdb (\u201CMedia\u201D), "
                                         "nvme0n1 (\u201CMedia\u201D).")))
            << line.toStdString();
        // The parenthesis matters: the error for the word loop0 quotes that word itself, and only
        // a list entry has " (" after the name.
        EXPECT_FALSE(line.contains(QStringLiteral("loop0 ("))) << line.toStdString();
    }
    // With no drives there is nothing to list, so the error says so instead.
    const auto none = find(QStringLiteral("sda"), {}, {});
    ASSERT_TRUE(std::holds_alternative<QString>(none));
    EXPECT_TRUE(std::get<QString>(none).contains(QStringLiteral("there are none here.")))
        << std::get<QString>(none).toStdString();
}

}  // namespace drive_self_test_mode_test
