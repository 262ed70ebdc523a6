#pragma once

#include <string>
#include <string_view>

#include "platform/core/result.h"

// The diagnostic log of a loaded module: one file per program and module in the module's
// own "Logs/" folder (in the user's XDG state folder when the program is installed), each
// line the date, the time, the level and the message.
namespace vx {

enum class LogLevel { Send = 0, Receive = 1, Error = 2 };

// Opens the log of this module in this process when enabled and none is open yet.
void InitLog();
void CloseLog();
void WriteLog(LogLevel level, std::string_view message);

// The system's text for an error code, trailing blanks, control characters and dots removed.
std::string ErrorText(ErrorCode code);
std::string LastErrorText();

// Version text of a module file: the build's version for this module's own file, then "."
// and the date number (yy*10000 + month*100 + day of the file's modification time, local).
std::string ModuleVersionText(const std::string& path);

// The parts that InitLog computes, for callers and tests.
std::string LogFolder();    // module folder + "Logs/", or the user's XDG log folder when installed
std::string LogFileName();  // <program>_<module>.log (no folder)
bool LogEnabled();

// Formats one line as WriteLog writes it (without the time read), for tests.
std::string FormatLogLine(int year, int month, int day, int hour, int minute, int second,
                          LogLevel level, std::string_view message);

}  // namespace vx
