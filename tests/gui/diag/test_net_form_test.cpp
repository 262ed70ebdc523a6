/*
 * Drives TTestNetForm against a loopback port nothing listens on. Each press of btnTest appends
 * one full run of socket, name lookup and connect checks to the memo, and the connect check fails.
 * btnExport writes the memo to TestNet.log under the given logs folder, or shows an error box when
 * it cannot.
 */
#include "gui/diag/test_net_form.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>

#include "tests/support/dialog_answerer.h"
#include "tests/support/temp_env.h"

namespace vx {
namespace {

// A loopback port nothing listens on.
uint16_t FreePort() {
    // Binding to port 0 lets the system pick a free port; closing the socket right after leaves
    // that port with no listener, so a connect to it is refused.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), size);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
    close(fd);
    return ntohs(a.sin_port);
}

void EnsureApplication() {
    if (QCoreApplication::instance() == nullptr) {
        // Static, because QApplication keeps using argc and argv after construction; the
        // application is never deleted and serves later tests in the same process.
        static int argc = 1;
        static char name[] = "vexalon-test";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
    }
}

TEST(TestNetFormTest, TwoRunsAreKeptAndExported) {
    EnsureApplication();
    test::TempDir dir;
    TTestNetForm form("127.0.0.1", FreePort(), dir.File("Logs/"));
    EXPECT_EQ(form.windowTitle().toStdString(), "网络测试");
    EXPECT_EQ(form.size(), QSize(275, 348));
    EXPECT_TRUE(form.Memo1->isReadOnly());
    form.btnTest->click();
    form.btnTest->click();
    const std::string run =
        "Start Net Test\n===================================\nTest Function socket\n"
        "Function socket Success\nTest Function gethostbyname\nFunction gethostbyname Success\n"
        "Test Function connect\nFunction connect Error: 10061\n"
        "===================================\nNet Test Finished\n";
    // The memo's plain text lacks the final newline, so one is added to compare with two runs back
    // to back.
    EXPECT_EQ(form.Memo1->toPlainText().toStdString() + "\n", run + run);
    form.btnExport->click();
    EXPECT_EQ(test::ReadTextFile(dir.File("Logs/TestNet.log")), run + run);
}

TEST(TestNetFormTest, FailedExportIsShownAndTheWindowStays) {
    EnsureApplication();
    test::TempDir dir;
    // A plain file named Logs stands where the folder must be created, so the export cannot write
    // its file.
    test::WriteTextFile(dir.File("Logs"), "a file where the folder would go");
    test::DialogAnswerer answerer;
    TTestNetForm form("127.0.0.1", FreePort(), dir.File("Logs/"));
    form.show();
    form.btnTest->click();
    form.btnExport->click();
    ASSERT_EQ(answerer.shown().size(), 1u);
    EXPECT_EQ(answerer.shown()[0].icon, DialogIcon::kError);
    EXPECT_NE(answerer.shown()[0].text.find("Logs/"), std::string::npos);
    EXPECT_TRUE(form.isVisible());
    EXPECT_FALSE(form.Memo1->toPlainText().isEmpty()) << "the lines are not lost";
}

}  // namespace
}  // namespace vx
