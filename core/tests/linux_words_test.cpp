// The engine's texts on Linux speak of Linux: the reasons a drive has no health data, for every
// connection and on the recorded machines' trees, the file-system check's findings, the access
// errors and the catalog's words. Names of the Mac's own data (Time Machine, Xcode, macOS
// installers…) stay: they say what the data is.
#include <gtest/gtest.h>

#include <cerrno>
#include <regex>
#include <string>
#include <vector>

#include "checks/fs_check.hpp"
#include "classify.hpp"
#include "error.hpp"
#include "fake_smart.hpp"
#include "linux_fake_tree.hpp"
#include "macos.hpp"
#include "storage/catalog.hpp"

namespace linux_words_test {

using namespace zelvar;

namespace {

// The words of the Mac, and the phrases that may still hold one because they name its data.
const std::regex kPlatformWords(
    R"(\bMacs?\b|macOS|Finder|\bDock\b|System Settings|Full Disk Access|Disk Utility|First Aid|Login Items|Apple|IOKit|diskutil|Privacy & Security)");
const char* const kMacData[] = {"macOS installers", "macOS installer", "macOS support volumes",
                                "Apple\u2019s Command Line Tools", "Apple Watch"};

// The platform words left in a text once the names of Mac data are taken out; empty when none.
std::string platformWords(std::string text) {
    for (const std::string data : kMacData)
        for (auto at = text.find(data); at != std::string::npos; at = text.find(data)) text.erase(at, data.size());
    std::string found;
    for (std::sregex_iterator it(text.begin(), text.end(), kPlatformWords), end; it != end; ++it)
        found += (found.empty() ? "" : ", ") + it->str();
    return found;
}

void expectLinuxWords(const std::string& text, const std::string& where) {
    EXPECT_EQ(platformWords(text), "") << where << ": " << text;
}

TEST(LinuxWords, TheCheckItselfFindsEveryWordAndSparesMacData) {
    EXPECT_EQ(platformWords("Halvora lists the Mac\u2019s drives; open Finder or System Settings."),
              "Mac, Finder, System Settings");
    EXPECT_EQ(platformWords("Give the app Full Disk Access for macOS and Apple silicon."),
              "Full Disk Access, macOS, Apple");
    EXPECT_EQ(platformWords("macOS installers and Apple\u2019s Command Line Tools on this Macintosh HD"), "");
}

TEST(LinuxWords, EveryReasonForMissingHealthData) {
    using model::Interface;
    using model::Protocol;
    for (const Interface i :
         {Interface::AppleFabric, Interface::PcieInternal, Interface::Thunderbolt, Interface::Usb, Interface::Sata,
          Interface::Sas, Interface::Firewire, Interface::SdCard, Interface::DiskImage, Interface::Other})
        for (const Protocol p : {Protocol::Nvme, Protocol::Ata, Protocol::Scsi, Protocol::Unknown})
            expectLinuxWords(classify::unavailable_reason(i, p), std::string(model::to_string(i)));
}

// Every drive of the recorded Linux trees, and its health report: what the window and the
// metrics show of each.
TEST(LinuxWords, TheLinuxBackendOnRecordedMachines) {
    for (const char* tree : {"machine", "buses"}) {
        fake::Script script;
        macos::Config config;
        config.roots = fake::roots_at(std::string(ZV_FIXTURES_DIR) + "/linux/" + tree);
        config.transport = std::make_shared<fake::FakeTransport>(script);
        macos::SystemBackend backend(config);
        auto drives = backend.drives();
        ASSERT_TRUE(drives) << tree;
        ASSERT_FALSE(drives->empty()) << tree;
        for (const auto& d : *drives) {
            const std::string where = std::string(tree) + " " + d.id;
            expectLinuxWords(d.interface_label, where);
            if (d.health_support.reason) expectLinuxWords(*d.health_support.reason, where);
            auto report = backend.health(d.id);
            if (!report) {
                expectLinuxWords(report.error().message(), where);
                continue;
            }
            if (report->unavailable) {
                expectLinuxWords(report->unavailable->reason, where);
                if (report->unavailable->detail) expectLinuxWords(*report->unavailable->detail, where);
            }
        }
    }
}

TEST(LinuxWords, FileSystemCheckFindings) {
    const std::vector<std::pair<std::vector<std::string>, int>> outputs{
        {{"Checking \"/dev/sdb1\" (ext4) with fsck.ext4, read-only: nothing will be repaired.",
          "File system check exit code is 0."},
         0},
        {{"Unable to unmount volume for repair"}, 1},
        {{"Need PERMISSION to check"}, 1},
        {{"Inode 12 has illegal blocks.", "File system check exit code is 4."}, 1},
    };
    for (const auto& [lines, code] : outputs) {
        const auto r = checks::fs_check::parse_output("/dev/sdb1", lines, code);
        expectLinuxWords(r.message, lines.front());
    }
}

TEST(LinuxWords, AccessErrors) {
    for (const int err : {EACCES, EPERM, ENOENT, EROFS, ENOSPC, EIO})
        expectLinuxWords(error::Error::from_errno(err, "/home/ada/notes").message(), std::to_string(err));
}

TEST(LinuxWords, TheCatalogNamesMacDataOnly) {
    for (const auto& row : storage::catalog::rows()) {
        const std::string where(row.id);
        for (const std::string_view text : {row.title, row.explanation, row.safety_reason})
            expectLinuxWords(std::string(text), where);
        for (const char* text : {row.approximate_reason, row.clean_title, row.clean_note, row.manage_title})
            if (text) expectLinuxWords(text, where);
    }
}

}  // namespace
}  // namespace linux_words_test
