// The game catalogue read from games.dat, the launch lines kept per game, and what the
// parameters dialog does with them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "games/game_catalogue.h"
#include "games/game_param_model.h"
#include "games/game_settings.h"
#include "games/game_texts.h"
#include "games/launch_line.h"
#include "games/program_files.h"
#include "tests/support/temp_env.h"

namespace vx::games {
namespace {

// "game/area: server=value, ..." for each area, games in order.
std::vector<std::string> Describe(const GameCatalogue& catalogue) {
    // Builds one string per area, games and areas in the catalogue's own order. An area with no
    // servers still yields a line, ending right after the colon, such as "G/A:".
    std::vector<std::string> lines;
    for (const TGameObj& game : catalogue) {
        for (const TGameArea& area : game.Areas) {
            std::string line = game.Name + "/" + area.Name + ":";
            // Each server adds " name=value". For example, area "Area 1" holding servers one and
            // two gives "Game A/Area 1: Server 1=one Server 2=two".
            for (const TGameServer& server : area.Servers)
                line += " " + server.Name + "=" + server.Value;
            lines.push_back(line);
        }
    }
    return lines;
}

// The expected rows pin down the reader's rules. "[a..b]" and then "[a.b]" land in one area
// holding both keys. "[G.A]" followed by "[g.a]" keeps only the first section's key. Fields after
// the second one, such as "extra", are dropped.
TEST(GameCatalogueTest, SectionsBecomeGamesAreasAndServers) {
    struct Case {
        const char* what;
        const char* file;
        std::vector<std::string> expected;
    } cases[] = {
        {"the usual layout keeps file and key order",
         "[Game A.Area 1]\nServer 1=one\nServer 2=two\n[Game A.Area 2]\nServer 1=three\n"
         "[Game B.Area 1]\nServer 1=four\n",
         {"Game A/Area 1: Server 1=one Server 2=two", "Game A/Area 2: Server 1=three",
          "Game B/Area 1: Server 1=four"}},
        {"a section without a dot is an area without a name", "[Game A]\ns=v\n", {"Game A/: s=v"}},
        {"doubled dots separate two fields like one",
         "[a..b]\nx=1\n[a.b]\ny=2\n",
         {"a/b: x=1 y=2"}},
        {"names match ignoring case, the first spelling stays",
         "[Foo.X]\ns=1\n[foo.Y]\nt=2\n",
         {"Foo/X: s=1", "Foo/Y: t=2"}},
        {"blanks around fields, keys and values are trimmed",
         "[ Game A . North . extra ]\n  srv  =  1.2.3.4  \n",
         {"Game A/North: srv=1.2.3.4"}},
        {"a key without a value gives an empty value", "[G.A]\nlonely=\n", {"G/A: lonely="}},
        {"a game's areas stay together even when another game comes between",
         "[A.1]\ns=1\n[B.1]\ns=2\n[a.2]\ns=3\n",
         {"A/1: s=1", "A/2: s=3", "B/1: s=2"}},
        {"a repeated section lists its servers once", "[G.A]\ns=1\n[g.a]\nt=2\n", {"G/A: s=1"}},
        {"a section without keys is an area without servers", "[G.A]\n", {"G/A:"}},
        {"an empty file is an empty catalogue", "", {}},
        {"a file of text without sections is an empty catalogue", "no sections here\n", {}},
    };
    // One folder serves every case. Each case rewrites the same games file before loading, so no
    // case sees an earlier case's sections.
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::WriteTextFile(dir.File(kGamesFile), c.file);
        EXPECT_EQ(Describe(LoadGames(dir.File(kGamesFile))), c.expected);
    }
}

// A missing file gives an empty catalogue rather than an error. FindGame ignores case and returns
// the game's index in catalogue order, so "BETA" is 1 because Beta comes second in the file. An
// unknown name gives nullopt.
TEST(GameCatalogueTest, MissingFileAndLookupByName) {
    test::TempDir dir;
    EXPECT_TRUE(LoadGames(dir.File("missing.dat")).empty());
    test::WriteTextFile(dir.File(kGamesFile), "[Alpha.1]\ns=1\n[Beta.1]\ns=1\n");
    const GameCatalogue catalogue = LoadGames(dir.File(kGamesFile));
    EXPECT_EQ(FindGame(catalogue, "BETA"), 1u);
    EXPECT_EQ(FindGame(catalogue, "alpha"), 0u);
    EXPECT_EQ(FindGame(catalogue, "Gamma"), std::nullopt);
}

// Only a trailing "|1" sets compatible; "|2" or a bare "|" clears it and is not written back. A
// path without quotes takes all the text before the bar, so "/g/a -x" becomes a path that is
// written back quoted with empty parameters. Outer blanks of the parameters are trimmed, but the
// inner double blank in "-a  -b" survives.
TEST(LaunchLineTest, StoredLinesAreTakenApartAndWrittenBack) {
    struct Case {
        const char* line;
        LaunchLine expected;
        const char* written;  // FormatLaunchLine of the parsed line
    } cases[] = {
        {"\"/g/a\" -x|1", {"/g/a", "-x", true}, "\"/g/a\" -x|1"},
        {"\"/g/a\" ", {"/g/a", "", false}, "\"/g/a\" "},
        {"\"/games/my game/run\"  -a  -b |1",
         {"/games/my game/run", "-a  -b", true},
         "\"/games/my game/run\" -a  -b|1"},
        {"\"/g/a\" -x|2", {"/g/a", "-x", false}, "\"/g/a\" -x"},
        {"\"/g/a\" -x|", {"/g/a", "-x", false}, "\"/g/a\" -x"},
        {"/g/a -x", {"/g/a -x", "", false}, "\"/g/a -x\" "},
        {"/g/a|1", {"/g/a", "", true}, "\"/g/a\" |1"},
        {"", {"", "", false}, "\"\" "},
        {"\"\" ", {"", "", false}, "\"\" "},
    };
    // Each case checks three things in turn: the parsed fields, the formatted text, and that the
    // formatted text parses back to the same fields.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const LaunchLine parsed = ParseLaunchLine(c.line);
        EXPECT_EQ(parsed.path, c.expected.path);
        EXPECT_EQ(parsed.parameters, c.expected.parameters);
        EXPECT_EQ(parsed.compatible, c.expected.compatible);
        const std::string written = FormatLaunchLine(parsed);
        EXPECT_EQ(written, c.written);
        // What is written reads back as the same launch.
        const LaunchLine again = ParseLaunchLine(written);
        EXPECT_EQ(again.path, parsed.path);
        EXPECT_EQ(again.parameters, parsed.parameters);
        EXPECT_EQ(again.compatible, parsed.compatible);
    }
    // The folder keeps its trailing slash. A bare name with no slash has an empty folder.
    EXPECT_EQ(ProgramFolderOf("/games/a/run"), "/games/a/");
    EXPECT_EQ(ProgramFolderOf("run"), "");
}

