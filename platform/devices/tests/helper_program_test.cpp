// SPDX-License-Identifier: GPL-3.0-or-later
// The real health helper: arguments outside its shapes refused, only root reads, and things named
// like a drive refused untouched, each drive asked for getting its block (read back as the engine
// reads it).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "test_helpers/child_process.hpp"
#include "devices/helper_pages.hpp"
#include "test_helpers/linux_fake_tree.hpp"
#include "test_helpers/platform_test_util.hpp"
#include "posix/process.hpp"
#include "root/helper_text.hpp"
#include "test_main/root_only.hpp"
#include "test_helpers/staged_for_user.hpp"
#include "test_helpers/paths.hpp"

namespace helper_program_test {

using namespace zelvar;
namespace pages = platform::root::pages;
using platform::test_util::OpenWatch;

namespace {

// ---------------------------------------------------------------- the real program

int run_helper(const std::vector<std::string>& args, bool as_nobody = false, std::string* out = nullptr) {
    // A copy, because a run as another user puts the launcher's own arguments in front of the
    // helper's.
    std::vector<std::string> a = args;
    std::string program = zelvar::testing::read_health_tool();
    // As "nobody", a copy that user may read, wherever the build lies.
    std::optional<zelvar::testing::StagedForUser> staged;
    // Staging that yields no path returns -3, and a run that didn't start or timed out returns -2.
    // An exit status is never below -1 here, so neither can be taken for one of the helper's
    // codes.
    if (as_nobody) {
        staged.emplace("nobody", std::vector<std::string>{program});
        if (staged->path().empty()) return -3;
        // Everything up to "--" is for setpriv, then comes the staged program, then the helper's
        // own arguments. So {"ata", "/dev/sdzzq"} ends up as the last two words of the command.
        a.insert(a.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", "--",
                             *staged / std::filesystem::path(program).filename()});
        program = "/usr/bin/setpriv";
    }
    platform::RunOptions opt;
    opt.timeout = std::chrono::milliseconds(40000);
    const auto r = platform::run_process(program, a, opt);
    // Filled before the result is judged, so a caller also gets the text of a run that timed out.
    if (out) *out = r.out;
    return r.started && !r.timed_out ? r.exit_status : -2;
}

// This runs as whatever user starts the tests and expects the same code either way, so the helper
// has to judge its arguments before it looks at who is calling.
TEST(HelperProgram, ArgumentsOutsideTheShapesAreRefused) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"ata"},
        {"ata", "/dev/sda1"},
        {"ata", "/dev/../dev/sda"},
        {"ata", "/dev/sdzzzzz"},
        {"ata", "/dev/sdA"},
        {"ata", "sda"},
        {"ata", "/dev/vda"},
        {"ata", "/dev/sda", "now"},
        {"ata", "/dev/sda", "if-awake", "if-awake"},
        {"ata", "/dev/sda", "ata"},
        {"ata", "/dev/sda", "nvme", "/dev/nvme0"},
        {"nvme", "/dev/nvme0"},
        {"nvme", "/dev/nvme0", "if-awake"},
        {"nvme", "/dev/nvme0n1", "1"},
        {"nvme", "/dev/nvme0", "0"},
        {"nvme", "/dev/nvme0", "4294967295"},
        {"nvme", "/dev/nvme0", "01"},
        {"nvme", "/dev/nvme0", "-1"},
        {"nvme", "/dev/nvme12345", "1"},
        {"scsi", "/dev/sda"},
        {"usb-nvme"},
        {"usb-nvme", "/dev/sda1"},
        {"usb-nvme", "/dev/nvme0"},
        {"usb-nvme", "/dev/sda", "1"},
        {"usb-nvme", "/dev/sda", "if-awake"},
        // The family is the helper's own finding, never its caller's.
        {"usb-nvme", "/dev/sda", "ASMedia"},
        {"ata", "/dev/sd" + std::string(5000, 'a')},
        [] {
            std::vector<std::string> many;
            // Thirty-three pairs, 66 arguments: each pair has an accepted shape by itself, and the
            // list as a whole must still be refused.
            for (int i = 0; i < 33; ++i) many.insert(many.end(), {"ata", "/dev/sda"});
            return many;
        }(),
    };
    for (const auto& c : cases) {
        std::string shown;
        // Each argument is cut to 40 characters, so the case with 5000 letters doesn't flood a
        // failure message.
        for (const auto& a : c) shown += a.substr(0, 40) + " ";
        EXPECT_EQ(run_helper(c), pages::kExitRefused) << shown;
    }
}

