// SPDX-License-Identifier: GPL-3.0-or-later
// The machine test's hands inside the guest:
//
//   machine_driver engine LIBRARY
//       Opens the engine of the C interface in LIBRARY (the installed copy's, so that its health
//       helper is the installed one beside it) and answers one line on standard input with one
//       line on standard output, until standard input ends:
//           all        {"drives": <zv_drives>, "health": {"<id>": <zv_health>, …}}
//           all<TAB>HISTORY
//                      the same, each reading recorded in the history file HISTORY
//           self-test<TAB>ID<TAB>ACTION
//                      <zv_drive_self_test's answer> for the drive listed with the id ID (short,
//                      extended, conveyance or abort, as the person at the desk asks it)
//           history-self-tests<TAB>HISTORY<TAB>ID
//                      <zv_history_self_tests's answer> for that drive
//       The engine stays open between lines, so what changes on a drive meanwhile is read by the
//       same running engine, as in the application. The self-test's functions are looked up when
//       asked for: a library without them answers {"missing": "<function>"}.
//
//   machine_driver watch LIBRARY
//       Starts the engine's drive watch (zv_watch_start) and prints each drive event's JSON on a line
//       of its own, and the line "ready" once the watch has reported every drive zv_drives lists
//       before it started, until standard input ends.
//
//   machine_driver nvme-temperature-threshold DEVICE KELVIN
//       Sets the NVMe controller's over-temperature threshold (Set Features 04h) to KELVIN.
//
//   machine_driver nvme-pages CONTROLLER NSID PREFIX
//       Reads the health read's three pages directly from the NVMe controller's character device,
//       Identify Namespace of namespace NSID, into PREFIX.smart-log, PREFIX.identify-controller
//       and PREFIX.identify-namespace.
//
//   machine_driver self-test-log DISK FILE
//       Reads the SCSI disk's ATA SMART self-test log through ATA PASS-THROUGH into FILE, with the
//       self-test table's own command, as root.
//
// Exit status 0 when everything asked for was done; 1 with a line on standard error otherwise.
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/nvme_ioctl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "root/health_read.hpp"
#include "root/sat.hpp"
#include "root/self_test.hpp"
#include "zelvar_ffi.h"

namespace {

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "machine_driver: %s\n", why.c_str());
    std::exit(1);
}

// The C interface's functions, from the library named on the command line.
struct Engine {
    decltype(&zv_backend_new) backend_new = nullptr;
    decltype(&zv_drives) drives = nullptr;
    decltype(&zv_health) health = nullptr;
    decltype(&zv_string_free) string_free = nullptr;
    decltype(&zv_watch_start) watch_start = nullptr;
    decltype(&zv_watch_free) watch_free = nullptr;
    // The drive self-test's functions, by their documented signatures.
    using DriveSelfTest = int32_t (*)(ZVBackend*, const char* request_json, char** json_out, char** err);
    using HistorySelfTests = int32_t (*)(const char* history_path, const char* drive_key, char** json_out, char** err);
    DriveSelfTest drive_self_test = nullptr;
    HistorySelfTests history_self_tests = nullptr;

    explicit Engine(const char* library) {
        void* lib = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
        if (!lib) fail(std::string("can't open ") + library + ": " + ::dlerror());
        drive_self_test = reinterpret_cast<DriveSelfTest>(::dlsym(lib, "zv_drive_self_test"));
        history_self_tests = reinterpret_cast<HistorySelfTests>(::dlsym(lib, "zv_history_self_tests"));
        bind(lib, backend_new, "zv_backend_new");
        bind(lib, drives, "zv_drives");
        bind(lib, health, "zv_health");
        bind(lib, string_free, "zv_string_free");
        bind(lib, watch_start, "zv_watch_start");
        bind(lib, watch_free, "zv_watch_free");
    }

    template <class F>
    static void bind(void* lib, F& f, const char* name) {
        f = reinterpret_cast<F>(::dlsym(lib, name));
        if (!f) fail(std::string("the library has no ") + name);
    }

    // The JSON text one call stored, parsed; the error's text when it failed.
    nlohmann::json take(int32_t rc, char* out, char* err) const {
        const std::string text = rc == ZV_OK ? (out ? out : "") : (err ? err : "no error text");
        if (out) string_free(out);
        if (err) string_free(err);
        if (rc != ZV_OK) fail("the engine failed (" + std::to_string(rc) + "): " + text);
        return nlohmann::json::parse(text);
    }
};

