// SPDX-License-Identifier: GPL-3.0-or-later
#include "Model/FileSteps.hpp"

namespace halvora::FileSteps {

Outcome makeAll(const std::vector<Change>& changes) {
    Outcome out;
    for (std::size_t i = 0; i < changes.size(); ++i) {
        Refused why = changes[i].make();
        if (!why) continue;
        out.refused = i;
        out.why = std::move(*why);
        for (std::size_t made = i; made-- > 0;) {
            // A change that can't be put back is never followed by another.
            if (!changes[made].putBack) continue;
            if (Refused kept = changes[made].putBack()) out.notPutBack.emplace_back(made, std::move(*kept));
        }
        break;
    }
    return out;
}

}  // namespace halvora::FileSteps
