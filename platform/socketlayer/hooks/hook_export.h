#pragma once

// The hooks are the only symbols the preloaded library shows its host.
#define VX_HOOK extern "C" __attribute__((visibility("default")))
