/*
 * Maps training mode names to factories. The list is built once, on first use; MakeMode searches
 * it in order and returns null for a name not listed, and ModeNames gives the names in the same
 * order.
 */
#include "modes.h"

#include <functional>
#include <utility>

#include "mrc_mode.h"

namespace tethra::lsftrain {
namespace {

using Factory = std::function<std::unique_ptr<TrainingMode>()>;

const std::vector<std::pair<std::string, Factory>>& Registry() {
    static const std::vector<std::pair<std::string, Factory>> modes = {
        {"mrc", [] { return std::make_unique<MrcLsfMode>(); }},
    };
    return modes;
}

}  // namespace

std::unique_ptr<TrainingMode> MakeMode(const std::string& name) {
    for (const auto& [modeName, make] : Registry())
        if (modeName == name) return make();
    return nullptr;
}

std::vector<std::string> ModeNames() {
    std::vector<std::string> names;
    for (const auto& entry : Registry()) names.push_back(entry.first);
    return names;
}

}  // namespace tethra::lsftrain
