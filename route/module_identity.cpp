#include "route/module_identity.h"

#include <atomic>

#include "platform/core/paths.h"
#include "route/text_utils.h"

namespace vx {

namespace {
// Read by hooks, also in a child forked while another thread set it: no lock guards it. The
// texts set are kept for good; only tests set one.
std::atomic<const std::string*> g_overrideFile{nullptr};

// Any function of this module serves as its code address.
void AnchorInThisModule() {}
}  // namespace

std::string ModuleFile() {
    if (const std::string* file = g_overrideFile.load(); file != nullptr && !file->empty())
        return *file;
    return paths::ModuleFileOf(reinterpret_cast<const void*>(&AnchorInThisModule));
}

std::string ModuleFolder() {
    return ExtractFilePath(ModuleFile());
}

void SetModuleFileForTesting(const std::string& path) {
    g_overrideFile.store(new std::string(path));
}

}  // namespace vx
