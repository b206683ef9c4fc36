// SPDX-License-Identifier: GPL-3.0-or-later
#include "probe.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <ctime>
#include <fstream>
#include <limits>
#include <sstream>

#include "devices/mounts.hpp"
#include "os/sysfs.hpp"
#include "smart/process.hpp"
#include "text.hpp"

namespace zelvar::storage::probe {

namespace {

const char* const kDiskutil = "/usr/sbin/diskutil";
const char* const kTmutil = "/usr/bin/tmutil";
const char* const kPlutil = "/usr/bin/plutil";
const char* const kXcodeSelect = "/usr/bin/xcode-select";
const char* const kXcrun = "/usr/bin/xcrun";
const char* const kDataVolume = "/System/Volumes/Data";

std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto at = s.find(sep);
        parts.push_back(s.substr(0, at));
        if (at == std::string_view::npos) return parts;
        s.remove_prefix(at + 1);
    }
}

// A whole decimal integer with an optional sign.
std::optional<std::int64_t> parse_int(std::string_view s) {
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        if (!s.empty() && s.front() == '-') return std::nullopt;
    }
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// A JSON number that is a non-negative integer, else 0.
std::uint64_t count_of(const json::Value* v) { return v && v->type() == json::Value::Type::UInt ? v->as_uint() : 0; }

const std::string* text_of(const json::Value* v) { return v && v->is_string() ? &v->as_string() : nullptr; }

// JSON text followed by nothing but white space.
std::optional<json::Value> parse_json(std::string_view text) {
    auto v = json::parse(text);
    if (!v) return std::nullopt;
    return std::move(*v);
}

std::optional<json::Value> plist_with(const detail::World& world, const std::string& data) {
    auto out = world.run(kPlutil, {"-convert", "json", "-o", "-", "-"}, data);
    if (!out) return std::nullopt;
    // Only blanks, tabs, carriage returns and line feeds may follow.
    std::string_view t = *out;
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\r' || t.back() == '\n'))
        t.remove_suffix(1);
    return parse_json(t);
}

std::optional<std::uint64_t> read_swaps() {
    std::ifstream f("/proc/swaps");
    if (!f) return std::nullopt;
    std::stringstream ss;
    ss << f.rdbuf();
    return parse_swaps(ss.str());
}

}  // namespace

// ---------------------------------------------------------------- tools

std::optional<std::string> run(const std::string& program, const std::vector<std::string>& arguments) {
    platform::RunOptions opt;
    opt.timeout = tool_time_limit;
    auto r = platform::run_process(program, arguments, opt);
    if (!r.ok()) return std::nullopt;
    return json::sanitize_utf8(r.out);
}

detail::World detail::system_world() {
    World w;
    w.run = [](const std::string& program, const std::vector<std::string>& arguments,
               const std::optional<std::string>& input) -> std::optional<std::string> {
        platform::RunOptions opt;
        opt.timeout = tool_time_limit;
        opt.input = input;
        auto r = platform::run_process(program, arguments, opt);
        if (!r.ok()) return std::nullopt;
        return json::sanitize_utf8(r.out);
    };
    w.swap = read_swaps;
    w.is_dir = [](const std::filesystem::path& p) {
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    };
    return w;
}

std::optional<json::Value> plist(const std::string& data) { return plist_with(detail::system_world(), data); }

