// The machine test's hands inside the guest:
//
//   machine_driver engine LIBRARY
//       Opens the engine of the C interface in LIBRARY (the installed copy's, so that its health
//       helper is the installed one beside it) and answers one line on standard input with one
//       line on standard output, until standard input ends:
//           all        {"drives": <zv_drives>, "health": {"<id>": <zv_health>, …}}
//       The engine stays open between lines, so what changes on a drive meanwhile is read by the
//       same running engine, as in the application.
//
//   machine_driver nvme-temperature-threshold DEVICE KELVIN
//       Sets the NVMe controller's over-temperature threshold (Set Features 04h) to KELVIN.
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
#include <nlohmann/json.hpp>
#include <string>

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

    explicit Engine(const char* library) {
        void* lib = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
        if (!lib) fail(std::string("can't open ") + library + ": " + ::dlerror());
        bind(lib, backend_new, "zv_backend_new");
        bind(lib, drives, "zv_drives");
        bind(lib, health, "zv_health");
        bind(lib, string_free, "zv_string_free");
    }

    template <class F>
    static void bind(void* lib, F& f, const char* name) {
        f = reinterpret_cast<F>(::dlsym(lib, name));
        if (!f) fail(std::string("the library has no ") + name);
    }

    // The JSON text one call stored, parsed; the error's text when it failed.
    nlohmann::json take(int32_t rc, char* out, char* err) const {
        const std::string text = rc == 0 ? (out ? out : "") : (err ? err : "no error text");
        if (out) string_free(out);
        if (err) string_free(err);
        if (rc != 0) fail("the engine failed (" + std::to_string(rc) + "): " + text);
        return nlohmann::json::parse(text);
    }
};

int engine_mode(const char* library) {
    const Engine engine(library);
    ZVBackend* backend = nullptr;
    char* err = nullptr;
    if (const int32_t rc = engine.backend_new(&backend, &err); rc != 0) engine.take(rc, nullptr, err);
    for (std::string line; std::getline(std::cin, line);) {
        if (line != "all") fail("unknown request \"" + line + "\"");
        char* out = nullptr;
        err = nullptr;
        int32_t rc = engine.drives(backend, &out, &err);
        nlohmann::json all{{"drives", engine.take(rc, out, err)}, {"health", nlohmann::json::object()}};
        for (const auto& drive : all["drives"]) {
            const std::string id = drive.at("id");
            out = err = nullptr;
            rc = engine.health(backend, id.c_str(), nullptr, false, &out, &err);
            all["health"][id] = engine.take(rc, out, err);
        }
        std::cout << all.dump() << std::endl;
    }
    return 0;
}

int temperature_threshold(const char* device, const char* kelvin) {
    char* end = nullptr;
    const unsigned long k = std::strtoul(kelvin, &end, 10);
    if (*kelvin == '\0' || *end != '\0' || k > 0xFFFF) fail(std::string("not a temperature in kelvin: ") + kelvin);
    const int fd = ::open(device, O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail(std::string(device) + ": " + std::strerror(errno));
    nvme_admin_cmd cmd{};
    cmd.opcode = 0x09;  // Set Features
    cmd.cdw10 = 0x04;   // Temperature Threshold: the composite sensor's over-temperature threshold
    cmd.cdw11 = static_cast<std::uint32_t>(k);
    cmd.timeout_ms = 10000;
    const int rc = ::ioctl(fd, NVME_IOCTL_ADMIN_CMD, &cmd);
    const int saved = errno;
    ::close(fd);
    if (rc < 0) fail(std::string("Set Features on ") + device + ": " + std::strerror(saved));
    if (rc > 0) fail(std::string("Set Features on ") + device + ": status " + std::to_string(rc));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "engine" && argc == 3) return engine_mode(argv[2]);
    if (mode == "nvme-temperature-threshold" && argc == 4) return temperature_threshold(argv[2], argv[3]);
    std::fprintf(stderr,
                 "usage: machine_driver engine LIBRARY\n"
                 "       machine_driver nvme-temperature-threshold DEVICE KELVIN\n");
    return 64;
}
