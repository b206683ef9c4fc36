// SPDX-License-Identifier: GPL-3.0-or-later
#include "os/person.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <optional>
#include <system_error>

#include "os/mount_place.hpp"

namespace zelvar::platform::os {

namespace fs = std::filesystem;

namespace {

// Made normal, without a trailing separator ("/" stays "/").
fs::path normal(const fs::path& p) {
    fs::path n = p.lexically_normal();
    while (!n.has_filename() && n.has_relative_path()) n = n.parent_path();
    return n;
}

// Whether `path` is `folder` or lies inside it, component by component (both normal).
bool within(const fs::path& path, const fs::path& folder) {
    const std::string& p = path.native();
    const std::string& f = folder.native();
    if (f.empty() || p.empty()) return false;
    if (f == "/") return p.front() == '/';
    return p == f || (p.size() > f.size() && p.starts_with(f) && p[f.size()] == '/');
}

void add_form(std::vector<fs::path>& forms, fs::path p) {
    if (std::find(forms.begin(), forms.end(), p) == forms.end()) forms.push_back(std::move(p));
}

// A folder as written and with every link on its way resolved, the resolved form last; none when
// a link on the way can't be followed (a folder this account may not search).
std::optional<std::vector<fs::path>> folder_forms(const fs::path& folder) {
    std::vector<fs::path> forms{normal(folder)};
    std::error_code ec;
    const fs::path resolved = fs::weakly_canonical(folder, ec);
    if (ec) return std::nullopt;
    add_form(forms, normal(resolved));
    return forms;
}

// An item as written and with its folder resolved, its last component kept.
std::vector<fs::path> item_forms(const fs::path& path) {
    std::vector<fs::path> forms{normal(path)};
    const fs::path& written = forms.front();
    if (written.has_parent_path() && written.has_filename()) {
        std::error_code ec;
        const fs::path parent = fs::canonical(written.parent_path(), ec);
        if (!ec) add_form(forms, normal(parent / written.filename()));
    }
    return forms;
}

// A home's forms; one whose way can't be followed, as written.
std::vector<fs::path> forms_of_home(const fs::path& home) {
    if (home.empty()) return {};
    return folder_forms(home).value_or(std::vector<fs::path>{normal(home)});
}

// The owner of the folder, or of the nearest folder above it that exists: who may make it.
std::optional<uid_t> owner_of(fs::path resolved) {
    for (;;) {
        struct stat st {};
        if (::stat(resolved.c_str(), &st) == 0) return st.st_uid;
        if (!resolved.has_relative_path()) return std::nullopt;
        resolved = resolved.parent_path();
    }
}

// Where a folder lies, or would lie once made: the mount of the nearest folder of its way that
// exists. None when the kernel can't tell (a folder on the way this account may not search).
std::optional<MountPlace> place_of(fs::path resolved) {
    for (;;) {
        if (auto place = mount_place(resolved)) return place;
        if ((errno != ENOENT && errno != ENOTDIR) || !resolved.has_relative_path()) return std::nullopt;
        resolved = resolved.parent_path();
    }
}

// The mount the home lies on, as resolved, or would lie on once made; none when it can't be told.
std::optional<MountPlace> home_mount(const std::vector<fs::path>& home_forms) {
    if (home_forms.empty()) return std::nullopt;
    return place_of(home_forms.back());
}

// Whether a path lies on the mount `home`.
bool on_mount(const fs::path& path, const std::optional<MountPlace>& home) {
    const auto place = place_of(path);
    return home && place && place->same(*home);
}

// The enumeration of the system's account database keeps one position for the whole process.
std::mutex& database_lock() {
    static std::mutex lock;
    return lock;
}

struct Accounts {
    fs::path home;
    std::vector<std::string> homes;
};

Accounts read_accounts(const std::string& passwd_file, uid_t uid) {
    Accounts out;
    auto take = [&](const passwd& pw) {
        if (!pw.pw_dir) return;
        out.homes.emplace_back(pw.pw_dir);
        if (pw.pw_uid == uid && out.home.empty() && pw.pw_dir[0] == '/') out.home = normal(pw.pw_dir);
    };
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    // The next entry, asked again with more room for one that doesn't fit.
    auto next = [&](auto&& read) {
        for (;;) {
            const int err = read();
            if (err == ERANGE && buf.size() < (1u << 20)) {
                buf.resize(buf.size() * 2);
                continue;
            }
            return err == 0 && found;
        }
    };
    if (!passwd_file.empty()) {
        FILE* f = std::fopen(passwd_file.c_str(), "re");
        if (!f) return out;
        while (next([&] { return ::fgetpwent_r(f, &pw, buf.data(), buf.size(), &found); })) take(pw);
        std::fclose(f);
        return out;
    }
    // The account itself is asked for by its id: the enumeration may leave out accounts a
    // directory service holds.
    if (next([&] { return ::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found); })) take(pw);
    std::lock_guard lock(database_lock());
    ::setpwent();
    while (next([&] { return ::getpwent_r(&pw, buf.data(), buf.size(), &found); })) take(pw);
    ::endpwent();
    return out;
}

}  // namespace

