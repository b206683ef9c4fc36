// SPDX-License-Identifier: GPL-3.0-or-later
// The engine's texts on Linux speak of Linux: the reasons a drive has no health data, for every
// connection and on the recorded machines' trees, the file-system check's findings, the access
// errors, the catalog's words and a real scan's report. Names of the Mac's own data (Time Machine,
// Xcode, Apple Watch…) stay: they say what the data is; what a Linux computer holds reads the Linux
// way.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "jobs/fs_check.hpp"
#include "drives/classify.hpp"
#include "support/error.hpp"
#include "test_helpers/fake_smart.hpp"
#include "test_helpers/linux_fake_tree.hpp"
#include "storage/storage.hpp"
#include "storage/catalog.hpp"
#include "core_tests/storage_test_util.hpp"
#include "system/system.hpp"
#include "test_helpers/paths.hpp"

namespace linux_words_test {

using namespace zelvar;

namespace {

// The words of the Mac a text may not hold, and the phrases that may still hold one because they
// name its data: from the one list the source gate reads too.
struct MacWords {
    std::regex words;
    std::vector<std::string> kept;
};

const MacWords& macWords() {
    static const MacWords list = [] {
        MacWords read;
        std::string any;
        std::ifstream file(zelvar::testing::mac_words());
        for (std::string line; std::getline(file, line);) {
            if (line.starts_with("text ") || line.starts_with("both "))
                any += (any.empty() ? "" : "|") + line.substr(5);
            else if (line.starts_with("kept "))
                read.kept.push_back(line.substr(5));
        }
        EXPECT_FALSE(any.empty()) << "no words read from " << zelvar::testing::mac_words();
        read.words = std::regex(any.empty() ? "(?!)" : any);
        return read;
    }();
    return list;
}

// The platform words left in a text once the names of Mac data are taken out; empty when none.
std::string platformWords(std::string text) {
    for (const std::string& data : macWords().kept)
        for (auto at = text.find(data); at != std::string::npos; at = text.find(data)) text.erase(at, data.size());
    std::string found;
    for (std::sregex_iterator it(text.begin(), text.end(), macWords().words), end; it != end; ++it)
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
    EXPECT_EQ(platformWords("macOS support volumes and Apple\u2019s Command Line Tools for an Apple Watch"), "");
    EXPECT_EQ(platformWords("Macintosh HD: macOS installers in Library \u203a Caches, removed with Apple\u2019s own "
                            "tools from the Startup disk"),
              "Macintosh HD, macOS installer, Library \u203a, Apple\u2019s own tools, Startup disk");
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
        system::Config config;
        config.roots = fake::roots_at(std::string(zelvar::testing::fixtures_dir()) + "/linux/" + tree);
        config.transport = std::make_shared<fake::FakeTransport>(script);
        system::SystemBackend backend(config);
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
        {{"Inode 12 has illegal blocks.", "File system check exit code is 4."}, 4},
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

// Every kind a Linux computer can hold, as it reads there.
TEST(LinuxWords, TheCatalogOnLinux) {
    int kinds = 0;
    for (const auto& r : storage::catalog::rows()) {
        const auto* row = &r;
        ++kinds;
        const std::string where(row->id.word());
        for (const std::string_view text : {row->title, row->explanation, row->safety_reason})
            expectLinuxWords(std::string(text), where);
        for (const char* text : {row->approximate_reason, row->clean_title, row->clean_note, row->manage_title})
            if (text) expectLinuxWords(text, where);
    }
    EXPECT_EQ(kinds, 13);
}

// What the window shows of a real scan of a home laid out the Linux way and of this computer's
// own folders: the volume's name, every category's words and actions, its items, the kinds not
// found and the notes.
TEST(LinuxWords, TheAnalyserOnALinuxHome) {
    using storage::testing::write_file;
    storage::testing::TempDir dir;
    const auto home = dir.path / "home";
    for (const char* file :
         {".cache/thumbnails/a.png", ".cache/pip/wheel", ".local/share/Trash/files/old.txt", ".local/share/app/data.db",
          ".local/state/tool/log/today", ".config/app/settings", "Downloads/tool_1.0_amd64.deb",
          "Android/Sdk/platforms/android-34/android.jar", ".local/share/containers/storage/layer",
          ".thunderbird/p.default/Mail/Inbox", ".rustup/toolchains/stable/bin/cargo", ".xsession-errors"})
        write_file(home / file, 3000);
    // The system's places measured beside a home planted in the temporary folder.
    storage::StorageOptions options;
    options.home = home.string();
    options.probes = false;
    options.system = true;
    options.places = storage::testing::places_beside_temporary();
    auto analyser = storage::Storage::create(options);
    ASSERT_TRUE(analyser);
    const storage::StorageReport r = analyser->scan(nullptr);

    expectLinuxWords(r.volume_name, "the volume's name");
    for (const auto& c : r.categories) {
        const std::string where(c.id.word());
        for (const std::string* text : {&c.title, &c.explanation, &c.safety_title, &c.safety_reason})
            expectLinuxWords(*text, where);
        for (const auto* text : {&c.approximate_reason, &c.status_note})
            if (*text) expectLinuxWords(**text, where);
        if (c.clean) expectLinuxWords(c.clean->title + " " + c.clean->note.value_or(""), where);
        if (c.manage) expectLinuxWords(c.manage->title + " " + c.manage->command.value_or(""), where);
        for (const auto& i : c.items)
            expectLinuxWords(i.title + " " + i.detail.value_or("") + " " + i.note.value_or(""), where);
    }
    for (const auto& n : r.not_found) expectLinuxWords(n.title, "not found: " + std::string(n.id.word()));
    for (const auto& note : r.notes) expectLinuxWords(note, "notes");
    EXPECT_GE(r.categories.size(), 12u);
}

}  // namespace
}  // namespace linux_words_test
