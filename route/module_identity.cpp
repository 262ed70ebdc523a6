#include "route/module_identity.h"

#include <mutex>

#include "platform/core/paths.h"
#include "route/text_utils.h"

namespace vx {

namespace {
std::mutex g_overrideLock;
std::string g_overrideFile;

// Any function of this module serves as its code address.
void AnchorInThisModule() {}
}  // namespace

std::string ModuleFile() {
    {
        std::lock_guard<std::mutex> guard(g_overrideLock);
        if (!g_overrideFile.empty())
            return g_overrideFile;
    }
    return paths::ModuleFileOf(reinterpret_cast<const void*>(&AnchorInThisModule));
}

std::string ModuleFolder() {
    return ExtractFilePath(ModuleFile());
}

void SetModuleFileForTesting(const std::string& path) {
    std::lock_guard<std::mutex> guard(g_overrideLock);
    g_overrideFile = path;
}

}  // namespace vx
