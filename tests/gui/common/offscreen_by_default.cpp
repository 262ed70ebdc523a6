// Form tests need no display: when nobody chose a platform (a test program run by hand
// rather than through ctest), the offscreen one is used instead of failing to reach an X
// server. A platform set in the environment still wins.
#include <cstdlib>

namespace {

[[maybe_unused]] const bool kPlatformChosen = setenv("QT_QPA_PLATFORM", "offscreen", 0) == 0;

}  // namespace
