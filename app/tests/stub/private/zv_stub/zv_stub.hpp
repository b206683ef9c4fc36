// SPDX-License-Identifier: GPL-3.0-or-later
// A scripted stand-in for the engine's exports. Each export answers with the next scripted reply
// of its name (status 0, no texts and a written handle when none is scripted), records its
// arguments, and counts every text it hands out and every release of one.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace stub {

struct Reply {
    Reply() = default;
    Reply(std::int32_t status, std::optional<std::string> result = std::nullopt,
          std::optional<std::string> error = std::nullopt, bool handle = true)
        : status(status), result(std::move(result)), error(std::move(error)), handle(handle) {}

    std::int32_t status = 0;
    std::optional<std::string> result;
    std::optional<std::string> error;
    bool handle = true;  // whether a handle out-pointer is written
};

struct Call {
    std::string fn;
    std::vector<std::optional<std::string>> args;  // texts as given; none for NULL
    std::uint32_t days = 0;
    bool record = false;
};

void reset();
void reply(const std::string& fn, Reply r);
std::vector<Call> calls();
std::optional<Call> last(const std::string& fn);

long liveTexts();  // handed out and not yet released
long badFrees();   // releases of texts never handed out, or released twice
long handedOut();
long freed(const std::string& handleKind);  // "backend", "watch", "job", "storage"

// Callback texts delivered synchronously inside the start calls, like the demo backend does.
void onWatchStart(std::vector<std::string> events);
void onJobStart(std::vector<std::string> snapshots);
void onPause(std::vector<std::string> snapshots);
void onScan(std::vector<std::optional<std::string>> progress);  // none delivers NULL

// Delivers a text to the callback of the last watch or job started; nothing once it was freed.
void deliverWatch(const char* text);
void deliverJob(const char* text);

// Runs inside zv_storage_scan / zv_storage_clean, before they answer.
void whileScanning(std::function<void()> f);
void whileCleaning(std::function<void()> f);

}  // namespace stub
