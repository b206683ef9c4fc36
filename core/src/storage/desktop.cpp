// SPDX-License-Identifier: GPL-3.0-or-later
// The built-in Linux desktop's report: the home folder "/home/alex" of a
// Debian desktop lived in for a while, with caches of browsers and tools,
// Steam and Flatpak apps, downloaded packages (its own and APT's) and a Trash. Like the demo's, it
// gives little more than each category's id, paths and items; the analyser
// completes it from the catalog, in the words of a Linux computer.
#include "storage/storage.hpp"

namespace zelvar::storage {

namespace {

// Keeps one whole sample report as JSON text in a compile-time constant, which a single accessor
// hands out. The text is parsed only when a caller reads it, so a missing comma or a misspelt key
// passes the compiler. Its keys match the member names of StorageReport, Category and Item.
// Category folders overlap, but each item is listed once: go-build lies under /home/alex/.cache,
// which user_caches names, yet it appears only in package_caches. Keep that when adding items, or
// the same bytes stand in two categories. Sizes are in bytes, so 2147483648 is 2 GiB.
constexpr std::string_view kDesktop = R"desktop({
 "volume": "/",
 "volume_name": "Debian GNU/Linux 12 (bookworm)",
 "container_total": 107374182400,
 "container_free": 68719476736,
 "full_disk_access": true,
 "categories": [
  {
   "id": "user_caches",
   "paths": ["/home/alex/.cache"],
   "items": [
    {"title": "mozilla", "path": "/home/alex/.cache/mozilla",
     "size": 1932735283, "size_known": true, "files": 18240, "date": 1765790000},
    {"title": "google-chrome", "path": "/home/alex/.cache/google-chrome",
     "size": 1288490188, "size_known": true, "files": 9310, "date": 1765780000},
    {"title": "JetBrains", "path": "/home/alex/.cache/JetBrains",
     "size": 2147483648, "size_known": true, "files": 40112, "date": 1765500000},
    {"title": "thumbnails", "path": "/home/alex/.cache/thumbnails",
     "size": 325058560, "size_known": true, "files": 11820, "date": 1765760000},
    {"title": "spotify", "path": "/home/alex/.cache/spotify",
     "size": 734003200, "size_known": true, "files": 2210, "date": 1765700000},
    {"title": "fontconfig", "path": "/home/alex/.cache/fontconfig",
     "size": 4194304, "size_known": true, "files": 40, "date": 1764000000}
   ]
  },
  {
   "id": "package_caches",
   "paths": ["/home/alex/.cache/pip", "/home/alex/.cache/go-build", "/home/alex/.cache/yarn"],
   "items": [
    {"title": "Go build cache", "path": "/home/alex/.cache/go-build",
     "size": 1181116006, "size_known": true, "files": 8120, "date": 1765600000},
    {"title": "pip", "path": "/home/alex/.cache/pip",
     "size": 859832320, "size_known": true, "files": 3120, "date": 1765400000},
    {"title": "Yarn", "path": "/home/alex/.cache/yarn",
     "size": 450887680, "size_known": true, "files": 21004, "date": 1764900000}
   ]
  },
  {
   "id": "app_data",
   "paths": ["/home/alex/.local/share", "/home/alex/.var/app"],
   "items": [
    {"title": "Steam", "path": "/home/alex/.local/share/Steam",
     "size": 40802189312, "size_known": true, "files": 61233, "date": 1765650000},
    {"title": "flatpak", "path": "/home/alex/.local/share/flatpak",
     "size": 4509715660, "size_known": true, "files": 38120, "date": 1765300000},
    {"title": "Spotify", "path": "/home/alex/.var/app/com.spotify.Client", "detail": "com.spotify.Client",
     "size": 1503238553, "size_known": true, "files": 4120, "date": 1765790000},
    {"title": "Firefox", "path": "/home/alex/.var/app/org.mozilla.firefox", "detail": "org.mozilla.firefox",
     "size": 681574400, "size_known": true, "files": 2260, "date": 1765795000},
    {"title": "baloo", "path": "/home/alex/.local/share/baloo",
     "size": 268435456, "size_known": true, "files": 12, "date": 1765796000},
    {"title": "gvfs-metadata", "path": "/home/alex/.local/share/gvfs-metadata",
     "size": 1048576, "size_known": true, "files": 24, "date": 1765797000},
    {"title": "recently-used.xbel", "path": "/home/alex/.local/share/recently-used.xbel",
     "size": 126976, "size_known": true, "files": 1, "date": 1765798000},
    {"title": "keyrings", "path": "/home/alex/.local/share/keyrings",
     "size": 40960, "size_known": true, "files": 3, "date": 1763000000}
   ]
  },
  {
   "id": "logs",
   "paths": ["/home/alex/.xsession-errors", "/home/alex/.local/state"],
   "items": [
    {"title": ".xsession-errors", "path": "/home/alex/.xsession-errors",
     "size": 12582912, "size_known": true, "files": 1, "date": 1765798000},
    {"title": "pipx/log", "path": "/home/alex/.local/state/pipx/log",
     "size": 2097152, "size_known": true, "files": 18, "date": 1765000000}
   ]
  },
  {
   "id": "installers",
   "paths": ["/home/alex/Downloads", "/var/cache/apt/archives"],
   "items": [
    {"title": "debian-12.8.0-amd64-netinst.iso", "path": "/home/alex/Downloads/debian-12.8.0-amd64-netinst.iso",
     "size": 660602880, "size_known": true, "files": 1, "date": 1763400000},
    {"title": "Obsidian-1.7.7.AppImage", "path": "/home/alex/Downloads/Obsidian-1.7.7.AppImage",
     "size": 125829120, "size_known": true, "files": 1, "date": 1764600000},
    {"title": "code_1.95.3-1731513102_amd64.deb", "path": "/home/alex/Downloads/code_1.95.3-1731513102_amd64.deb",
     "size": 104857600, "size_known": true, "files": 1, "date": 1764200000},
    {"title": "steam_latest.deb", "path": "/home/alex/Downloads/steam_latest.deb",
     "size": 4194304, "size_known": true, "files": 1, "date": 1761000000},
    {"title": "linux-image-6.1.0-28-amd64_6.1.119-1_amd64.deb",
     "path": "/var/cache/apt/archives/linux-image-6.1.0-28-amd64_6.1.119-1_amd64.deb",
     "size": 71303168, "size_known": true, "files": 1, "date": 1764900000},
    {"title": "libreoffice-core_4:7.4.7-1+deb12u5_amd64.deb",
     "path": "/var/cache/apt/archives/libreoffice-core_4%3a7.4.7-1+deb12u5_amd64.deb",
     "size": 40894464, "size_known": true, "files": 1, "date": 1764900000},
    {"title": "firefox-esr_128.5.1esr-1~deb12u1_amd64.deb",
     "path": "/var/cache/apt/archives/firefox-esr_128.5.1esr-1~deb12u1_amd64.deb",
     "size": 73400320, "size_known": true, "files": 1, "date": 1764900000}
   ]
  },
  {
   "id": "trash",
   "paths": ["/home/alex/.local/share/Trash/files"],
   "items": [
    {"title": "holiday-photos-2023", "path": "/home/alex/.local/share/Trash/files/holiday-photos-2023",
     "size": 2576980377, "size_known": true, "files": 412, "date": 1765100000},
    {"title": "report-draft.odt", "path": "/home/alex/.local/share/Trash/files/report-draft.odt",
     "size": 1258291, "size_known": true, "files": 1, "date": 1765200000}
   ]
  },
  {
   "id": "developer_tools",
   "paths": ["/home/alex/.rustup/toolchains", "/home/alex/.nvm/versions"],
   "items": [
    {"title": "Rust toolchains", "path": "/home/alex/.rustup/toolchains",
     "size": 1717986918, "size_known": true, "files": 24012, "date": 1764800000},
    {"title": "Node.js versions (nvm)", "path": "/home/alex/.nvm/versions",
     "size": 398458880, "size_known": true, "files": 31020, "date": 1764000000}
   ]
  },
  {
   "id": "containers",
   "paths": ["/home/alex/.local/share/containers"],
   "items": [
    {"title": "Podman containers and images", "path": "/home/alex/.local/share/containers",
     "size": 6764573491, "size_known": true, "files": 88120, "date": 1765500000}
   ]
  },
  {
   "id": "swap_sleep",
   "paths": [],
   "items": [
    {"id": "swap", "title": "Swap", "detail": "Space kept for memory",
     "size": 2147483648, "size_known": true}
   ]
  },
  {
   "id": "other",
   "paths": ["/home/alex/.local", "/home/alex/.config"],
   "items": [
    {"title": "Code", "path": "/home/alex/.config/Code",
     "size": 629145600, "size_known": true, "files": 3120, "date": 1765790000},
    {"title": "discord", "path": "/home/alex/.config/discord",
     "size": 251658240, "size_known": true, "files": 410, "date": 1765700000},
    {"title": "lib", "path": "/home/alex/.local/lib",
     "size": 94371840, "size_known": true, "files": 2210, "date": 1762000000}
   ]
  }
 ]
})desktop";

}  // namespace

// The view points into a string literal, which lives as long as the program, so callers may keep
// it without copying. The raw literal ends only at its closing parenthesis followed by the word
// desktop and a quote, so quotes and parentheses inside, as in "Debian GNU/Linux 12 (bookworm)",
// need no escapes. An APT archive's file name writes the colon of a version as %3a, so the
// libreoffice-core item has 4: in its title but 4%3a in its path. Swap has no file here: its item
// carries an id instead of a path, and its category's paths are empty.
std::string_view desktop_report_text() { return kDesktop; }

}  // namespace zelvar::storage