Person::Person(unsigned uid, fs::path home, const std::vector<std::string>& homes)
    : uid_(uid), home_(home.empty() ? fs::path() : normal(home)) {
    const std::vector<fs::path> own =
        home_.empty() ? std::vector<fs::path>{} : folder_forms(home_).value_or(std::vector<fs::path>{home_});
    for (const auto& h : homes) {
        if (h.empty() || h[0] != '/') continue;
        // A home this account may not search is taken as written.
        const std::vector<fs::path> forms = folder_forms(h).value_or(std::vector<fs::path>{normal(h)});
        // "/" is the home of accounts that have none of their own.
        if (std::any_of(forms.begin(), forms.end(), [](const fs::path& f) { return !f.has_relative_path(); })) continue;
        if (std::any_of(forms.begin(), forms.end(),
                        [&](const fs::path& f) { return std::find(own.begin(), own.end(), f) != own.end(); }))
            continue;
        for (const auto& f : forms) add_form(homes_, f);
    }
}

Person Person::current(const AccountSources& sources) {
    const uid_t uid = ::geteuid();
    Accounts accounts = read_accounts(sources.passwd, uid);
    return Person(uid, std::move(accounts.home), accounts.homes);
}

std::vector<fs::path> Person::others(const std::vector<fs::path>& home) const {
    std::vector<fs::path> out;
    for (const auto& h : homes_)
        if (std::none_of(home.begin(), home.end(), [&](const fs::path& f) { return within(f, h); })) out.push_back(h);
    return out;
}

bool Person::owns(const fs::path& folder, const fs::path& home) const {
    if (folder.empty() || !folder.is_absolute()) return false;
    // A folder whose way can't be followed can't be told to be anyone's.
    const auto resolved = folder_forms(folder);
    if (!resolved) return false;
    const std::vector<fs::path>& forms = *resolved;
    const fs::path& real = forms.back();
    const std::vector<fs::path> home_forms = forms_of_home(home);
    for (const auto& h : home_forms)
        for (const auto& f : forms)
            if (within(h, f)) return false;  // the home itself, or a folder above it
    // A stick or a disk of the person's own is theirs to keep things on, never a place to clean.
    const auto mount = home_mount(home_forms);
    for (const auto& f : forms)
        if (!on_mount(f, mount)) return false;
    for (const auto& h : home_forms)
        if (within(real, h)) return true;
    // Root owns nearly every folder of the system: ownership tells nothing of what is root's own.
    if (uid_ == 0) return false;
    if (owner_of(real) != uid_) return false;
    if (mount_place(real) && holds_other_mount(real)) return false;
    for (const auto& f : forms)
        for (const auto& h : others(home_forms))
            if (within(h, f) || within(f, h)) return false;
    return true;
}

Beyond Person::beyond(const fs::path& path, const fs::path& home) const {
    const std::vector<fs::path> forms = item_forms(path);
    const std::vector<fs::path> home_forms = forms_of_home(home);
    for (const auto& f : forms)
        for (const auto& h : others(home_forms))
            if (within(f, h) || within(h, f)) return Beyond::Account;
    const auto mount = home_mount(home_forms);
    for (const auto& f : forms)
        if (!on_mount(f, mount)) return Beyond::Volume;
    return Beyond::None;
}

}  // namespace zelvar::platform::os