TEST(HelperProgram, OnlyRootReadsAndAMissingDriveIsNotThere) {
    if (::geteuid() != 0) {
        // The drive doesn't exist, yet the answer is about the user: the root check comes before
        // any look at the device.
        EXPECT_EQ(run_helper({"ata", "/dev/sdzzq"}), pages::kExitNotRoot);
        ZV_SKIP_ROOT_ONLY("not root: a drive that isn't there can't be asked for as root");
    }
    // Root started the tests here, so the refusal of an ordinary user needs a run that drops to
    // one.
    EXPECT_EQ(run_helper({"ata", "/dev/sdzzq"}, true), pages::kExitNotRoot);
    EXPECT_EQ(run_helper({"nvme", "/dev/nvme9990", "1"}, true), pages::kExitNotRoot);
    std::string out;
    // Drives that are missing don't fail the run: it ends as read, and each block says what became
    // of its drive.
    EXPECT_EQ(run_helper({"ata", "/dev/sdzzq", "if-awake", "nvme", "/dev/nvme9990", "1"}, false, &out),
              pages::kExitRead);
    // The whole text is compared, which fixes the order of the blocks as well as the header that
    // repeats each request, "if-awake" and namespace number included.
    EXPECT_EQ(out,
              "halvora-read-health 5 ata /dev/sdzzq if-awake\ngone\n"
              "halvora-read-health 5 nvme /dev/nvme9990 1\ngone\n");
}

// Runs `part` in a child process with a /dev of its own (an empty tmpfs in a private mount
// namespace, with only the null device), so that nodes planted there never meet the machine's.
std::string in_private_dev(const std::function<std::string()>& part) {
    const auto with_own_dev = [&] {
        // MS_NODEV must stay out of these flags: with it, no device node planted here could be
        // opened. The second call is made only if the first succeeds, so errno belongs to the one
        // that failed.
        if (::mount("tmpfs", "/dev", "tmpfs", MS_NOSUID | MS_NOEXEC, "mode=755") != 0 ||
            ::mknod("/dev/null", S_IFCHR | 0666, ::makedev(1, 3)) != 0)
            return std::string("no private /dev: ") + std::strerror(errno);
        return part();
    };
    // A setup that fails also comes back as text, so the caller's comparison fails on it instead
    // of passing unnoticed.
    return zelvar::testing::in_child(with_own_dev, false, true).value_or("the child didn't run");
}

