#include "polkit.hpp"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>

#include "regular_file.hpp"

#ifndef ZV_POLKIT_ACTIONS_DIR
#define ZV_POLKIT_ACTIONS_DIR "/usr/share/polkit-1/actions"
#endif

namespace zelvar::platform::polkit {

namespace {

std::string real_path(const std::string& p) {
    char buf[PATH_MAX];
    return ::realpath(p.c_str(), buf) ? std::string(buf) : std::string();
}

std::string xml_unescaped(std::string_view s) {
    static constexpr std::pair<std::string_view, char> kEntities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        bool done = false;
        for (const auto& [entity, c] : kEntities)
            if (s.substr(i).starts_with(entity)) {
                out += c;
                i += entity.size();
                done = true;
                break;
            }
        if (!done) out += s[i++];
    }
    return out;
}

}  // namespace

std::string actions_file() { return std::string(ZV_POLKIT_ACTIONS_DIR) + "/com.kestrune.halvora.policy"; }

std::optional<std::string> action_program(const std::string& policy, std::string_view action,
                                          const std::string& program, bool owned_by_root) {
    const FileRead f = read_regular_file(policy, 256u << 10);
    if (!f.ok()) return std::nullopt;
    const std::string_view text = f.bytes;
    const std::size_t at = text.find("<action id=\"" + std::string(action) + "\"");
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view body = text.substr(at, text.find("</action>", at) - at);
    constexpr std::string_view key = "<annotate key=\"org.freedesktop.policykit.exec.path\">";
    const std::size_t k = body.find(key);
    if (k == std::string_view::npos) return std::nullopt;
    const std::size_t from = k + key.size();
    const std::size_t to = body.find("</annotate>", from);
    if (to == std::string_view::npos) return std::nullopt;
    std::string named = xml_unescaped(body.substr(from, to - from));
    const std::string real = real_path(program);
    if (real.empty() || real_path(named) != real) return std::nullopt;
    struct stat st {};
    if (owned_by_root && (::stat(real.c_str(), &st) != 0 || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0))
        return std::nullopt;
    return named;
}

}  // namespace zelvar::platform::polkit
