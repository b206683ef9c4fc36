#include "backend.hpp"

#include "text.hpp"

namespace zelvar::backend {

Watch& Watch::operator=(Watch&& o) noexcept {
    if (this != &o) {
        release();
        stop_ = std::exchange(o.stop_, nullptr);
    }
    return *this;
}

void Watch::release() {
    auto stop = std::exchange(stop_, nullptr);
    if (stop) stop();
}

Result<model::Drive> Backend::drive(std::string_view query) {
    ZV_TRY_ASSIGN(auto list, drives());
    ZV_TRY_ASSIGN(const model::Drive* found, resolve(list, query));
    return *found;
}

namespace {

// Trailing "/" removed; nothing left means the root.
std::string_view without_trailing_slashes(std::string_view p) {
    while (!p.empty() && p.back() == '/') p.remove_suffix(1);
    return p.empty() ? std::string_view("/") : p;
}

}  // namespace

Result<const model::Drive*> resolve(const std::vector<model::Drive>& drives, std::string_view query) {
    const std::string_view q = trim(query);
    std::string_view name = q;
    if (name.size() >= 5 && name.starts_with("/dev/")) name.remove_prefix(5);
    if (name.size() > 4 && name.starts_with("rdisk")) name.remove_prefix(1);

    for (const auto& d : drives)
        if (d.id == name || d.key == q) return &d;
    for (const auto& d : drives)
        for (const auto& v : d.volumes)
            if (v.bsd_name == name) return &d;
    const std::string_view path = without_trailing_slashes(q);
    for (const auto& d : drives)
        for (const auto& v : d.volumes)
            if (v.mount_point && without_trailing_slashes(*v.mount_point) == path) return &d;

    return fail(error::Error::not_found("There's no drive called \u201c" + std::string(query) +
                                        "\u201d. `zv list` shows the drives."));
}

}  // namespace zelvar::backend
