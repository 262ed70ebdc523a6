/*
 * Maps dial-up error numbers 600..999 to fixed English texts and hooks that lookup into the shared
 * error-text registry. The table is searched in order, row by row. RegisterDialErrorTexts installs
 * the lookup at most once through a once_flag. It runs both during static initialization and at
 * the start of ErrorString, so whichever comes first does the registration. ErrorString returns an
 * empty string for codes outside the range or without a row.
 */
#include <mutex>

#include "platform/core/error_text.h"
#include "platform/ras/ras.h"

namespace vx::ras {

namespace {

// One row of the table: a code and a string literal, so the text pointer stays valid for the whole
// run.
struct DialErrorText {
    ErrorCode code;
    const char* text;
};

// Texts of the dial-up range, worded as the system shows them in the connection log.
constexpr DialErrorText kDialErrorTexts[] = {
    {600, "An operation is pending."},
    {601, "The port handle is invalid."},
    {602, "The port is already open."},
    {603, "The caller's buffer is too small."},
    {604, "Wrong information was specified."},
    {606, "The port is not connected."},
    {608, "The device does not exist."},
    {610, "The buffer is invalid."},
    {612, "The route is not allocated."},
    {615, "The port was not found."},
    {617, "The port or device is already disconnecting."},
    {619,
     "A connection to the remote computer could not be established, so the port used for this "
     "connection was closed."},
    {621, "The system could not open the phone book file."},
    {622, "The system could not load the phone book file."},
    {623, "The system could not find the phone book entry for this connection."},
    {624, "The system could not update the phone book file."},
    {625, "The system found invalid information in the phone book file."},
    {628, "The connection was closed by the remote computer before it could be completed."},
    {629, "The connection was closed by the remote computer."},
    {631, "The connection was terminated by the user."},
    {633, "The network device is already in use or could not be started."},
    {638, "The request has timed out."},
    {668, "The connection was terminated."},
    {678, "The remote computer did not respond."},
    {691,
     "The remote access connection was denied because the user name and/or password is invalid."},
    {711, "The remote access service could not be started."},
    {718,
     "The connection was terminated because the remote computer did not respond in a timely "
     "manner."},
    {720, "No protocols could be negotiated with the remote computer."},
    {721, "The remote computer did not respond."},
    {730, "The computer has not finished negotiating the network protocols."},
    {734, "The link control protocol was terminated."},
    {738, "The server did not assign an address."},
    {800, "The VPN connection could not be established."},
    {809,
     "The network connection between your computer and the VPN server could not be established "
     "because the remote server is not responding."},
};

// Scans every row in order and returns the first match, or nullptr when none matches. For example,
// 605 has no row, so it gives nullptr, which ErrorString turns into "". Callers may keep the
// pointer because it points into static storage.
const char* LookupDialErrorText(ErrorCode code) {
    for (const auto& entry : kDialErrorTexts)
        if (entry.code == code)
            return entry.text;
    return nullptr;
}

// Registered at load so that every caller of SystemErrorText sees the dial-up range, and
// again on first use in case this object file was linked only for an explicit call.
[[maybe_unused]] const bool g_registeredAtLoad = (RegisterDialErrorTexts(), true);

}  // namespace

// call_once makes the registration happen exactly once, even when the load-time call and an
// explicit call come from different threads at the same moment.
void RegisterDialErrorTexts() {
    static std::once_flag once;
    std::call_once(once, [] { RegisterErrorTexts(600, 999, &LookupDialErrorText); });
}

std::string ErrorString(ErrorCode code) {
    RegisterDialErrorTexts();
    // Codes outside 600..999 answer empty without a lookup. For example, kErrorInvalidHandle (6)
    // gives "".
    if (code < 600 || code > 999)
        return {};
    const char* text = LookupDialErrorText(code);
    return text != nullptr ? text : "";
}

}  // namespace vx::ras
