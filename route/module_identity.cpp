#include "route/module_identity.h"

#include <atomic>

#include "platform/core/paths.h"
#include "route/text_utils.h"

namespace vx {

namespace {
// Read by hooks, also in a child forked while another thread set it: no lock guards it.
// Every text set is kept for good, chained to the next, since a reader may still hold an
// earlier one; only tests set one.
struct Override {
    std::string file;
    const Override* earlier;
};
std::atomic<const Override*> g_override{nullptr};

// Any function of this module serves as its code address.
void AnchorInThisModule() {}
}  // namespace

std::string ModuleFile() {
    if (const Override* set = g_override.load(); set != nullptr && !set->file.empty())
        return set->file;
    return paths::ModuleFileOf(reinterpret_cast<const void*>(&AnchorInThisModule));
}

std::string ModuleFolder() {
    return ExtractFilePath(ModuleFile());
}

void SetModuleFileForTesting(const std::string& path) {
    const Override* earlier = g_override.load();
    auto* next = new Override{path, earlier};
    while (!g_override.compare_exchange_weak(earlier, next)) next->earlier = earlier;
}

}  // namespace vx
