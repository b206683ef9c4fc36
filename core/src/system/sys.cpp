// SPDX-License-Identifier: GPL-3.0-or-later
#include "sys.hpp"

#include "json.hpp"

namespace zelvar::system::sys {

namespace {
// One more than the raw bytes decode_name keeps: 127, as a C buffer of this size holds beside its
// closing NUL.
constexpr std::size_t kNameBuffer = 128;

// The order matters: the length cut comes first, so a NUL is looked for only in the first 127
// bytes, and the UTF-8 repair comes last, so a character split by the cut is repaired too. Without
// a NUL, find gives npos and the text stays whole.
std::string decode_name(const std::string& raw) {
    std::string_view v = raw;
    v = v.substr(0, std::min(v.size(), kNameBuffer - 1));
    v = v.substr(0, v.find('\0'));
    return json::sanitize_utf8(v);
}
}  // namespace

// Keeps the rule the other methods rely on: a nonzero handle_ means reg_ is set. A handle the
// registry doesn't know becomes 0. The check reads reg_, as `registry` has been moved from by
// then, so reg_ must stay declared before handle_.
IoObject::IoObject(std::shared_ptr<const Registry> registry, std::uint32_t handle)
    : reg_(std::move(registry)), handle_(reg_ && reg_->get(handle) ? handle : 0) {
    if (handle_ == 0) reg_.reset();
}

// The source is left with handle 0, so its destructor doesn't release the reference that moved
// here.
IoObject::IoObject(IoObject&& o) noexcept : reg_(std::move(o.reg_)), handle_(std::exchange(o.handle_, 0)) {}

IoObject& IoObject::operator=(IoObject&& o) noexcept {
    if (this != &o) {
        // The old reference goes back through the old registry, so this must come before reg_ is
        // replaced.
        if (handle_) reg_->release();
        reg_ = std::move(o.reg_);
        handle_ = std::exchange(o.handle_, 0);
    }
    return *this;
}

IoObject::~IoObject() {
    if (handle_) reg_->release();
}

const platform::RegEntry* IoObject::entry() const { return handle_ ? reg_->get(handle_) : nullptr; }

std::string IoObject::class_name() const {
    const auto* e = entry();
    return e ? decode_name(e->class_name) : std::string();
}

std::string IoObject::name() const {
    const auto* e = entry();
    return e ? decode_name(e->name) : std::string();
}

bool IoObject::conforms_to(std::string_view cls) const { return handle_ && reg_->conforms_to(handle_, cls); }

namespace {
// Retains before building the object, because IoObject's constructor takes over a reference and
// doesn't count one itself. An unknown handle returns before the retain, which keeps the count
// balanced.
IoObject take(const std::shared_ptr<const Registry>& reg, std::uint32_t h) {
    if (!reg || !reg->get(h)) return {};
    reg->retain();
    return IoObject(reg, h);
}
}  // namespace

std::vector<IoObject> IoObject::children() const {
    std::vector<IoObject> out;
    if (const auto* e = entry()) {
        out.reserve(e->children.size());
        // A child the registry can't resolve stays in the list as an empty object.
        for (auto c : e->children) out.push_back(take(reg_, c));
    }
    return out;
}

IoObject IoObject::parent() const {
    const auto* e = entry();
    return e ? take(reg_, e->parent) : IoObject();
}

std::uint64_t IoObject::entry_id() const {
    const auto* e = entry();
    return e ? e->entry_id : 0;
}

const platform::PropertyValue* IoObject::property(std::string_view name) const {
    const auto* e = entry();
    return e ? e->props.get(name) : nullptr;
}

// Points into the registry's own entry, so the pointer mustn't outlive the registry.
const platform::PropertyValue* IoObject::properties() const {
    const auto* e = entry();
    return e ? &e->props : nullptr;
}

const platform::SmartPath* IoObject::smart_path() const {
    const auto* e = entry();
    return e ? &e->smart : nullptr;
}

std::vector<IoObject> services_of_class(const std::shared_ptr<const Registry>& registry, std::string_view cls) {
    std::vector<IoObject> out;
    if (!registry) return out;
    for (auto h : registry->matching(cls)) out.push_back(take(registry, h));
    return out;
}

IoObject service_with_entry_id(const std::shared_ptr<const Registry>& registry, std::uint64_t id) {
    return registry ? take(registry, registry->find_entry_id(id)) : IoObject();
}

IoObject service_with_device_name(const std::shared_ptr<const Registry>& registry, std::string_view device_name) {
    return registry ? take(registry, registry->find_device_name(device_name)) : IoObject();
}

}  // namespace zelvar::system::sys
