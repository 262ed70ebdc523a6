/*
 * Tests the text helpers: name=value splitting, ';' tokenizing, startup options taken from
 * argv[1], splitting a command line into path, parameters and extra, and adding a trailing slash.
 * The table cases start every output at "old" to show that each one is overwritten, even when the
 * expected answer is empty.
 */
#include "route/text_split.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/startup_options.h"

namespace vx::app {
namespace {

TEST(SplitNameValue, SplitsAtTheFirstEqualsSign) {
    struct Case {
        const char* line;
        const char* name;
        const char* value;
    } cases[] = {
        {"Login = login.vexalon.example", "Login", "login.vexalon.example"},
        {"a=b=c", "a", "b=c"},
        {"  no value here ", "no value here", ""},
        {"=x", "", "x"},
        {"k=", "k", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        std::string name = "old", value = "old";
        SplitNameValue(c.line, name, value);
        EXPECT_EQ(name, c.name) << c.line;
        EXPECT_EQ(value, c.value) << c.line;
    }
}

std::vector<std::string> AllTokens(const std::string& text) {
    std::vector<std::string> tokens;
    // Positions count from 1: from here the first field of ";a" is the empty one before the ';'.
    size_t position = 1;
    std::string token;
    while (NextToken(text, position, ';', token)) tokens.push_back(token);
    return tokens;
}

TEST(NextToken, YieldsTrimmedFieldsAndSkipsRepeatedDelimiters) {
    using V = std::vector<std::string>;
    // Runs of ';' give no empty tokens in between, and each token is trimmed at both ends but
    // keeps its inner spaces.
    EXPECT_EQ(AllTokens(" debug = 1 ;; update=0 ;;;  x "), (V{"debug = 1", "update=0", "x"}));
    EXPECT_EQ(AllTokens("a;b;"), (V{"a", "b"}));
    EXPECT_EQ(AllTokens(""), V{});
    // A text that starts with the delimiter has an empty first field; callers drop it.
    EXPECT_EQ(AllTokens(";a"), (V{"", "a"}));
    // ParseOptionList also drops the empty leading field and the field of blanks.
    EXPECT_EQ(ParseOptionList(";; debug=1 ; ;speed=2;"), (V{"debug=1", "speed=2"}));
}

TEST(StartupOptions, ComeFromTheFirstArgument) {
    const char* argv[] = {"Vexalon", " Debug = 1 ; other=x", "ignored"};
    // Only argv[1] is parsed, so "ignored" adds no option.
    InitStartupOptions(3, argv);
    EXPECT_EQ(StartupOptions(), (std::vector<std::string>{"Debug = 1", "other=x"}));
    // The name lookup ignores case ("Debug" answers "debug"), and the value comes back trimmed.
    EXPECT_EQ(StartupOptionValue("debug"), "1");
    EXPECT_EQ(StartupOptionValue("missing"), "");
    // With argc 1 there is no option text, and the earlier call's options are cleared.
    InitStartupOptions(1, argv);
    EXPECT_TRUE(StartupOptions().empty());
}

TEST(SplitCommandLine, SeparatesPathParametersAndExtra) {
    struct Case {
        const char* line;
        const char* path;
        const char* parameters;
        const char* extra;
    } cases[] = {
        {R"( "/opt/my game/run.sh"  -a  -b | voice )", "/opt/my game/run.sh", "-a  -b", "voice"},
        {"/usr/games/game -fullscreen", "/usr/games/game -fullscreen", "", ""},
        {"/usr/games/game -x|tag", "/usr/games/game -x", "", "tag"},
        {R"("/opt/a|b/game" -x)", "/opt/a|b/game", "-x", ""},
        {R"("/opt/unclosed -x)", R"("/opt/unclosed -x)", "", ""},
        {"a|b|c", "a|b", "", "c"},
        {"   ", "", "", ""},
    };
    // A quoted path ends at its closing quote, with the rest before '|' as parameters; an unquoted
    // path takes everything before '|'; the last '|' splits off extra, so "a|b|c" gives "a|b"; an
    // unclosed quote keeps the whole line as path.
    for (const auto& c : cases) {
        std::string path = "old", parameters = "old", extra = "old";
        SplitCommandLine(c.line, path, parameters, extra);
        EXPECT_EQ(path, c.path) << c.line;
        EXPECT_EQ(parameters, c.parameters) << c.line;
        EXPECT_EQ(extra, c.extra) << c.line;
    }
}

TEST(IncludeSlash, AppendsOneSlashWhereNeeded) {
    EXPECT_EQ(IncludeSlash("/opt/vexalon"), "/opt/vexalon/");
    EXPECT_EQ(IncludeSlash("/opt/vexalon/"), "/opt/vexalon/");
    // An empty path stays empty rather than becoming "/".
    EXPECT_EQ(IncludeSlash(""), "");
}

}  // namespace
}  // namespace vx::app
