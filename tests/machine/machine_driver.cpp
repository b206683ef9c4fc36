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
//   machine_driver nvme-pages CONTROLLER NSID PREFIX
//       Reads the health read's three pages directly from the NVMe controller's character device,
//       Identify Namespace of namespace NSID, into PREFIX.smart-log, PREFIX.identify-controller
//       and PREFIX.identify-namespace.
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
#include <string_view>
#include <vector>

#include "smart/health_read.hpp"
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

namespace smart = zelvar::platform::smart;
namespace pages = smart::pages;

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
    const auto device = smart::nvme_controller(open_device(controller, O_RDONLY));
    // The health read's three NVMe commands, each sent as the engine sends it.
    for (const pages::Command c :
         {pages::Command::SmartLog, pages::Command::IdentifyController, pages::Command::IdentifyNamespace}) {
        const pages::Entry e = pages::send(*device, c, ns);
        if (e.result != smart::kIOReturnSuccess)
            fail(std::string(controller) + ": can't read the " + std::string(pages::info(c).name));
        write_page(prefix, pages::info(c), e);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "engine" && argc == 3) return engine_mode(argv[2]);
    if (mode == "nvme-temperature-threshold" && argc == 4) return temperature_threshold(argv[2], argv[3]);
    if (mode == "nvme-pages" && argc == 5) return nvme_pages(argv[2], argv[3], argv[4]);
    std::fprintf(stderr,
                 "usage: machine_driver engine LIBRARY\n"
                 "       machine_driver nvme-temperature-threshold DEVICE KELVIN\n"
                 "       machine_driver nvme-pages CONTROLLER NSID PREFIX\n");
    return 64;
}
