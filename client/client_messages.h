#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The notifications of the login-server client, delivered as numbered messages to
// whichever receiver currently listens (the sign-in window, later the main window).
namespace vx::client {

inline constexpr uint32_t WM_LOGIN_REPLY = 2025;    // wParam Result, lParam FileList* or 0
inline constexpr uint32_t WM_FILE_BEGIN = 2027;     // lParam FileBeginRecord*
inline constexpr uint32_t WM_FILE_DATA = 2028;      // wParam bytes written
inline constexpr uint32_t WM_FILES_UPDATED = 2029;  // the last requested file is complete
inline constexpr uint32_t WM_SOCKET_ERROR = 2030;   // wParam SocketErrorKind, lParam code

// Receives posted messages. A pointer handed in lParam is a heap object that the receiver
// takes over (TakeFileList, TakeFileBegin); Post must not wait for the message's handling.
class MessageReceiver {
public:
    virtual ~MessageReceiver() = default;
    virtual void Post(uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;
};

// A file offered or requested: its name relative to the program's folder and the
// checksum of its content on disk.
struct FileEntry {
    std::string name;
    uint16_t checksum = 0;
    bool operator==(const FileEntry&) const = default;
};
using FileList = std::vector<FileEntry>;

struct FileBeginRecord {
    std::string name;
    int32_t size = 0;
};

enum SocketErrorKind : uintptr_t {
    eeGeneral = 0,
    eeSend = 1,
    eeReceive = 2,
    eeConnect = 3,
    eeDisconnect = 4,
    eeAccept = 5,
    eeLookup = 6,
};

// Take ownership of the payload of WM_LOGIN_REPLY and WM_FILE_BEGIN.
inline std::unique_ptr<FileList> TakeFileList(intptr_t lParam) {
    return std::unique_ptr<FileList>(reinterpret_cast<FileList*>(lParam));
}
inline std::unique_ptr<FileBeginRecord> TakeFileBegin(intptr_t lParam) {
    return std::unique_ptr<FileBeginRecord>(reinterpret_cast<FileBeginRecord*>(lParam));
}

}  // namespace vx::client
