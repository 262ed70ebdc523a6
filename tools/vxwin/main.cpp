// vxwin: looks at and talks to the windows of the window station, for support and tests.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/error_text.h"
#include "platform/winstation/winstation.h"
#include "tools/vxwin/printable_text.h"
#include "tools/vxwin/target.h"

namespace {

using namespace vx;

void Usage() {
    std::fprintf(
        stderr,
        "usage: vxwin list\n"
        "       vxwin post TARGET MESSAGE [WPARAM [LPARAM]]\n"
        "       vxwin send TARGET MESSAGE [WPARAM [LPARAM]] [--timeout MS]\n"
        "       vxwin listen CLASS TITLE [--answer MESSAGE=VALUE[@DELAY_MS]]... [--count N]\n"
        "TARGET: a window handle, a class name (any case, first window), or a class-name\n"
        "prefix ending in '*' (post: every matching window; send: the first).\n");
}

// Falls back to the numeric code when the system has no text for it, so a report never ends in a
// blank reason.
std::string ErrorOf(ErrorCode code) {
    std::string text = SystemErrorText(code);
    return text.empty() ? "error " + std::to_string(code) : text;
}

// Prints one line per window: handle, process id, class and title, tab-separated. The names go
// through PrintableText, so they can't break the columns or drive the terminal.
int List() {
    for (const auto& window : win::EnumWindows()) {
        std::printf("0x%08x\t%u\t%s\t%s\n", window.handle, window.processId,
                    vxwin::PrintableText(window.className).c_str(),
                    vxwin::PrintableText(window.title).c_str());
    }
    return 0;
}

// Holds the message, its parameters and the resolved targets for post and send. The parameters
// default to 0 and the timeout to the station's send timeout.
struct MessageArgs {
    std::vector<win::WindowInfo> targets;
    uint32_t message = 0, wParam = 0, lParam = 0;
    std::chrono::milliseconds timeout = win::kSendTimeout;
};

bool ParseMessageArgs(int argc, char** argv, MessageArgs& args) {
    std::vector<std::string> positional;
    // --timeout may appear anywhere after the command. As the last argument it has no value, so it
    // is kept as a positional word and then fails as a target or number.
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--timeout") == 0 && i + 1 < argc) {
            auto ms = vxwin::ParseNumber(argv[++i]);
            if (!ms)
                return false;
            args.timeout = std::chrono::milliseconds(*ms);
        } else {
            positional.emplace_back(argv[i]);
        }
    }
    if (positional.size() < 2 || positional.size() > 4)
        return false;
    // Missing parameters are preset to 0, so one nullopt check covers all three. For example,
    // "post term 16 0x10" gives message 16, wParam 16 and lParam 0.
    std::optional<uint32_t> numbers[3] = {vxwin::ParseNumber(positional[1]), uint32_t{0},
                                          uint32_t{0}};
    if (positional.size() > 2)
        numbers[1] = vxwin::ParseNumber(positional[2]);
    if (positional.size() > 3)
        numbers[2] = vxwin::ParseNumber(positional[3]);
    for (const auto& number : numbers)
        if (!number)
            return false;
    args.message = *numbers[0];
    args.wParam = *numbers[1];
    args.lParam = *numbers[2];
    // Resolution works on one snapshot, and each handle is mapped back to its WindowInfo so Post
    // can check the owner. The targets keep enumeration order.
    const auto windows = win::EnumWindows();
    for (win::Handle handle : vxwin::ResolveTarget(positional[0], windows)) {
        for (const auto& window : windows)
            if (window.handle == handle)
                args.targets.push_back(window);
    }
    if (args.targets.empty()) {
        std::fprintf(stderr, "vxwin: no window matches %s\n", positional[0].c_str());
        // Exits with 2 here instead of returning false, because a false return would make the
        // caller print the usage text instead of this reason.
        std::exit(2);
    }
    return true;
}

// Tries every target even after a failure, and returns 1 if any target was refused or failed.
int Post(const MessageArgs& args) {
    int failed = 0;
    // The kernel vouches for the sender's real user on every packet.
    const auto sender = static_cast<uint32_t>(getuid());
    for (const auto& target : args.targets) {
        // A post is never answered, and the receiver drops another account's messages
        // unread: only the owner tells in advance whether this one would be delivered. Nor
        // does the station give anything to a window of another account than root.
        if (!vxwin::OwnerAccepts(target, sender) || !win::MayExchangeWith(target.ownerUid)) {
            std::printf("0x%08x refused: %s (the window belongs to user %u)\n", target.handle,
                        ErrorOf(EACCES).c_str(), target.ownerUid);
            ++failed;
        } else if (win::PostMessage(target.handle, args.message, args.wParam, args.lParam)) {
            std::printf("0x%08x posted\n", target.handle);
        } else {
            std::printf("0x%08x failed: %s\n", target.handle, ErrorOf(LastError()).c_str());
            ++failed;
        }
    }
    return failed ? 1 : 0;
}

