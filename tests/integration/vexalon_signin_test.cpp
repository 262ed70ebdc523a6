// The real program on a virtual X display signs in with credentials typed into its window.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tests/support/child_process.h"
#include "tests/support/temp_env.h"

namespace vx {
namespace {

bool OnPath(const std::string& program) {
    return test::RunInChild([&] {
               execlp("sh", "sh", "-c", ("command -v " + program + " >/dev/null").c_str(), nullptr);
               return 127;
           }) == 0;
}

// A loopback address of this test process alone: the program signs in on port 2501, so
// the address is what keeps concurrent runs apart.
std::string OwnAddress() {
    unsigned pid = static_cast<unsigned>(getpid());
    return "127.90." + std::to_string((pid >> 8) & 0xff) + "." + std::to_string((pid & 0xfe) + 1);
}

TEST(VexalonSignInTest, TypedCredentialsSignInOnAVirtualDisplay) {
    if (!OnPath("xvfb-run") || !OnPath("xdotool"))
        GTEST_SKIP() << "needs xvfb-run and xdotool";
    test::IsolatedSystem system;
    test::TempDir serverDir, app;
    test::WriteTextFile(serverDir.File("accounts"), "alice secret vpn-alice vpn-pass\n");
    // One node, on this machine: its quick measurement is answered at once.
    const std::string routes = "[Routes]\nLogin=127.0.0.1\nLocal=127.0.0.1:6808\n";
    test::WriteTextFile(serverDir.File("files/routes.dat"), routes);
    test::ChildProcess server(
        {test::BinDir() + "vexalon-loginserver", "--listen", OwnAddress(), "--port", "2501",
         "--accounts", serverDir.File("accounts"), "--files", serverDir.File("files")},
        {}, {}, true);
    ASSERT_TRUE(test::WaitUntil([&] {
        return server.Output().find("listening") != std::string::npos;
    })) << server.Output();

    // The program reads Vexalon.ini beside itself: a copy of it in a folder of the test,
    // with the route library it binds at start (without it the program takes its provider
    // out of the catalogue and says so in a box nobody here closes).
    ASSERT_EQ(test::RunInChild([&] {
                  execlp("cp", "cp", (test::BinDir() + "Vexalon").c_str(),
                         (test::BinDir() + "vxlroute.so").c_str(), app.path().c_str(), nullptr);
                  return 127;
              }),
              0);
    test::MarkPortable(app.path());
    test::WriteTextFile(app.File("Vexalon.ini"),
                        "[System]\nLoginServer=" + OwnAddress() +
                            "\n[Service]\nDefaultLoginServer=127.0.0.1\n"
                            "ReadmePage=http://127.0.0.1:1/\nTestHost=127.0.0.1\n");

    test::ChildProcess run({"xvfb-run", "-a", "-s", "-screen 0 1024x768x24", "sh",
                            test::SourceDir() + "tests/integration/signin_driver.sh",
                            app.File("Vexalon"), "alice", "secret", app.File("done")},
                           {"QT_QPA_PLATFORM=xcb"}, app.path(), true);
    // The node list is read again once the delivered routes.dat is in place, measured, and
    // its report sent to the login server, all while the main window is up.
    const bool reported = test::WaitUntil(
        [&] { return server.Output().find("nodes count=1 127.0.0.1/") != std::string::npos; },
        std::chrono::seconds(60));
    test::WriteTextFile(app.File("done"), "");
    int code = run.Wait(std::chrono::seconds(90));
    EXPECT_TRUE(reported) << server.Output() << run.Output();
    EXPECT_EQ(code, 0) << run.Output();
    EXPECT_NE(server.Output().find("login account=alice version=16777220 result=0"),
              std::string::npos)
        << server.Output() << run.Output();
    EXPECT_NE(run.Output().find("sign-in window 380x207"), std::string::npos) << run.Output();
    // The published routes.dat was fetched after the sign-in and put in place by the main
    // window.
    EXPECT_EQ(test::ReadTextFile(app.File("routes.dat")), routes);
    EXPECT_NE(access(app.File("routes.dat.$$$").c_str(), F_OK), 0);
}

}  // namespace
}  // namespace vx
