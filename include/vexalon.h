#pragma once

// The public interface of Vexalon for host programs.
//
// A host loads libVexalon.so (dlopen), takes CreateVexalonObject and gets the program's
// object, passing a callback object of its own through which it hears about the
// connection's state and about voice servers. Both libVexalon.so and vxlroute.so also
// export the route registration functions.
//
// The two interfaces are C++ abstract classes whose virtual functions lie in the table in
// the order declared here (slot 0 first); slots 0-2 are the reference-counting trio. Every
// call uses the platform's usual C++ calling convention (x86-64 System V, the object as the
// hidden first argument), in place of the "stdcall" of the original platform. Booleans are
// one byte; texts are zero-terminated UTF-8 strings. All calls belong on the thread that
// runs the program's windows (the Qt GUI thread).

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define VEXALON_API __attribute__((visibility("default")))
#else
#define VEXALON_API
#endif

#ifdef __cplusplus

namespace vexalon {

struct Guid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};

inline bool operator==(const Guid& a, const Guid& b) {
    if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3)
        return false;
    for (int i = 0; i < 8; ++i)
        if (a.data4[i] != b.data4[i])
            return false;
    return true;
}

// The reference-counting base's own identifier, {00000000-0000-0000-C000-000000000046}.
inline constexpr Guid kIdUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// The program's interface, {C8F24B19-6E3D-47A2-B5C1-9D0E7A3F6B28}.
inline constexpr Guid kIdVexalon = {
    0xC8F24B19, 0x6E3D, 0x47A2, {0xB5, 0xC1, 0x9D, 0x0E, 0x7A, 0x3F, 0x6B, 0x28}};

// QueryInterface's answers.
inline constexpr int32_t kOk = 0;
inline constexpr int32_t kNoInterface = static_cast<int32_t>(0x80004002u);

// Connection states as StateChanged reports them.
inline constexpr uint8_t kDisconnected = 0;
inline constexpr uint8_t kConnected = 1;
inline constexpr uint8_t kConnecting = 2;
inline constexpr uint8_t kDisconnecting = 3;

// Destination kinds: game destinations and test addresses, voice servers.
inline constexpr uint8_t kKindGame = 0;
inline constexpr uint8_t kKindVoice = 1;

// What GetTrafficInfo fills: 56 bytes.
struct TrafficInfo {
    uint8_t connected;    // 1 while connected
    uint8_t reserved[7];  // zero while disconnected; left as they are while connected
    uint64_t bytesReceived;
    uint64_t bytesSent;
    char nodeName[32];  // the ticked (or remembered) node, at most 31 bytes and a zero
};
static_assert(sizeof(TrafficInfo) == 56, "the record is 56 bytes");
static_assert(offsetof(TrafficInfo, bytesReceived) == 8, "received bytes at offset 8");
static_assert(offsetof(TrafficInfo, bytesSent) == 16, "sent bytes at offset 16");
static_assert(offsetof(TrafficInfo, nodeName) == 24, "node name at offset 24");

// The host's callback object.
class IVexalonHost {
public:
    virtual int32_t QueryInterface(const Guid& id, void** object) = 0;  // slot 0
    virtual uint32_t AddRef() = 0;                                      // slot 1
    virtual uint32_t Release() = 0;                                     // slot 2
    // The host's window (an X11 window id on X11, 0 for none), which becomes the owner of
    // the program's windows.
    virtual uint32_t GetHandle() = 0;  // slot 3
    // The connection state changed (one of kDisconnected...kDisconnecting); the node's name.
    virtual void StateChanged(uint8_t state, const char* nodeName) = 0;  // slot 4
    // A voice server was registered (started 1) or removed (started 0) on the voice page;
    // `addresses` is the list as handed over (";"-separated).
    virtual void ServerChanged(const char* name, const char* addresses, uint8_t kind,
                               int32_t started) = 0;  // slot 5
    // The voice page is about to register the channel's servers.
    virtual void VoiceRequest() = 0;  // slot 6

protected:
    ~IVexalonHost() = default;
};

// The program's object.
class IVexalon {
public:
    virtual int32_t QueryInterface(const Guid& id, void** object) = 0;  // slot 0
    virtual uint32_t AddRef() = 0;                                      // slot 1
    virtual uint32_t Release() = 0;                                     // slot 2
    // Replaces (and releases) the host's callback object; nullptr for none.
    virtual void SetHost(IVexalonHost* host) = 0;  // slot 3
    // Traffic of the connection (the VPN interface, or the node's proxy in the forwarding
    // mode) and the node's name; all zero without a main window.
    virtual void GetTrafficInfo(TrafficInfo& info) = 0;  // slot 4
    // Signs in; silently with `showDialog` false (the window shows only when that fails).
    // Empty texts keep what the sign-in window remembered. True at once once signed in.
    virtual bool SignIn(const char* userName, const char* password, bool showDialog) = 0;  // 5
    // Shows the main window; with `toggle`, hides a visible one. Nothing before sign-in.
    virtual void ShowMain(uint32_t unused, bool toggle) = 0;  // slot 6
    virtual void CloseMain() = 0;                             // slot 7
    // The main window on its game page.
    virtual void ShowGame(uint32_t unused, bool toggle) = 0;  // slot 8
    virtual void Reserved9() = 0;                             // slot 9: no effect
    // The main window on its voice page, with the channel's name and its servers' addresses
    // (";"-separated).
    virtual void ShowVoice(uint32_t unused, bool toggle, const char* voiceName,
                           const char* addresses) = 0;  // slot 10
    virtual void Reserved11() = 0;                      // slot 11: no effect
    virtual bool IsMainVisible() = 0;                   // slot 12
    // Registers destinations of a kind under a name (false while disconnected).
    virtual bool AddDest(uint8_t kind, const char* name, const char* addresses) = 0;  // 13
    // Removes the name's destinations; with `disconnectWhenEmpty`, disconnects when none
    // is left.
    virtual bool DelDest(const char* name, uint32_t unused, bool disconnectWhenEmpty) = 0;  // 14
    virtual bool DelAllDests() = 0;                                // slot 15
    virtual void Reserved16(uint32_t first, uint32_t second) = 0;  // slot 16: no effect
    // Signs in with the window, then runs the program's main window until it ends.
    virtual void Run() = 0;  // slot 17

protected:
    ~IVexalon() = default;
};

}  // namespace vexalon

extern "C" {
#endif

#ifdef __cplusplus
// Creates the program's object (the main window with it, when none exists yet) and gives
// it the host's callback object (may be nullptr). The caller owns one reference.
VEXALON_API void CreateVexalonObject(vexalon::IVexalon** object, vexalon::IVexalonHost* host);
typedef void (*CreateVexalonObjectProc)(vexalon::IVexalon** object, vexalon::IVexalonHost* host);
#endif

// Registers the folder of the program to accelerate. Always returns true; a failure to
// write the registration is only logged.
VEXALON_API bool CreateRoute(const char* gamePath);
// Withdraws the registration (the registered proxy stays). Always returns true.
VEXALON_API bool ReleaseRoute(void);

#ifdef __cplusplus
}
#endif
