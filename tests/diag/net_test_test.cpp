/*
 * Tests RunNetTest, which returns the lines of a connection check (socket, name lookup, connect,
 * send) between a start line, separator lines and a finish line, and ExportNetTest, which writes
 * such lines to TestNet.log in a given folder. Outcomes come from a local listener, a port with no
 * listener and, in a forked child inside a new network namespace, a name that cannot be resolved.
 * The export test checks that every line is written, that a symbolic link at the log's name is
 * replaced rather than followed, and that a folder that cannot be made is named in the error.
 */
#include "diag/net_test.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/temp_env.h"

namespace vx {
namespace {

using Lines = std::vector<std::string>;

// The separator line: 35 '=' characters.
const std::string kRule(35, '=');

// A loopback listener on a port of its own; `Free` gives a port nothing listens on.
class Listener {
public:
    Listener() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), size), 0);
        EXPECT_EQ(listen(fd_, 4), 0);
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size);
        port_ = ntohs(a.sin_port);
    }
    ~Listener() { close(fd_); }
    uint16_t port() const { return port_; }
    // The temporary listener closes on return, so nothing listens on its port unless another
    // process takes it in the meantime.
    static uint16_t Free() {
        Listener l;
        return l.port();
    }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

TEST(NetTestTest, LinesOfEachOutcome) {
    Listener open;
    // A refused connect ends the list after the connect line; only a connection that succeeds goes
    // on to test send.
    struct Case {
        const char* what;
        uint16_t port;
        Lines lines;
    } cases[] = {
        {"refused",
         Listener::Free(),
         {"Start Net Test", kRule, "Test Function socket", "Function socket Success",
          "Test Function gethostbyname", "Function gethostbyname Success", "Test Function connect",
          "Function connect Error: 10061", kRule, "Net Test Finished"}},
        {"connected",
         open.port(),
         {"Start Net Test", kRule, "Test Function socket", "Function socket Success",
          "Test Function gethostbyname", "Function gethostbyname Success", "Test Function connect",
          "Function connect Success", "Test Function send", "Function send Success", kRule,
          "Net Test Finished"}},
    };
    for (const auto& c : cases) EXPECT_EQ(RunNetTest("127.0.0.1", c.port), c.lines) << c.what;
}

// Runs the test in a network namespace of its own, where no name server can be reached
// (its loopback is down), and returns the lines through a pipe.
bool RunWithoutNameServer(const std::string& host, Lines& lines) {
    // out[1] carries the child's text to the parent, which reads it from out[0].
    int out[2];
    if (pipe(out) != 0)
        return false;
    pid_t child = fork();
    if (child == 0) {
        close(out[0]);
        // If a plain unshare of the network namespace is refused, a new user namespace is tried
        // with it; exit code 77 marks that neither worked.
        if (unshare(CLONE_NEWNET) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
            _exit(77);
        std::string text;
        for (const auto& line : RunNetTest(host)) text += line + "\n";
        // A short write would leave fewer lines, which the caller's line count check catches.
        ssize_t ignored = write(out[1], text.data(), text.size());
        (void)ignored;
        // _exit ends the child without running exit handlers or flushing stdio buffers copied from
        // the parent.
        _exit(0);
    }
    // The parent closes its write end, so the read loop ends once the child has exited and closed
    // its copy.
    close(out[1]);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, n);
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // Any exit other than 0, including 77, makes the caller skip the test.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return false;
    // Splits on '\n'; the child ends every line with one, so no text is left after the last.
    size_t at = 0;
    for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(text.substr(at, end - at));
    return true;
}

TEST(NetTestTest, UnresolvableHostEndsWithoutConnect) {
    Lines lines;
    // A .invalid name never resolves, and the new namespace has no reachable name server either.
    if (!RunWithoutNameServer("vexalon-self-test.invalid", lines))
        GTEST_SKIP() << "no network namespace can be made here";
    // Eight lines: the five checked here, the lookup error, the separator and the finish line,
    // with no connect lines.
    ASSERT_EQ(lines.size(), 8u);
    Lines head(lines.begin(), lines.begin() + 5);
    EXPECT_EQ(head, (Lines{"Start Net Test", kRule, "Test Function socket",
                           "Function socket Success", "Test Function gethostbyname"}));
    // Only the start of the line is fixed, so any text after the error code passes.
    EXPECT_EQ(lines[5].rfind("Function gethostbyname Error: 1100", 0), 0u) << lines[5];
    EXPECT_EQ(lines[6], kRule);
    EXPECT_EQ(lines[7], "Net Test Finished");
}

TEST(NetTestTest, ExportWritesEveryLineAndNeverFollowsALink) {
    test::TempDir dir;
    std::string error;
    Lines lines{"Start Net Test", "Net Test Finished", "Start Net Test", "Net Test Finished"};
    // The folder is given with a trailing slash; Logs did not exist before and must be created by
    // the export.
    ASSERT_TRUE(ExportNetTest(lines, dir.File("Logs/"), error)) << error;
    EXPECT_EQ(test::ReadTextFile(dir.File("Logs/TestNet.log")),
              "Start Net Test\nNet Test Finished\nStart Net Test\nNet Test Finished\n");

    // A link planted under the export's name is replaced, not written through.
    test::WriteTextFile(dir.File("victim"), "keep");
    ASSERT_EQ(unlink(dir.File("Logs/TestNet.log").c_str()), 0);
    // The log's name now belongs to a link pointing at "victim".
    ASSERT_EQ(symlink(dir.File("victim").c_str(), dir.File("Logs/TestNet.log").c_str()), 0);
    ASSERT_TRUE(ExportNetTest({"one"}, dir.File("Logs/"), error)) << error;
    EXPECT_EQ(test::ReadTextFile(dir.File("victim")), "keep");
    EXPECT_EQ(test::ReadTextFile(dir.File("Logs/TestNet.log")), "one\n");

    // A folder that cannot be made is reported, with its name.
    test::WriteTextFile(dir.File("plain"), "a file where the folder would go");
    // A regular file named plain stands where the folder plain/Logs/ would be made, so the export
    // fails.
    EXPECT_FALSE(ExportNetTest(lines, dir.File("plain/Logs/"), error));
    EXPECT_NE(error.find("plain/Logs/"), std::string::npos) << error;
}

}  // namespace
}  // namespace vx
