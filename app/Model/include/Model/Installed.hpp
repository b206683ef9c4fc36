// SPDX-License-Identifier: GPL-3.0-or-later
// The one object of a kind that the composition root made and installed, for the code that still
// finds it rather than being handed it. Asking for it before one is installed stops the process
// with the kind's name, in every build: an object made on the spot would be a second, silent one
// beside the application's, with state no window shows.
#pragma once

#include <utility>

namespace halvora {

[[noreturn]] void notInstalled(const char* kind);

template <typename T>
class Installed {
public:
    explicit constexpr Installed(const char* kind) : kind_(kind) {}

    T& get() const {
        if (!object_) notInstalled(kind_);
        return *object_;
    }
    // Puts `object` in place (its owner keeps it; none leaves the place empty) and gives back the
    // one it replaces.
    T* set(T* object) { return std::exchange(object_, object); }
    // Empties the place if `object` still holds it: for an installed object going away.
    void withdraw(const T* object) {
        if (object_ == object) object_ = nullptr;
    }

private:
    const char* kind_;
    T* object_ = nullptr;
};

}  // namespace halvora
