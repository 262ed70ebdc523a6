#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/ras/ras.h"

// The dial record of a connection: one small ini file per handle in the record folder,
// written by the process that dialled and read by every process that asks about it.
namespace vx::ras {

struct DialRecord {
    ConnHandle handle = 0;
    std::string entry;
    std::string phonebook;
    std::string device;
    std::string program;  // the client's executable, as the kernel reports it
    std::string socket;
    std::string log;
    uint32_t pid = 0;
    uint64_t startTime = 0;
    uint32_t ownerPid = 0;  // the process whose thread follows the dial
    uint64_t ownerStartTime = 0;
    uint32_t state = 0;
    ErrorCode error = 0;
    std::string localAddress;
    std::string serverAddress;
};

std::string RecordFile(ConnHandle handle);
std::string HandleText(ConnHandle handle);  // eight hex digits

// Claims a fresh handle (2 or more) by creating its record file; 0 when none could be had.
ConnHandle ReserveHandle();
bool WriteRecord(const DialRecord& record);
// A record that names no process yet (being set up) or cannot be read gives nullopt.
std::optional<DialRecord> ReadRecord(ConnHandle handle);
std::vector<ConnHandle> ListHandles();
// Removes the record and the files it names.
void RemoveRecord(const DialRecord& record);
void RemoveRecordFile(ConnHandle handle);

// Whether the record's process is still the client it started: same id, same start time,
// same executable. A reused process id fails this check.
bool IsGenuine(const DialRecord& record);

// Whether the process that dialled still runs. A dial not yet connected has nobody to
// answer its client once that process is gone.
bool OwnerAlive(const DialRecord& record);

}  // namespace vx::ras
