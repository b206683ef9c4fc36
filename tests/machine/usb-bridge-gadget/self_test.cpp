// SPDX-License-Identifier: GPL-3.0-or-later
#include "usb_bridge_gadget/self_test_stand_in.hpp"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <memory>

namespace gadget {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint8_t kIdentifyCommand = 0x06;
constexpr std::uint8_t kGetLogPageCommand = 0x02;
constexpr std::uint8_t kDeviceSelfTest = 0x14;
constexpr std::uint8_t kSelfTestLog = 0x06;
constexpr std::uint8_t kHealthLog = 0x02;
constexpr std::uint32_t kAllNamespaces = 0xFFFFFFFF;
constexpr std::size_t kLogBytes = 564;
constexpr std::size_t kEntries = 20;
constexpr std::size_t kEntryBytes = 28;
// NVMe status fields (Status Code Type in bits 10:8, Status Code in bits 7:0).
constexpr std::uint16_t kInvalidField = 0x002;
constexpr std::uint16_t kSelfTestInProgress = 0x11D;

void put_le(std::span<std::uint8_t> p, std::size_t at, std::uint64_t v, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) p[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

struct Entry {
    std::uint8_t code = 0, result = 0, segment = 0, valid = 0;
    std::uint64_t hours = 0, lba = 0;
    std::uint32_t nsid = 0;
    std::uint8_t sct = 0, sc = 0;
};

struct Running {
    std::uint8_t code = 0;
    Plan plan;
    Clock::time_point start;
    bool seen = false;  // its log was read while it ran
};

class SelfTest {
public:
    SelfTest(NvmeAdmin controller, std::function<void(const std::string&)> log)
        : controller_(std::move(controller)), log_(std::move(log)) {}

    NvmeResult operator()(const NvmeCommand& c, std::span<std::uint8_t> data) {
        const std::uint8_t low = static_cast<std::uint8_t>(c.cdw[0]);
        if (c.opcode == kDeviceSelfTest) return start_or_abort(c, data);
        if (c.opcode == kGetLogPageCommand && low == kSelfTestLog) return log_page(data);
        NvmeResult r = controller_(c, data);
        if (c.opcode == kIdentifyCommand && low == 0x01 && !r.error && !r.status && data.size() >= 318) {
            data[256] |= 0x10;
            put_le(data, 316, kExtendedMinutes, 2);
        }
        return r;
    }

private:
    NvmeResult answered(const NvmeCommand& c, std::size_t length, std::uint16_t status) {
        char buf[120];
        std::snprintf(buf, sizeof buf, "nvme %02x nsid %08x cdw10 %08x len %zu -> the gadget's self-test status %04x",
                      c.opcode, c.nsid, c.cdw[0], length, status);
        log_(buf);
        NvmeResult r;
        r.status = status;
        return r;
    }

    NvmeResult start_or_abort(const NvmeCommand& c, std::span<std::uint8_t> data) {
        finish_if_due();
        const std::uint8_t code = c.cdw[0] & 0x0F;
        if (!data.empty() || c.nsid != kAllNamespaces || (c.cdw[0] & ~0x0Fu) != 0)
            return answered(c, data.size(), kInvalidField);
        if (code == 0xF) {
            if (running_) end(1);  // aborted by a Device Self-test command
            return answered(c, 0, 0);
        }
        if (code != 0x1 && code != 0x2) return answered(c, 0, kInvalidField);
        if (running_) return answered(c, 0, kSelfTestInProgress);
        running_ = Running{code, started_ < std::size(kPlan) ? kPlan[started_] : Plan{}, Clock::now()};
        ++started_;
        return answered(c, 0, 0);
    }

    NvmeResult log_page(std::span<std::uint8_t> data) {
        finish_if_due();
        std::vector<std::uint8_t> page(kLogBytes, 0);
        if (running_) {
            running_->seen = true;
            page[0] = running_->code;
            page[1] = static_cast<std::uint8_t>(std::min<long>(99, elapsed() * 100 / (duration() * 1000)));
        }
        for (std::size_t i = 0; i < kEntries; ++i) {
            const std::size_t at = 4 + kEntryBytes * i;
            if (i >= entries_.size()) {
                page[at] = 0x0F;  // not used
                continue;
            }
            const Entry& e = entries_[i];
            page[at] = static_cast<std::uint8_t>(e.code << 4 | e.result);
            page[at + 1] = e.segment;
            page[at + 2] = e.valid;
            put_le(page, at + 4, e.hours, 8);
            put_le(page, at + 12, e.nsid, 4);
            put_le(page, at + 16, e.lba, 8);
            page[at + 24] = e.sct;
            page[at + 25] = e.sc;
        }
        std::fill(data.begin(), data.end(), 0);
        std::copy_n(page.begin(), std::min(page.size(), data.size()), data.begin());
        char buf[96];
        std::snprintf(buf, sizeof buf, "nvme 02 self-test log len %zu -> the gadget's: running %u at %u%%, %zu results",
                      data.size(), page[0], page[1], entries_.size());
        log_(buf);
        return {};
    }

    int duration() const { return running_->plan.seconds; }
    long elapsed() const {
        return static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - running_->start).count());
    }

    void finish_if_due() {
        if (!running_ || !running_->seen || elapsed() < duration() * 1000L) return;
        end(running_->plan.fails ? 7 : 0);
    }

    // Ends the running test with `result`, its entry the newest.
    void end(std::uint8_t result) {
        Entry e;
        e.code = running_->code;
        e.result = result;
        e.hours = power_on_hours();
        if (result == 7) {
            e.segment = 2;
            e.valid = 0x0F;  // namespace, failing LBA, status code type and status code
            e.nsid = 1;
            e.lba = kFailingLba;
            e.sct = 0x2;  // media and data integrity errors
            e.sc = 0x81;  // unrecovered read error
        }
        entries_.insert(entries_.begin(), e);
        if (entries_.size() > kEntries) entries_.pop_back();
        running_.reset();
        char buf[64];
        std::snprintf(buf, sizeof buf, "self-test %u ended with result %u", e.code, result);
        log_(buf);
    }

    // The controller's own power-on hours, from its health log (bytes 143:128, the low 8 here).
    std::uint64_t power_on_hours() {
        NvmeCommand c;
        c.opcode = kGetLogPageCommand;
        c.nsid = kAllNamespaces;
        c.cdw[0] = (512 / 4 - 1) << 16 | kHealthLog;
        std::vector<std::uint8_t> page(512, 0);
        const NvmeResult r = controller_(c, page);
        std::uint64_t hours = 0;
        if (!r.error && !r.status)
            for (std::size_t i = 0; i < 8; ++i) hours |= static_cast<std::uint64_t>(page[128 + i]) << (8 * i);
        return hours;
    }

    NvmeAdmin controller_;
    std::function<void(const std::string&)> log_;
    std::optional<Running> running_;
    std::size_t started_ = 0;
    std::vector<Entry> entries_;
};

}  // namespace

NvmeAdmin answering_self_test(NvmeAdmin controller, std::function<void(const std::string&)> log) {
    auto self_test = std::make_shared<SelfTest>(std::move(controller), std::move(log));
    return [self_test](const NvmeCommand& c, std::span<std::uint8_t> data) { return (*self_test)(c, data); };
}

}  // namespace gadget
