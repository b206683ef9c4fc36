// SPDX-License-Identifier: GPL-3.0-or-later
// A SMART device transport that serves recorded pages, fails where a test
// tells it to and records what was asked of it.
#pragma once

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devices/smart_transport.hpp"

namespace zelvar::fake {

namespace ps = platform::root;

// A device that serves recorded pages and fails where it is told to.
struct Script {
    std::map<std::uint32_t, ps::ReadStatus> nvme_fail;  // by cdw10 (log page / CNS)
    // The controller's one active namespace, whose identify data alone isn't empty; 0: any namespace
    // answers.
    std::uint32_t active_namespace = 0;
    std::vector<ps::ReadStatus> smart_read_results;  // successive SMART READ DATA results
    ps::ReadStatus thresholds = ps::ReadStatus::Success, status = ps::ReadStatus::Success,
                   identify = ps::ReadStatus::Success;
    std::size_t identify_bytes = 512;
    std::vector<std::uint8_t> identify_page;  // what IDENTIFY brings; 0x11 throughout when empty
    bool exceeded = false;
    std::vector<std::uint8_t> smart_data;     // what SMART READ DATA brings; 0x22 throughout when empty
    std::vector<std::uint8_t> self_test_log;  // what SMART READ LOG 06h brings; unsupported when empty
    // What READ LOG EXT brings of the log directory (00h) and the extended self-test log (07h), from
    // the page it names; each unsupported when empty, or past its pages.
    std::vector<std::uint8_t> log_directory, extended_self_test_log;
    std::map<std::uint32_t, std::vector<std::uint8_t>> nvme_pages;  // by cdw10, instead of the pattern
    ps::ReadStatus execute_offline =
        ps::ReadStatus::Success;  // what SMART EXECUTE OFF-LINE IMMEDIATE answers (LBA low in `log`)
    // The count register CHECK POWER MODE answers with; none: the command isn't supported.
    std::optional<std::uint8_t> power_mode;
    // What a failed NVMe command failed of, as a USB bridge's tunnel says.
    ps::usb_bridge::Failure tunnel = ps::usb_bridge::Failure::None;
    // Whether the self-test's commands get through, as a USB bridge's tunnel says.
    bool carries_self_test = true;
    // What happened.
    std::vector<std::string> log;
    std::vector<std::uint8_t> ata_commands;  // the command register of each ATA command
    std::vector<std::string> opened;
    zelvar::platform::devices::ReadContext context;  // what the last open was told
    int enables = 0;
};

class FakeDevice : public ps::Device {
public:
    explicit FakeDevice(Script& s) : s_(s) {}
    ps::ReadStatus nvme_admin(std::uint8_t opcode, std::uint32_t nsid, std::uint32_t cdw10,
                              std::span<std::uint8_t> data) override {
        char buf[64];
        std::snprintf(buf, sizeof buf, "nvme %02x ns=%08x cdw10=%08x len=%zu", opcode, nsid, cdw10, data.size());
        s_.log.push_back(buf);
        failed_ = false;
        if (auto f = s_.nvme_fail.find(cdw10); f != s_.nvme_fail.end()) {
            failed_ = true;
            return f->second;
        }
        // An inactive namespace's Identify Namespace data is all zeros, and no error.
        const bool inactive = opcode == 0x06 && cdw10 == 0 && s_.active_namespace && nsid != s_.active_namespace;
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = inactive ? 0 : static_cast<std::uint8_t>(opcode + i);
        if (auto p = s_.nvme_pages.find(cdw10); p != s_.nvme_pages.end() && !inactive)
            std::copy_n(p->second.begin(), std::min(p->second.size(), data.size()), data.begin());
        return ps::ReadStatus::Success;
    }
    ps::ReadStatus ata(const ps::AtaRegs& in, std::span<std::uint8_t> data, std::size_t& transferred, bool,
                       ps::AtaRegs& out) override {
        transferred = 0;
        s_.ata_commands.push_back(in.command);
        if (in.command == 0xE5) {
            if (!s_.power_mode) return ps::ReadStatus::Unsupported;
            out.count = *s_.power_mode;
            return ps::ReadStatus::Success;
        }
        if (in.command == 0xEC) {
            transferred = std::min(s_.identify_bytes, data.size());
            std::fill(data.begin(), data.begin() + static_cast<long>(transferred), 0x11);
            if (!s_.identify_page.empty())
                std::copy_n(s_.identify_page.begin(), std::min(transferred, s_.identify_page.size()), data.begin());
            return s_.identify;
        }
        if (in.command == 0x2F) {
            const std::size_t page = in.lba_mid | in.lba_mid_ext << 8;
            char buf[64];
            std::snprintf(buf, sizeof buf, "ata 2f log=%02x page=%zu pages=%u ext=%d", unsigned(in.lba_low), page,
                          unsigned(in.count | in.count_ext << 8), int(in.extend));
            s_.log.push_back(buf);
            const auto& log = in.lba_low == 0x00   ? s_.log_directory
                              : in.lba_low == 0x07 ? s_.extended_self_test_log
                                                   : std::vector<std::uint8_t>{};
            const std::size_t at = page * 512;
            if (at >= log.size()) return ps::ReadStatus::Unsupported;
            std::fill(data.begin(), data.end(), 0);
            transferred = data.size();
            std::copy_n(log.begin() + static_cast<long>(at), std::min(log.size() - at, data.size()), data.begin());
            return ps::ReadStatus::Success;
        }
        switch (in.features) {
            case 0xD0: {
                ps::ReadStatus rc = ps::ReadStatus::Success;
                if (!s_.smart_read_results.empty()) {
                    rc = s_.smart_read_results.front();
                    s_.smart_read_results.erase(s_.smart_read_results.begin());
                }
                if (rc == ps::ReadStatus::Success) {
                    std::fill(data.begin(), data.end(), 0x22);
                    std::copy_n(s_.smart_data.begin(), std::min(s_.smart_data.size(), data.size()), data.begin());
                    transferred = data.size();
                }
                return rc;
            }
            case 0xD4: {
                char buf[32];
                std::snprintf(buf, sizeof buf, "ata d4 lba_low=%u", unsigned(in.lba_low));
                s_.log.push_back(buf);
                return s_.execute_offline;
            }
            case 0xD5:
                if (in.lba_low != 0x06 || s_.self_test_log.empty()) return ps::ReadStatus::Unsupported;
                transferred = std::min(s_.self_test_log.size(), data.size());
                std::copy_n(s_.self_test_log.begin(), transferred, data.begin());
                return ps::ReadStatus::Success;
            case 0xD1:
                if (s_.thresholds != ps::ReadStatus::Success) return s_.thresholds;
                std::fill(data.begin(), data.end(), 0x33);
                transferred = data.size();
                return ps::ReadStatus::Success;
            case 0xD8:
                ++s_.enables;
                return ps::ReadStatus::Success;
            case 0xDA:
                out.lba_mid = s_.exceeded ? 0xF4 : 0x4F;
                out.lba_high = s_.exceeded ? 0x2C : 0xC2;
                return s_.status;
        }
        return ps::ReadStatus::Unsupported;
    }

    ps::usb_bridge::Failure tunnel_failure() const override {
        return failed_ ? s_.tunnel : ps::usb_bridge::Failure::None;
    }
    bool carries_self_test() const override { return s_.carries_self_test; }

private:
    Script& s_;
    bool failed_ = false;
};

class FakeTransport : public zelvar::platform::devices::Transport {
public:
    explicit FakeTransport(Script& s, ps::ReadStatus open_rc = ps::ReadStatus::Success, bool give_device = true)
        : s_(s), rc_(open_rc), give_(give_device) {}
    ps::ReadStatus open(const platform::devices::SmartPath& p, const zelvar::platform::devices::ReadContext& context,
                        std::unique_ptr<ps::Device>& out) override {
        s_.opened.push_back(p.device);
        s_.context = context;
        if (rc_ == ps::ReadStatus::Success && give_) out = std::make_unique<FakeDevice>(s_);
        return rc_;
    }

private:
    Script& s_;
    ps::ReadStatus rc_;
    bool give_;
};

}  // namespace zelvar::fake
