/*
 * Helpers shared by the client tests. EnsureQtApplication creates a QCoreApplication once, unless
 * one already exists. RecordingWindow takes the place of the window the client handler posts to:
 * it keeps every message and unpacks login replies, file announcements and data sizes into fields
 * the tests read.
 */
#pragma once

#include <QCoreApplication>

#include <memory>
#include <string>
#include <vector>

#include "client/client_messages.h"
#include "tests/support/pump_until.h"

namespace vx::test {

// One QCoreApplication for the whole test program.
inline void EnsureQtApplication() {
    static int argc = 1;
    static char name[] = "vexalon-test";
    static char* argv[] = {name, nullptr};
    // Static locals make this run once; argc and argv are static because QCoreApplication needs
    // them valid for its whole life.
    static auto* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;
}

// Stands in for the window that listens to the client handler; keeps what it is posted.
class RecordingWindow : public client::MessageReceiver {
public:
    struct Message {
        uint32_t message;
        uintptr_t wParam;
        intptr_t lParam;
    };
    void Post(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
        messages.push_back({message, wParam, lParam});
        if (message == client::WM_LOGIN_REPLY) {
            // The file list is taken out of lParam. A null list means the reply carried none and
            // is recorded as hasList false.
            auto list = client::TakeFileList(lParam);
            loginReplies.push_back({wParam, list != nullptr, list ? *list : client::FileList{}});
        }
        if (message == client::WM_FILE_BEGIN)
            fileBegins.push_back(*client::TakeFileBegin(lParam));
        if (message == client::WM_FILE_DATA)
            dataBytes += wParam;
    }
    size_t Count(uint32_t message) const {
        size_t n = 0;
        for (const auto& m : messages) n += m.message == message;
        return n;
    }
    struct LoginReply {
        uintptr_t result;
        bool hasList;
        client::FileList files;
    };
    std::vector<Message> messages;
    std::vector<LoginReply> loginReplies;
    std::vector<client::FileBeginRecord> fileBegins;
    size_t dataBytes = 0;
};

}  // namespace vx::test