// The program lies in a folder whose name, like its own, contains a blank. This checks that quoted
// paths with spaces survive every step.
class GameSettingsTest : public ::testing::Test {
protected:
    // The shebang and the 0755 mode make the file count as a program, which IsProgramFile confirms
    // further down.
    void SetUp() override {
        test::WriteTextFile(program_, "#!/bin/sh\n");
        ASSERT_EQ(chmod(program_.c_str(), 0755), 0);
    }
    // An editor that records what it was shown and answers `answer`.
    LaunchLineEditor Editor(std::string answer) {
        // The lambda captures this, so it writes into shown_ on the fixture. It records every
        // stored line the dialog is opened on. An empty answer stands for a cancelled dialog.
        return [this, answer](const std::string& stored) {
            shown_.push_back(stored);
            return answer;
        };
    }
    test::TempDir dir_;
    std::string ini_ = dir_.File("Vexalon.ini");
    std::string program_ = dir_.File("game dir/run game");
    std::vector<std::string> shown_;
};

// The key is "My Game" but the lookup uses "my game", so names are matched without regard to case.
// The stored program exists, so no dialog is needed.
TEST_F(GameSettingsTest, AValidStoredLineIsUsedWithoutTheDialogUnlessForced) {
    const std::string line = "\"" + program_ + "\" -fast|1";
    test::WriteTextFile(ini_, "[Games]\nMy Game=" + line + "\n");
    EXPECT_EQ(GetGameLaunchLine(ini_, "my game", false, Editor("unused")), line);
    EXPECT_TRUE(shown_.empty());
    // Forced: the dialog opens on the stored line; its answer replaces it.
    const std::string changed = "\"" + program_ + "\" -fast";
    // A forced call opens the dialog even though the stored line is valid. The answer, which drops
    // "|1", is both returned and stored.
    EXPECT_EQ(GetGameLaunchLine(ini_, "My Game", true, Editor(changed)), changed);
    EXPECT_EQ(shown_, std::vector<std::string>{line});
    EXPECT_EQ(StoredLaunchLine(ini_, "My Game"), changed);
}

