// Jumps out of signal handlers. A program that bounds a blocking call with an alarm whose
// handler jumps back (wget's time-outs, the classic alarm and siglongjmp around connect)
// leaves the call without returning from it; when the call was one of the layer's, the jump
// also leaves the provider code the call was running, and the thread's mark of running
// provider code must go with it. Left set, every later socket call of the thread would go
// straight to the C library: not reported, not tunnelled, not counted.
#include <cstdlib>

#include "platform/socketlayer/core/layer_core.h"
#include "platform/socketlayer/core/real_functions.h"
#include "platform/socketlayer/hooks/hook_export.h"

using namespace vx::socketlayer;

namespace {

[[noreturn]] void Jump(void (*jump)(__jmp_buf_tag*, int), __jmp_buf_tag* env, int value) {
    LeaveProviderCode();
    if (jump != nullptr)
        jump(env, value);
    // The C library's jumps do not return; one that is missing cannot be stood in for.
    std::abort();
}

}  // namespace

VX_HOOK [[noreturn]] void longjmp(__jmp_buf_tag* env, int value) {
    Jump(Real().longjmp, env, value);
}

VX_HOOK [[noreturn]] void _longjmp(__jmp_buf_tag* env, int value) {
    Jump(Real().bsd_longjmp, env, value);
}

VX_HOOK [[noreturn]] void siglongjmp(__jmp_buf_tag* env, int value) {
    Jump(Real().siglongjmp, env, value);
}

// What fortified programs call in place of the three above.
VX_HOOK [[noreturn]] void __longjmp_chk(__jmp_buf_tag* env, int value) {
    Jump(Real().longjmp_chk, env, value);
}
