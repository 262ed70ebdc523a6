// The sample host's command line: what it accepts, what it refuses with a reason, and the
// account taken from the environment.
#include "tools/samplehost/host_options.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Puts the program name in argv[0] and builds a null-terminated pointer array into the strings of
// the local copy, which outlives the parse.
std::optional<HostOptions> Parse(std::vector<std::string> args, std::string& error) {
    args.insert(args.begin(), "samplehost");
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    return ParseHostOptions(static_cast<int>(args.size()), argv.data(), error);
}

TEST(SampleHostOptions, RefusesWhatItCannotDoWithAReason) {
    // Clears any account from the runner's environment so it cannot affect the refusals.
    unsetenv("VEXALON_USER");
    unsetenv("VEXALON_PASSWORD");
    struct Case {
        std::vector<std::string> args;
        const char* error;
    };
    // 0, 3601 and "9s" share one message: the range is 1 to 3600 and trailing characters are
    // refused.
    for (const Case& c :
         {Case{{"--stop"}, "--stop needs --start"},
          Case{{"--start", "--timeout", "0"}, "--timeout takes 1 to 3600 seconds"},
          Case{{"--timeout", "3601"}, "--timeout takes 1 to 3600 seconds"},
          Case{{"--timeout", "9s"}, "--timeout takes 1 to 3600 seconds"},
          Case{{"--voice"}, "--voice needs a value"}, Case{{"--channel", "x"}, "unknown --channel"},
          Case{{"extra"}, "unknown extra"}}) {
        std::string error;
        // Streaming c.error names the failing case in the report.
        EXPECT_FALSE(Parse(c.args, error).has_value()) << c.error;
        EXPECT_EQ(error, c.error);
    }
}

TEST(SampleHostOptions, TakesTheAccountFromTheEnvironmentUnlessGiven) {
    setenv("VEXALON_USER", "env-user", 1);
    setenv("VEXALON_PASSWORD", "env-pass", 1);
    std::string error;
    std::optional<HostOptions> fromEnvironment =
        Parse({"--voice", "频道", "--addresses", "10.0.0.1;10.0.0.2", "--start", "--stop"}, error);
    ASSERT_TRUE(fromEnvironment) << error;
    EXPECT_EQ(fromEnvironment->user, "env-user");
    EXPECT_EQ(fromEnvironment->password, "env-pass");
    EXPECT_EQ(fromEnvironment->voiceName, "频道");
    EXPECT_EQ(fromEnvironment->voiceAddresses, "10.0.0.1;10.0.0.2");
    EXPECT_TRUE(fromEnvironment->start);
    EXPECT_TRUE(fromEnvironment->stop);
    // 60 seconds is the default when --timeout is absent.
    EXPECT_EQ(fromEnvironment->timeoutSeconds, 60);

    // The environment values are still set here, so this shows that --user and --password win over
    // them.
    std::optional<HostOptions> given = Parse(
        {"--user", "alice", "--password", "secret", "--timeout", "5", "--library", "/x.so"}, error);
    ASSERT_TRUE(given) << error;
    EXPECT_EQ(given->user, "alice");
    EXPECT_EQ(given->password, "secret");
    EXPECT_EQ(given->timeoutSeconds, 5);
    EXPECT_EQ(given->library, "/x.so");
    // start stays false without --start.
    EXPECT_FALSE(given->start);
    // Removed so later tests do not inherit the account.
    unsetenv("VEXALON_USER");
    unsetenv("VEXALON_PASSWORD");
}

}  // namespace