TEST_F(GameSettingsTest, MissingProgramOrNoLineAsksAndACancelKeepsTheStoredLine) {
    struct Case {
        const char* what;
        std::string stored;  // empty: no key
        std::string answer;
        std::string expectedResult, expectedStored;
    } cases[] = {
        {"no line yet, confirmed", "", "\"" + program_ + "\" ", "\"" + program_ + "\" ",
         "\"" + program_ + "\" "},
        {"no line yet, cancelled", "", "", "", ""},
        {"program gone, cancelled", "\"/nonexistent/run\" -x|1", "", "",
         "\"/nonexistent/run\" -x|1"},
        {"program gone, confirmed", "\"/nonexistent/run\" -x|1", "\"" + program_ + "\" -x|1",
         "\"" + program_ + "\" -x|1", "\"" + program_ + "\" -x|1"},
    };
    // Each case rewrites the ini file. An empty stored value leaves the file empty, with no
    // [Games] section at all. In every case the dialog is opened exactly once, on the stored text,
    // which is empty when no key exists.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::WriteTextFile(ini_, c.stored.empty() ? "" : "[Games]\nG=" + c.stored + "\n");
        shown_.clear();
        EXPECT_EQ(GetGameLaunchLine(ini_, "G", false, Editor(c.answer)), c.expectedResult);
        EXPECT_EQ(shown_, std::vector<std::string>{c.stored});
        // The ini reader drops the quotes around a value that is quoted as a whole, as
        // the system's did; what the line says is kept.
        const LaunchLine stored = ParseLaunchLine(StoredLaunchLine(ini_, "G"));
        const LaunchLine expected = ParseLaunchLine(c.expectedStored);
        EXPECT_EQ(stored.path, expected.path);
        EXPECT_EQ(stored.parameters, expected.parameters);
        EXPECT_EQ(stored.compatible, expected.compatible);
        // A cancelled dialog on a game with no line must not create an empty key, and a cancel
        // must not erase an existing line.
        EXPECT_EQ(StoredLaunchLine(ini_, "G").empty(), c.expectedStored.empty());
    }
}

// The model splits the stored line into its fields, and ResultLine rebuilds it with the same
// format as FormatLaunchLine. Clearing compatible drops the "|1".
TEST_F(GameSettingsTest, ParametersDialogFillsItsFieldsAndBuildsTheLine) {
    GameParamModel empty("");
    EXPECT_EQ(empty.fileName, "");
    EXPECT_FALSE(empty.compatible);
    EXPECT_EQ(empty.ConfirmError(), std::nullopt);  // an empty path is accepted
    EXPECT_EQ(empty.ResultLine(), "\"\" ");

    const std::string stored = "\"" + program_ + "\" -hidden param|1";
    GameParamModel compatible(stored);
    EXPECT_EQ(compatible.fileName, program_);
    EXPECT_EQ(compatible.parameters, "-hidden param");
    EXPECT_TRUE(compatible.compatible);
    EXPECT_EQ(compatible.ResultLine(), stored);  // unchanged, written back as it was
    compatible.compatible = false;
    EXPECT_EQ(compatible.ResultLine(), "\"" + program_ + "\" -hidden param");

    // A path that does not exist and a path that names a folder both fail with the same
    // missing-file text.
    GameParamModel missing("\"" + dir_.File("gone") + "\" ");
    EXPECT_EQ(missing.ConfirmError(), std::string(kTextFileMissing));
    GameParamModel folder("\"" + dir_.path() + "\" ");
    EXPECT_EQ(folder.ConfirmError(), std::string(kTextFileMissing));
}

