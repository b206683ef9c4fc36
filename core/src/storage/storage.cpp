// SPDX-License-Identifier: GPL-3.0-or-later
// The safety's titles and the analyser's options; the records' JSON is zelvar_records'.
#include "storage/storage.hpp"

#include "support/json_record.hpp"

namespace zelvar::storage {

// The switch has no default, so a compiler can warn when a new Safety value lacks a title; the
// empty string is for values outside the enum.
std::string_view safety_title(Safety s) {
    switch (s) {
        case Safety::Safe:
            return "Safe to delete";
        case Safety::Rebuilds:
            return "Safe, rebuilds itself";
        case Safety::Review:
            return "Review first";
        case Safety::System:
            return "Don\u2019t delete";
    }
    return "";
}

namespace {

// Ties each JSON key to its member. The key can differ from the member's name: "full_disk_access"
// fills reads_every_folder.
constexpr json::Record kStorageOptions{
    "struct StorageOptions",
    json::field<&StorageOptions::home>("home"),
    json::field<&StorageOptions::fixture>("fixture"),
    json::field<&StorageOptions::probes>("probes"),
    json::field<&StorageOptions::system>("system"),
    json::field<&StorageOptions::reads_every_folder>("full_disk_access"),
    json::field<&StorageOptions::threads>("threads", [](json::Parser& p) { return p.read_u64("usize"); }),
};

}  // namespace

// ---------------------------------------------------------------- options

Result<StorageOptions> read_options(std::string_view text) {
    StorageOptions o;
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    // Blank or empty text means default options, not a parse error.
    if (first == std::string_view::npos) return o;
    json::Parser p(text);
    auto read = read_record<false>(p, kStorageOptions, o);
    // finish() runs only after a good read, and a failure of either step ends in the same
    // invalid_argument error.
    if (read) read = p.finish();
    if (!read) return fail(error::Error::invalid_argument("The options aren't valid: " + read.error().message()));
    return o;
}

}  // namespace zelvar::storage
