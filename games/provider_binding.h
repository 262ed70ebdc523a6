#pragma once

#include <string>

// The route registration's entry points, taken from the provider library beside the
// program, as every other process that routes a game sees the same registration.
namespace vx::games {

inline constexpr const char* kProviderLibrary = "vxlroute.so";

class ProviderBinding {
public:
    using CreateRouteProc = bool (*)(const char* gamePath);
    using ReleaseRouteProc = bool (*)(void);

    // Loads `folder` + kProviderLibrary (the folder ends in '/'). The library stays loaded
    // for the life of the process: routed code of it may still run on other threads.
    static ProviderBinding Bind(const std::string& folder);

    // Both entry points were found; when either is missing neither is used.
    bool bound() const { return create_ != nullptr && release_ != nullptr; }
    // Why binding failed (the loader's text); empty when bound.
    const std::string& error() const { return error_; }

    // False when unbound or the registration failed.
    bool CreateRoute(const std::string& gameFolder) const;
    bool ReleaseRoute() const;

private:
    CreateRouteProc create_ = nullptr;
    ReleaseRouteProc release_ = nullptr;
    std::string error_;
};

}  // namespace vx::games
