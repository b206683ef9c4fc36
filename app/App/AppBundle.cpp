#include "App/AppBundle.hpp"

namespace halvora::AppBundle {

namespace {
std::optional<std::optional<Bundle>>& replacement() {
    static std::optional<std::optional<Bundle>> bundle;
    return bundle;
}
}  // namespace

const std::optional<Bundle>& current() { return replacement() ? *replacement() : Bundle::main(); }

void replaceForTesting(std::optional<std::optional<Bundle>> bundle) { replacement() = std::move(bundle); }

bool hasIdentifier() {
    const auto& bundle = current();
    return bundle && bundle->text(QStringLiteral("CFBundleIdentifier")).value_or(QString()) != QString();
}

bool isApplication() { return hasIdentifier() && current()->path.endsWith(QStringLiteral(".app")); }

}  // namespace halvora::AppBundle
