#pragma once

// The public interface of Vexalon for host programs. Both libVexalon.so and vxlroute.so
// export the route registration functions with C linkage.

#if defined(__GNUC__)
#define VEXALON_API __attribute__((visibility("default")))
#else
#define VEXALON_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Registers the folder of the program to accelerate. Always returns true; a failure to
// write the registration is only logged.
VEXALON_API bool CreateRoute(const char* gamePath);
// Withdraws the registration (the registered proxy stays). Always returns true.
VEXALON_API bool ReleaseRoute(void);

#ifdef __cplusplus
}
#endif
