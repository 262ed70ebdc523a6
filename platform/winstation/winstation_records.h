#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/winstation/winstation.h"

// The station's folder in the runtime folder: per window "<handle>.win", the record
// (class, title, owner), and "<handle>.sock", the endpoint the owner thread listens on.
namespace vx::win::detail {

struct WindowRecord {
    std::string className;
    std::string title;
    uint32_t processId = 0;
    uint64_t processStart = 0;  // with the id, names the owner even after the id is reused
    uint32_t threadId = 0;
    bool visible = false;
};

// One "key=value" line per field; backslash, line feed and carriage return in texts are
// escaped, so any bytes survive.
std::string EncodeRecord(const WindowRecord& record);
// nullopt when a field is missing or a number does not parse.
std::optional<WindowRecord> DecodeRecord(std::string_view text);

// The station folder, created on first use with the sticky, world-writable mode of /tmp so
// that every user's programs can create windows and none can remove another's.
std::string StationFolder();
std::string RecordPath(Handle window);
std::string EndpointPath(Handle window);

// A handle no window has at the moment, from the user's counter (never 0). The caller claims
// it by binding the window's endpoint; when another process was first, it asks again.
Handle AllocateHandle();

bool WriteRecord(Handle window, const WindowRecord& record);
// The record and the uid owning its file; nullopt when absent or damaged.
std::optional<WindowRecord> ReadRecord(Handle window, uint32_t* fileOwner = nullptr);
// True while the process that created the record runs.
bool RecordOwnerAlive(const WindowRecord& record);
void RemoveRecord(Handle window);
// Handles of every record file, ascending.
std::vector<Handle> ListRecordHandles();

}  // namespace vx::win::detail
