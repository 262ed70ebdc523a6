/*
 * Loads the route provider library from a folder and looks up its two registration entry points.
 * When a step fails, the loader's text or a short message is recorded instead.
 */
#include "games/provider_binding.h"

#include <dlfcn.h>

namespace vx::games {

ProviderBinding ProviderBinding::Bind(const std::string& folder) {
    ProviderBinding binding;
    const std::string path = folder + kProviderLibrary;
    // Never unloaded: see the header.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = dlerror();
        // dlerror may return null, and the library's path then stands as the error.
        binding.error_ = why != nullptr ? why : path;
        return binding;
    }
    auto create = reinterpret_cast<CreateRouteProc>(dlsym(library, "CreateRoute"));
    auto release = reinterpret_cast<ReleaseRouteProc>(dlsym(library, "ReleaseRoute"));
    // Both entry points must resolve. Otherwise neither is stored, and the binding stays unbound.
    if (create == nullptr || release == nullptr) {
        binding.error_ = path + ": CreateRoute or ReleaseRoute missing";
        return binding;
    }
    binding.create_ = create;
    binding.release_ = release;
    return binding;
}

bool ProviderBinding::CreateRoute(const std::string& gameFolder) const {
    return bound() && create_(gameFolder.c_str());
}

bool ProviderBinding::ReleaseRoute() const {
    return bound() && release_();
}

}  // namespace vx::games