std::optional<std::string> plist_value(const std::filesystem::path& file, std::string_view key) {
    auto out = run(kPlutil, {"-extract", std::string(key), "raw", "-o", "-", file.string()});
    if (!out) return std::nullopt;
    const std::string_view t = trim(*out);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

// ---------------------------------------------------------------- gathering

Facts detail::gather(const std::filesystem::path& home, const World& world) {
    Facts facts;

    // 1. A first guess of the data volume's device.
    std::optional<std::string> guess;
    if (auto info = world.run(kDiskutil, {"info", "-plist", kDataVolume}, std::nullopt))
        if (auto v = plist_with(world, *info))
            if (auto* id = text_of(v->find("DeviceIdentifier"))) guess = *id;

    // 2. The container that holds it.
    if (auto list = world.run(kDiskutil, {"apfs", "list", "-plist"}, std::nullopt))
        if (auto v = plist_with(world, *list))
            if (auto apfs = parse_apfs(*v, guess)) {
                facts.container_total = apfs->total;
                facts.container_free = apfs->free;
                facts.volumes = std::move(apfs->volumes);
                facts.system_volume = std::move(apfs->system_volume);
                facts.data_device = apfs->data_device ? std::move(apfs->data_device) : guess;
            }

    // 3. Local backup snapshots.
    if (auto out = world.run(kTmutil, {"listlocalsnapshots", "/"}, std::nullopt))
        facts.local_snapshots = parse_tmutil(*out);

    // 4. The data volume's other snapshots.
    if (facts.data_device)
        if (auto out = world.run(kDiskutil, {"apfs", "listSnapshots", *facts.data_device, "-plist"}, std::nullopt))
            if (auto v = plist_with(world, *out)) facts.snapshots = parse_snapshots(*v);

    // 5. Swap. 6. Purgeable space (none on Linux).
    facts.swap = world.swap();
    facts.purgeable = purgeable(kDataVolume);
    if (!facts.purgeable) facts.purgeable = purgeable("/");

    // 7, 8. Simulators, only for a developer who has some.
    if (world.is_dir(home / "Library/Developer/CoreSimulator/Devices")) {
        bool tools = false;
        if (auto out = world.run(kXcodeSelect, {"-p"}, std::nullopt)) {
            const std::string dev(trim(*out));
            tools = dev.ends_with("/Contents/Developer") && world.is_dir(std::filesystem::path(dev) / "usr/bin");
        }
        if (tools)
            if (auto out = world.run(kXcrun, {"simctl", "list", "devices", "-j"}, std::nullopt))
                if (auto v = parse_json(*out)) facts.simulators = parse_simctl(*v);
    }
    return facts;
}

Facts gather(const std::filesystem::path& home) { return detail::gather(home, detail::system_world()); }

// ---------------------------------------------------------------- the system's name

namespace {

// The label of the file system mounted on "/": asked of the device database
// for the mount's own device, and for the device it is mounted from (whose
// numbers a file system with subvolumes doesn't show).
std::optional<std::string> root_label(const SystemNames& names) {
    platform::Roots roots;
    roots.sys = names.sys;
    roots.udev = names.udev;
    const auto table = platform::read_file(names.mountinfo, 16 << 20);
    if (!table) return std::nullopt;
    std::optional<platform::MountLine> root;
    for (auto& m : platform::parse_mountinfo(*table))
        if (m.mount_point == "/") root = std::move(m);  // the last mount on "/" is the one in sight
    if (!root) return std::nullopt;
    std::vector<std::string> devices{root->dev_numbers};
    if (root->source.starts_with("/dev/")) {
        const std::string name = platform::basename_of(platform::resolve_link(root->source).value_or(root->source));
        if (auto numbers = platform::read_attr(names.sys + "/class/block/" + name + "/dev"))
            devices.push_back(*numbers);
    }
    for (const auto& d : devices)
        if (auto label = platform::udev_text(platform::read_udev(roots, d), "ID_FS_LABEL"))
            return json::sanitize_utf8(*label);
    return std::nullopt;
}

}  // namespace

std::optional<std::string> os_release_name(std::string_view text) {
    std::optional<std::string> pretty, name;
    for (std::string_view line : split(text, '\n')) {
        line = trim(line);
        const auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = line.substr(0, eq);
        std::string_view raw = line.substr(eq + 1);
        // Quoted as a shell would: in double quotes a backslash keeps the next character.
        std::string value;
        if (!raw.empty() && (raw.front() == '"' || raw.front() == '\'')) {
            const char quote = raw.front();
            bool closed = false;
            for (std::size_t i = 1; i < raw.size(); ++i) {
                if (quote == '"' && raw[i] == '\\' && i + 1 < raw.size()) {
                    value += raw[++i];
                } else if (raw[i] == quote) {
                    closed = true;
                    break;
                } else {
                    value += raw[i];
                }
            }
            if (!closed) continue;
        } else {
            value = std::string(raw);
        }
        value = std::string(trim(json::sanitize_utf8(value)));
        if (value.empty()) continue;
        if (key == "PRETTY_NAME") pretty = std::move(value);
        if (key == "NAME") name = std::move(value);
    }
    return pretty ? pretty : name;
}

std::string system_name(const SystemNames& names) {
    if (auto label = root_label(names)) return *label;
    for (const auto& path : names.os_release) {
        const auto text = platform::read_file(path);
        if (!text) continue;  // the next place holds it
        if (auto name = os_release_name(*text)) return *name;
        break;
    }
    if (auto host = platform::read_file(names.hostname))
        if (const std::string h(trim(json::sanitize_utf8(*host))); !h.empty()) return h;
    return "This computer";
}

// ---------------------------------------------------------------- parsers

std::optional<Apfs> parse_apfs(const json::Value& listing, const std::optional<std::string>& data_device) {
    const json::Value* containers = listing.find("Containers");
    if (!containers || !containers->is_array()) return std::nullopt;
    const json::Value* found = nullptr;
    for (const auto& c : containers->as_array()) {
        const json::Value* vols = c.find("Volumes");
        if (!vols || !vols->is_array()) return std::nullopt;
        for (const auto& v : vols->as_array()) {
            bool match = false;
            if (data_device) {
                const std::string* id = text_of(v.find("DeviceIdentifier"));
                match = id && *id == *data_device;
            } else if (const json::Value* roles = v.find("Roles"); roles && roles->is_array()) {
                for (const auto& r : roles->as_array())
                    if (r.is_string() && r.as_string() == "Data") match = true;
            }
            if (match) {
                found = &c;
                break;
            }
        }
        if (found) break;
    }
    if (!found) return std::nullopt;

    Apfs a;
    for (const auto& v : found->find("Volumes")->as_array()) {
        Volume vol;
        if (const json::Value* roles = v.find("Roles"); roles && roles->is_array() && !roles->as_array().empty())
            if (const std::string* r = text_of(&roles->as_array().front())) vol.role = *r;
        if (const std::string* n = text_of(v.find("Name"))) vol.name = *n;
        vol.used = count_of(v.find("CapacityInUse"));
        if (vol.role == "System") a.system_volume = vol.name;
        if (vol.role == "Data") {
            const std::string* id = text_of(v.find("DeviceIdentifier"));
            a.data_device = id ? std::optional<std::string>(*id) : std::nullopt;
        }
        a.volumes.push_back(std::move(vol));
    }
    a.total = count_of(found->find("CapacityCeiling"));
    a.free = count_of(found->find("CapacityFree"));
    return a;
}

std::vector<Snapshot> parse_snapshots(const json::Value& listing) {
    std::vector<Snapshot> out;
    const json::Value* list = listing.find("Snapshots");
    if (!list || !list->is_array()) return out;
    for (const auto& s : list->as_array()) {
        const std::string* name = text_of(s.find("SnapshotName"));
        if (!name || name->starts_with("com.apple.TimeMachine.")) continue;
        const json::Value* p = s.find("Purgeable");
        out.push_back({*name, p && p->is_bool() && p->as_bool()});
    }
    return out;
}

std::vector<std::string> parse_tmutil(std::string_view text) {
    static constexpr std::string_view prefix = "com.apple.TimeMachine.";
    static constexpr std::string_view suffix = ".local";
    std::vector<std::string> out;
    for (std::string_view line : split(text, '\n')) {
        line = trim(line);
        if (!line.starts_with(prefix) || !line.ends_with(suffix)) continue;
        while (line.starts_with(prefix)) line.remove_prefix(prefix.size());
        while (line.ends_with(suffix)) line.remove_suffix(suffix.size());
        out.emplace_back(line);
    }
    return out;
}

std::vector<Simulator> parse_simctl(const json::Value& listing) {
    std::vector<Simulator> out;
    const json::Value* devices = listing.find("devices");
    if (!devices || !devices->is_object()) return out;
    std::vector<const std::pair<std::string, json::Value>*> runtimes;
    for (const auto& m : devices->as_object()) runtimes.push_back(&m);
    std::stable_sort(runtimes.begin(), runtimes.end(), [](auto* a, auto* b) { return a->first < b->first; });
    static constexpr std::string_view prefix = "com.apple.CoreSimulator.SimRuntime.";
    for (const auto* m : runtimes) {
        std::string_view key = m->first;
        while (key.starts_with(prefix)) key.remove_prefix(prefix.size());
        std::string runtime(key);
        if (auto dash = runtime.find('-'); dash != std::string::npos) {
            runtime[dash] = ' ';
            std::replace(runtime.begin(), runtime.end(), '-', '.');
        }
        if (!m->second.is_array()) continue;
        for (const auto& d : m->second.as_array()) {
            const std::string* udid = text_of(d.find("udid"));
            const std::string* name = text_of(d.find("name"));
            if (!udid || !name) continue;
            const json::Value* avail = d.find("isAvailable");
            out.push_back({*udid, *name, runtime, avail && avail->is_bool() ? avail->as_bool() : true});
        }
    }
    return out;
}

std::optional<std::uint64_t> parse_swaps(std::string_view text) {
    // "Filename Type Size Used Priority", sizes in KiB; names have their
    // blanks escaped, so fields split on white space.
    const auto lines = split(text, '\n');
    if (lines.empty() || !trim(lines.front()).starts_with("Filename")) return std::nullopt;
    std::uint64_t total = 0;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::istringstream fields{std::string(lines[i])};
        std::string name, type, size;
        if (!(fields >> name >> type >> size)) continue;
        std::uint64_t kib = 0;
        const auto [end, ec] = std::from_chars(size.data(), size.data() + size.size(), kib);
        if (ec != std::errc() || end != size.data() + size.size()) continue;
        total += kib * 1024;
    }
    return total;
}