TEST(HelperProgram, ThingsNamedLikeADriveAreRefusedUntouchedAndEachDriveGetsItsBlock) {
    if (::geteuid() != 0) ZV_SKIP_ROOT_ONLY("not root: the helper refuses every device before looking at it");
    fake::TempDir tmp;
    const std::string target = tmp / "target";
    std::ofstream(target) << "not a disk";
    struct Planted {
        const char* kind;
        std::string device;
        const char* ending;          // the block's last line
        const char* word = nullptr;  // the request; "nvme" or "ata" by the device's name
    };
    // Whole disks of numbers this machine hasn't got pass every check and aren't there when opened.
    const std::vector<Planted> planted = {
        {"link", "/dev/sdza", "refused"},
        {"file", "/dev/sdzb", "refused"},
        {"fifo", "/dev/sdzc", "refused"},
        {"folder", "/dev/sdzd", "refused"},
        {"partition", "/dev/sdze", "refused"},
        {"other block device", "/dev/sdzf", "refused"},
        {"character device as a disk", "/dev/sdzg", "refused"},
        {"block device as an NVMe controller", "/dev/nvme9100", "refused"},
        {"whole disk", "/dev/sdzh", "gone"},
        {"another major's whole disk", "/dev/sdzi", "gone"},
        // Through a USB bridge: a partition, and a whole disk on no USB device (none the kernel
        // lists, here), are refused before they are opened.
        {"partition", "/dev/sdzj", "refused", "usb-nvme"},
        {"whole disk", "/dev/sdzk", "refused", "usb-nvme"},
    };
    // The child's findings travel back as one string, compared once at the end; any extra line in
    // it fails the test.
    const std::string seen = in_private_dev([&] {
        std::ostringstream out;
        std::vector<std::string> args;
        for (const auto& p : planted) {
            const std::string k = p.kind;
            int rc = 0;
            if (k == "link") rc = ::symlink(target.c_str(), p.device.c_str());
            if (k == "file") std::ofstream(p.device) << "x";
            if (k == "fifo") rc = ::mkfifo(p.device.c_str(), 0600);
            if (k == "folder") rc = ::mkdir(p.device.c_str(), 0700);
            // Under major 8 each disk has 16 minors, the first being the whole disk. So 240 (15 ×
            // 16) is a disk and 241 its first partition; likewise 224 (14 × 16) and 225 for the
            // USB requests.
            if (k == "partition") rc = ::mknod(p.device.c_str(), S_IFBLK | 0600, ::makedev(8, p.word ? 225 : 241));
            if (k == "other block device") rc = ::mknod(p.device.c_str(), S_IFBLK | 0600, ::makedev(7, 200));
            if (k == "character device as a disk") rc = ::mknod(p.device.c_str(), S_IFCHR | 0600, ::makedev(1, 3));
            if (k == "block device as an NVMe controller")
                rc = ::mknod(p.device.c_str(), S_IFBLK | 0600, ::makedev(7, 201));
            if (k == "whole disk") rc = ::mknod(p.device.c_str(), S_IFBLK | 0600, ::makedev(8, p.word ? 224 : 240));
            // Major 135 is also one of the SCSI disk majors, and minor 240 is again a multiple of
            // 16, so this counts as a whole disk.
            if (k == "another major's whole disk") rc = ::mknod(p.device.c_str(), S_IFBLK | 0600, ::makedev(135, 240));
            if (rc != 0) out << p.kind << ": not planted: " << std::strerror(errno) << "\n";
            // Without a word of its own, /dev/sdza becomes "ata /dev/sdza" and /dev/nvme9100
            // becomes "nvme /dev/nvme9100".
            for (const auto& a : {std::string(p.word ? p.word : p.device.starts_with("/dev/nvme") ? "nvme" : "ata"),
                                  p.device})
                args.push_back(a);
            // An nvme request without its namespace number would get the whole list refused.
            if (p.device.starts_with("/dev/nvme")) args.emplace_back("1");
        }
        // Watches start after the planting and before the helper runs, one per entry in the same
        // order. For the link it is the target that is watched, since opening the link would open
        // that.
        std::vector<std::unique_ptr<OpenWatch>> watches;
        for (const auto& p : planted)
            watches.push_back(std::make_unique<OpenWatch>(std::string(p.kind) == "link" ? target : p.device));
        std::string text;
        out << "exit " << run_helper(args, false, &text) << "\n";
        std::string why;
        const auto blocks = zelvar::platform::devices::helper_pages::parse(text, why);
        // Blocks are matched to entries by index below, so a different count stops here and shows
        // the raw text.
        if (!blocks || blocks->size() != planted.size()) return out.str() + "pages: " + why + "\n" + text;
        for (std::size_t i = 0; i < planted.size(); ++i) {
            const std::string block = pages::print((*blocks)[i]);
            // The search starts before the final line end, so it finds the one ahead of the last
            // line. In "h\nrefused\n", 10 characters, it starts at 8, finds 1, and the text from 2
            // on is "refused\n".
            out << planted[i].kind << ": " << block.substr(block.rfind('\n', block.size() - 2) + 1);
            if (watches[i]->opened()) out << "  and it was opened\n";
        }
        // The watch does see an open where one can happen.
        const int fd = ::open("/dev/sdzb", O_RDONLY | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
        // Index 1 is the plain file /dev/sdzb, so the table's order matters here. The open comes
        // after the loop has read the watches, and so isn't blamed on the helper.
        if (!watches[1]->opened()) out << "the watch sees no open\n";
        return out.str();
    });
    // Refused drives leave the exit status at 0, as the refusal stands in each drive's block.
    std::string expected = "exit 0\n";
    for (const auto& p : planted) expected += std::string(p.kind) + ": " + p.ending + "\n";
    EXPECT_EQ(seen, expected);
}

}  // namespace

}  // namespace helper_program_test