// Only the first resolved window gets the message, even for a '*' prefix. An empty answer (no
// reply in time, or an error) is reported with the last error and gives exit code 1.
int Send(const MessageArgs& args) {
    auto answer = win::SendMessageTimeout(args.targets.front().handle, args.message, args.wParam,
                                          args.lParam, args.timeout);
    if (!answer) {
        std::printf("no answer: %s\n", ErrorOf(LastError()).c_str());
        return 1;
    }
    std::printf("%u\n", *answer);
    return 0;
}

// The reply for a sent message and the wait before giving it, keyed by message number in gAnswers.
struct Answer {
    uint32_t value = 0;
    uint32_t delayMs = 0;
};
std::map<uint32_t, Answer> gAnswers;
// Counts the messages left before the listener quits. -1 means no limit, and --count sets it to at
// least 1.
long gRemaining = -1;

uint32_t ListenProc(win::Handle, uint32_t message, uint32_t wParam, uint32_t lParam) {
    // Only sent messages are delayed and answered with the configured value. Posted ones get 0 and
    // no delay.
    bool sent = win::InSendMessage();
    std::printf("message=%u wparam=%u lparam=%u sender=%u kind=%s\n", message, wParam, lParam,
                win::MessageSenderPid(), sent ? "sent" : "posted");
    std::fflush(stdout);
    Answer answer;
    if (auto found = gAnswers.find(message); found != gAnswers.end())
        answer = found->second;
    if (sent && answer.delayMs)
        std::this_thread::sleep_for(std::chrono::milliseconds(answer.delayMs));
    // Counts sent and posted messages alike. With --count 3, the third message posts a quit.
    if (gRemaining > 0 && --gRemaining == 0)
        win::PostQuitMessage(0);
    return sent ? answer.value : 0;
}

void PrintStationReport(std::string_view line) {
    // The precision form prints the view without needing a terminating NUL.
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

// Returns -1 for bad arguments so that main prints the usage. argv[2] and argv[3] are the class
// and the title, and options start at argv[4].
int Listen(int argc, char** argv) {
    if (argc < 4)
        return -1;
    for (int i = 4; i < argc; ++i) {
        std::string option = argv[i];
        if (option == "--count" && i + 1 < argc) {
            auto count = vxwin::ParseNumber(argv[++i]);
            if (!count || *count == 0)
                return -1;
            gRemaining = *count;
        } else if (option == "--answer" && i + 1 < argc) {
            std::string answerText = argv[++i];
            // For "16=7@250" this gives message 16, value 7 and a delay of 250 ms. Without '@' the
            // value runs to the end and the delay stays 0.
            size_t eq = answerText.find('='), at = answerText.find('@');
            if (eq == std::string::npos)
                return -1;
            auto message = vxwin::ParseNumber(std::string_view(answerText).substr(0, eq));
            auto value = vxwin::ParseNumber(
                std::string_view(answerText)
                    .substr(eq + 1, at == std::string::npos ? std::string::npos : at - eq - 1));
            std::optional<uint32_t> delay = uint32_t{0};
            if (at != std::string::npos)
                delay = vxwin::ParseNumber(std::string_view(answerText).substr(at + 1));
            if (!message || !value || !delay)
                return -1;
            // A repeated --answer for the same message replaces the earlier one.
            gAnswers[*message] = Answer{*value, *delay};
        } else {
            return -1;
        }
    }
    win::SetStationLogSink(&PrintStationReport);
    // Reuses a class that already exists and registers ListenProc only for a new class.
    if (!win::FindWindowClass(argv[2]) && !win::RegisterWindowClass(argv[2], &ListenProc)) {
        std::fprintf(stderr, "vxwin: cannot register class: %s\n", ErrorOf(LastError()).c_str());
        return 1;
    }
    win::Handle window = win::CreateWindow(argv[2], argv[3]);
    if (window == 0) {
        std::fprintf(stderr, "vxwin: cannot create window: %s\n", ErrorOf(LastError()).c_str());
        return 1;
    }
    // Flushed so that a reader on a pipe sees the handle before any message lines.
    std::printf("ready 0x%08x\n", window);
    std::fflush(stdout);
    win::Message message;
    while (win::GetMessage(message)) win::DispatchMessage(message);
    win::DestroyWindow(window);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        Usage();
        return 2;
    }
    std::string command = argv[1];
    // list takes no further arguments; with extra ones it falls through to the usage text.
    if (command == "list" && argc == 2)
        return List();
    if (command == "post" || command == "send") {
        MessageArgs args;
        if (!ParseMessageArgs(argc, argv, args)) {
            Usage();
            return 2;
        }
        return command == "post" ? Post(args) : Send(args);
    }
    if (command == "listen") {
        int rc = Listen(argc, argv);
        // Only Listen's -1 falls through to the usage; its own failures return 1.
        if (rc >= 0)
            return rc;
    }
    Usage();
    return 2;
}