// ---------------------------------------------------------------- dates

std::optional<std::int64_t> snapshot_time(std::string_view name) {
    const auto parts = split(name, '-');
    if (parts.size() != 4 || parts[3].size() != 6) return std::nullopt;
    const auto year = parse_int(parts[0]), month = parse_int(parts[1]), day = parse_int(parts[2]);
    const auto hour = parse_int(parts[3].substr(0, 2)), minute = parse_int(parts[3].substr(2, 2)),
               second = parse_int(parts[3].substr(4, 2));
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    constexpr std::int64_t lo = std::numeric_limits<int>::min() / 2, hi = std::numeric_limits<int>::max() / 2;
    for (std::int64_t v : {*year, *month, *day})
        if (v < lo || v > hi) return std::nullopt;
    std::tm tm{};
    tm.tm_year = static_cast<int>(*year - 1900);
    tm.tm_mon = static_cast<int>(*month - 1);
    tm.tm_mday = static_cast<int>(*day);
    tm.tm_hour = static_cast<int>(*hour);
    tm.tm_min = static_cast<int>(*minute);
    tm.tm_sec = static_cast<int>(*second);
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    if (t <= 0) return std::nullopt;
    return static_cast<std::int64_t>(t);
}

std::optional<std::int64_t> iso_time(std::string_view text) {
    while (!text.empty() && text.back() == 'Z') text.remove_suffix(1);
    const auto t = text.find('T');
    if (t == std::string_view::npos) return std::nullopt;
    const auto date = split(text.substr(0, t), '-');
    const auto time = split(text.substr(t + 1), ':');
    if (date.size() != 3 || time.size() < 2) return std::nullopt;
    // Wide enough that no field, however large, overflows on the way.
    using Wide = __int128;
    Wide d[3], hms[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        const auto v = parse_int(date[i]);
        if (!v) return std::nullopt;
        d[i] = *v;
    }
    for (std::size_t i = 0; i < time.size(); ++i) {
        const auto v = parse_int(time[i].substr(0, time[i].find('.')));
        if (!v) return std::nullopt;
        if (i < 3) hms[i] = *v;
    }
    // Days from 1970-01-01 in the proleptic Gregorian calendar, with years
    // counted from March so the leap day comes last.
    const Wide y = d[1] <= 2 ? d[0] - 1 : d[0];
    const Wide era = (y >= 0 ? y : y - 399) / 400;
    const Wide yoe = y - era * 400;
    const Wide mp = d[1] > 2 ? d[1] - 3 : d[1] + 9;
    const Wide doy = (153 * mp + 2) / 5 + d[2] - 1;
    const Wide doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const Wide days = era * 146097 + doe - 719468;
    const Wide secs = days * 86400 + hms[0] * 3600 + hms[1] * 60 + hms[2];
    if (secs > std::numeric_limits<std::int64_t>::max() || secs < std::numeric_limits<std::int64_t>::min())
        return std::nullopt;
    return static_cast<std::int64_t>(secs);
}

// ---------------------------------------------------------------- places

std::optional<std::filesystem::path> find_tool(std::string_view name, const std::filesystem::path& home) {
    const std::filesystem::path folders[] = {"/opt/homebrew/bin",        "/usr/local/bin",    home / "Library/pnpm",
                                             home / ".local/share/pnpm", home / ".local/bin", home / ".bun/bin",
                                             home / ".volta/bin"};
    for (const auto& f : folders) {
        const auto p = f / std::string(name);
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return p;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> purgeable(const std::filesystem::path&) { return std::nullopt; }

}  // namespace zelvar::storage::probe