// A request's words, separated by tabs.
std::vector<std::string> words_of(const std::string& line) {
    std::vector<std::string> words;
    for (std::size_t at = 0;;) {
        const std::size_t tab = line.find('\t', at);
        words.push_back(line.substr(at, tab - at));
        if (tab == std::string::npos) return words;
        at = tab + 1;
    }
}

nlohmann::json all_health(const Engine& engine, ZVBackend* backend, const char* history) {
    char* out = nullptr;
    char* err = nullptr;
    int32_t rc = engine.drives(backend, &out, &err);
    nlohmann::json all{{"drives", engine.take(rc, out, err)}, {"health", nlohmann::json::object()}};
    for (const auto& drive : all["drives"]) {
        const std::string id = drive.at("id");
        out = err = nullptr;
        rc = engine.health(backend, id.c_str(), history, history != nullptr, &out, &err);
        all["health"][id] = engine.take(rc, out, err);
    }
    return all;
}

// The key of the drive listed with the id `id`.
std::string key_of(const Engine& engine, ZVBackend* backend, const std::string& id) {
    char* out = nullptr;
    char* err = nullptr;
    const int32_t rc = engine.drives(backend, &out, &err);
    for (const auto& drive : engine.take(rc, out, err))
        if (drive.value("id", "") == id) return drive.value("key", "");
    fail("no drive \"" + id + "\"");
}

int engine_mode(const char* library) {
    const Engine engine(library);
    ZVBackend* backend = nullptr;
    char* err = nullptr;
    if (const int32_t rc = engine.backend_new(&backend, &err); rc != ZV_OK) engine.take(rc, nullptr, err);
    for (std::string line; std::getline(std::cin, line);) {
        const std::vector<std::string> w = words_of(line);
        nlohmann::json answer;
        char* out = nullptr;
        err = nullptr;
        if (w[0] == "all" && w.size() <= 2) {
            answer = all_health(engine, backend, w.size() == 2 ? w[1].c_str() : nullptr);
        } else if (w[0] == "self-test" && w.size() == 3 && engine.drive_self_test) {
            const std::string request =
                nlohmann::json{{"drive", key_of(engine, backend, w[1])}, {"action", w[2]}, {"person", true}}.dump();
            const int32_t rc = engine.drive_self_test(backend, request.c_str(), &out, &err);
            answer = engine.take(rc, out, err);
        } else if (w[0] == "history-self-tests" && w.size() == 3 && engine.history_self_tests) {
            const int32_t rc =
                engine.history_self_tests(w[1].c_str(), key_of(engine, backend, w[2]).c_str(), &out, &err);
            answer = engine.take(rc, out, err);
        } else if ((w[0] == "self-test" || w[0] == "history-self-tests") && w.size() == 3) {
            answer = {{"missing", w[0] == "self-test" ? "zv_drive_self_test" : "zv_history_self_tests"}};
        } else {
            fail("unknown request \"" + line + "\"");
        }
        std::cout << answer.dump() << std::endl;
    }
    return 0;
}

// What the watch has reported: the drives still awaited before "ready".
struct Watching {
    std::mutex m;
    std::set<std::string> awaited;
    bool ready = false;

    void event(const char* text) {
        const std::lock_guard lk(m);
        std::cout << text << std::endl;
        const auto e = nlohmann::json::parse(text, nullptr, false);
        if (!e.is_discarded() && e.value("type", "") == "added") awaited.erase(e["drive"].value("id", ""));
        say_ready_once();
    }
    void say_ready_once() {
        if (ready || !awaited.empty()) return;
        ready = true;
        std::cout << "ready" << std::endl;
    }
};

int watch_mode(const char* library) {
    const Engine engine(library);
    ZVBackend* backend = nullptr;
    char* err = nullptr;
    if (const int32_t rc = engine.backend_new(&backend, &err); rc != ZV_OK) engine.take(rc, nullptr, err);
    Watching watching;
    char* out = nullptr;
    const int32_t rc = engine.drives(backend, &out, &err);
    for (const auto& drive : engine.take(rc, out, err)) watching.awaited.insert(drive.value("id", ""));
    ZVWatch* watch = nullptr;
    err = nullptr;
    const auto on_event = [](void* user, const char* event) { static_cast<Watching*>(user)->event(event); };
    if (const int32_t started = engine.watch_start(backend, on_event, &watching, nullptr, &watch, &err);
        started != ZV_OK)
        engine.take(started, nullptr, err);
    {
        const std::lock_guard lk(watching.m);
        watching.say_ready_once();
    }
    for (std::string line; std::getline(std::cin, line);) {
    }
    engine.watch_free(watch);
    return 0;
}

