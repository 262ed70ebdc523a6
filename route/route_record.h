#pragma once

#include <cstdint>
#include <string>

// What the registration file holds, as one process sees it. Hooks consult it at every
// connect, so it is kept in memory and read again only when the file has changed.
namespace vx {

struct RouteRecord {
    std::string gamePath;    // the accelerated folder; empty when nothing is registered
    std::string launchMark;  // the current registration's mark; may be empty
    std::string proxy;       // the stored proxy value; empty when no proxy is registered
    int32_t lastTick = 0;    // the tick of the last routed start
};

// The registration as the file holds it now. The file is looked at (one stat) on every call;
// its contents are read again only when it is another file, or was changed, since the last
// read. Safe from any thread, in a forked child and in a signal handler: a caller that finds
// the copy in memory busy reads the file itself.
RouteRecord CurrentRouteRecord();

}  // namespace vx