// The chooser starts in the program's folder, with a trailing slash, and preselects its last path
// component.
TEST_F(GameSettingsTest, TheChooserOpensBesideThePathAndTakesOnlyPrograms) {
    const std::string text = dir_.File("game dir/readme.txt");
    test::WriteTextFile(text, "not a program\n");
    GameParamModel model("\"" + program_ + "\" ");
    EXPECT_EQ(model.BrowseFolder(), dir_.File("game dir/"));
    EXPECT_EQ(model.BrowseFileName(), "run game");
    struct Case {
        std::string chosen;
        bool taken;
    } cases[] = {{"", false},
                 {text, false},
                 {dir_.File("game dir"), false},
                 {dir_.File("absent"), false},
                 {program_, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen);
        // fileName is reset before each case so that a refused choice can be seen to leave it
        // unchanged.
        model.fileName = "before";
        EXPECT_EQ(model.TakeChosenFile(c.chosen), c.taken);
        EXPECT_EQ(model.fileName, c.taken ? c.chosen : "before");
    }
    EXPECT_TRUE(IsProgramFile(program_));
    EXPECT_FALSE(IsProgramFile(text));
}

// The show callback confirms by returning true. A confirm with a missing file reports
// kTextFileMissing and shows the dialog again. The second show fixes the path, so the result is
// the stored line, including its "|1".
TEST_F(GameSettingsTest, EditLaunchLineRefusesAMissingFileAndStaysOpen) {
    const std::string stored = "\"" + program_ + "\" -p|1";
    int shows = 0;
    std::vector<std::string> errors;
    // First confirm with a path that does not exist, then fix it and confirm again.
    std::string result = EditLaunchLine(
        stored,
        [&](GameParamModel& model) {
            ++shows;
            model.fileName = shows == 1 ? dir_.File("nope") : program_;
            return true;
        },
        [&](const std::string& error) { errors.push_back(error); });
    EXPECT_EQ(result, stored);
    EXPECT_EQ(shows, 2);
    EXPECT_EQ(errors, std::vector<std::string>{kTextFileMissing});

    // Returning false stands for cancel, and the result is an empty line.
    result = EditLaunchLine(
        stored, [](GameParamModel&) { return false; },
        [&](const std::string& error) { errors.push_back(error); });
    EXPECT_EQ(result, "");
}

// Only executable files that start with the ELF magic or with "#!" count. Subfolders are searched,
// names come back without their folders, and the two files named "game" appear only once. A
// symlink pointing out of the folder is left out, and a missing folder gives an empty list.
TEST(ProgramFilesTest, NamesAreTheFoldersElfProgramsAndScripts) {
    test::TempDir dir;
    auto make = [&](const std::string& name, const std::string& text, mode_t mode) {
        test::WriteTextFile(dir.File(name), text);
        ASSERT_EQ(chmod(dir.File(name).c_str(), mode), 0);
    };
    // "data.bin" has the same ELF bytes but lacks the execute bit, which is what keeps it out of
    // the list.
    make("game", std::string("\177ELF\2\1\1", 7), 0755);
    make("launch.sh", "#!/bin/sh\nexec ./game\n", 0755);
    make("data.bin", std::string("\177ELF\2\1\1", 7), 0644);  // not executable
    make("notes", "plain text\n", 0755);                      // executable, no image
    make("bin/server", std::string("\177ELF\2\1\1", 7), 0755);
    make("bin/deeper/game", std::string("\177ELF\2\1\1", 7), 0755);  // listed once
    ASSERT_EQ(symlink("/bin/sh", dir.File("shell").c_str()), 0);     // a link out is no game
    std::vector<std::string> names = GameProgramNames(dir.path());
    // The listing order is not part of the contract, so the names are sorted before comparing.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"game", "launch.sh", "server"}));
    EXPECT_TRUE(GameProgramNames(dir.File("absent/")).empty());
}

}  // namespace
}  // namespace vx::games