int open_device(const char* device, int flags) {
    const int fd = ::open(device, flags | O_CLOEXEC);
    if (fd < 0) fail(std::string(device) + ": " + std::strerror(errno));
    return fd;
}

std::uint32_t number(const char* text, int base, std::uint32_t most, const char* what) {
    char* end = nullptr;
    errno = 0;
    const unsigned long n = std::strtoul(text, &end, base);
    if (*text == '\0' || *end != '\0' || errno || n > most) fail(std::string("not ") + what + ": " + text);
    return static_cast<std::uint32_t>(n);
}

int temperature_threshold(const char* device, const char* kelvin) {
    const std::uint32_t k = number(kelvin, 10, 0xFFFF, "a temperature in kelvin");
    const int fd = open_device(device, O_RDONLY);
    nvme_admin_cmd cmd{};
    cmd.opcode = 0x09;  // Set Features
    cmd.cdw10 = 0x04;   // Temperature Threshold: the composite sensor's over-temperature threshold
    cmd.cdw11 = k;
    cmd.timeout_ms = 10000;
    const int rc = ::ioctl(fd, NVME_IOCTL_ADMIN_CMD, &cmd);
    const int saved = errno;
    ::close(fd);
    if (rc < 0) fail(std::string("Set Features on ") + device + ": " + std::strerror(saved));
    if (rc > 0) fail(std::string("Set Features on ") + device + ": status " + std::to_string(rc));
    return 0;
}

namespace root = zelvar::platform::root;
namespace pages = root::pages;

// The page of a command that succeeded, in PREFIX.<the command's name>.
void write_page(const std::string& prefix, const pages::CommandInfo& c, const pages::Entry& e) {
    const std::string path = prefix + "." + std::string(c.name);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) fail(path + ": " + std::strerror(errno));
    const bool written = std::fwrite(e.data.data(), 1, e.data.size(), f) == e.data.size();
    if (std::fclose(f) != 0 || !written) fail(path + ": can't write it");
}

int nvme_pages(const char* controller, const char* nsid, const std::string& prefix) {
    const std::uint32_t ns = number(nsid, 10, 0xFFFFFFFE, "a namespace");
    const auto device = root::nvme_controller(open_device(controller, O_RDONLY));
    // The health read's three NVMe commands, each sent as the engine sends it.
    for (const pages::Command c :
         {pages::Command::SmartLog, pages::Command::IdentifyController, pages::Command::IdentifyNamespace}) {
        const pages::Entry e = pages::send(*device, c, ns);
        if (e.result != root::ReadStatus::Success)
            fail(std::string(controller) + ": can't read the " + std::string(pages::info(c).name));
        write_page(prefix, pages::info(c), e);
    }
    return 0;
}

int self_test_log(const char* disk, const std::string& file) {
    namespace st = root::self_test;
    const auto drive =
        root::sat::device(root::sg_io(open_device(disk, O_RDONLY | O_NONBLOCK), root::sat::kCommandLimit));
    const st::Outcome o = st::send(*drive, st::log_for(pages::Protocol::Ata));
    if (o.result != root::ReadStatus::Success) fail(std::string(disk) + ": can't read the self-test log");
    std::FILE* f = std::fopen(file.c_str(), "wb");
    if (!f) fail(file + ": " + std::strerror(errno));
    const bool written = std::fwrite(o.data.data(), 1, o.data.size(), f) == o.data.size();
    if (std::fclose(f) != 0 || !written) fail(file + ": can't write it");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "engine" && argc == 3) return engine_mode(argv[2]);
    if (mode == "watch" && argc == 3) return watch_mode(argv[2]);
    if (mode == "nvme-temperature-threshold" && argc == 4) return temperature_threshold(argv[2], argv[3]);
    if (mode == "nvme-pages" && argc == 5) return nvme_pages(argv[2], argv[3], argv[4]);
    if (mode == "self-test-log" && argc == 4) return self_test_log(argv[2], argv[3]);
    std::fprintf(stderr,
                 "usage: machine_driver engine LIBRARY\n"
                 "       machine_driver watch LIBRARY\n"
                 "       machine_driver nvme-temperature-threshold DEVICE KELVIN\n"
                 "       machine_driver nvme-pages CONTROLLER NSID PREFIX\n"
                 "       machine_driver self-test-log DISK FILE\n");
    return 64;
}
