// plinthar.ini: values that are taken, the one line each refused file gets, and a visit
// that a bad file stops before the caller's line is touched.
#include "tests/unit/wall_fixture.h"
#include "tests/unit/wall_visit.h"

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>

#include "wall/settings.h"

namespace {

using namespace wall;

// Parses the text into the global Settings and folds both outcomes into one string, the refusal's
// message or "(taken)". One EXPECT_EQ therefore checks both whether the text was taken and why
// not, and the caller can read Settings straight afterwards.
std::string Refusal(std::string_view text) {
    SettingsError error{};
    if (ParseSettings(text, error)) {
        return "(taken)";
    }
    return std::string(StrView(error.Message));
}

TEST(Settings, NoTextMeansEveryDefault) {
    // Settings is a global shared by the tests here, so it is put back to a fresh record first. A
    // value left by an earlier parse then cannot pass for a default.
    Settings = SettingsRecord{};
    EXPECT_EQ(Refusal(""), "(taken)");
    EXPECT_EQ(StrView(Settings.Log.File), "QUARVEX.LOG");
    EXPECT_EQ(Settings.Log.LimitKb, 256u);
    EXPECT_EQ(Settings.Door.IdleLimit, 0u);
}

TEST(Settings, EveryDefaultPassesItsOwnRules) {
    const SettingRows rows = KnownSettings();
    // An empty table would let the loop below pass without checking a single row, hence the
    // ASSERT.
    ASSERT_GT(rows.Count, 0u);
    for (std::size_t i = 0; i < rows.Count; ++i) {
        const SettingRow& row = rows.First[i];
        SCOPED_TRACE(std::string(row.Section) + "." + row.Key);
        // A section's required settings come along, as a section must be whole.
        std::string text = "[" + std::string(row.Section) + "]\n" + row.Key + " = " + row.Default;
        for (std::size_t k = 0; k < rows.Count; ++k) {
            const SettingRow& other = rows.First[k];
            // Row i is skipped because its line is already in the text, and a setting given twice
            // is refused. The string_view makes == compare the section names as text, not as
            // pointers.
            if (k != i && other.Required && std::string_view(other.Section) == row.Section) {
                text += "\n" + std::string(other.Key) + " = " + other.Default;
            }
        }
        EXPECT_EQ(Refusal(text), "(taken)");
        // Each comparison counts as 0 or 1, so a sum of 1 means the row points at exactly one
        // target, a text or a number. A row with neither gives 0, a row with both gives 2.
        EXPECT_EQ(1, (row.Text != nullptr) + (row.Number != nullptr));
        EXPECT_NE(std::string_view(row.Help), "");
    }
}

TEST(Settings, AFileSetsWhatItNamesAndLeavesTheRest) {
    // One text mixes the spellings that are allowed: CR LF ends, section names in either case, "="
    // or ":" after the name, and comments begun with ";" or "#". Blanks around the value and the
    // inline comment are dropped, while the blank inside "door wall.log" stays.
    const std::string text = "; the door's settings\r\n"
                             "[LOG]\r\n"
                             "  File = /var/log/door wall.log   ; inline comment\r\n"
                             "\r\n"
                             "# another comment\r\n"
                             "[door]\r\n"
                             "idle_limit: 300\r\n";
    EXPECT_EQ(Refusal(text), "(taken)");
    EXPECT_EQ(StrView(Settings.Log.File), "/var/log/door wall.log");
    // [LOG] is present but does not name limit_kb, so the default of 256 has to hold for a setting
    // left out of a section that is given.
    EXPECT_EQ(Settings.Log.LimitKb, 256u);
    EXPECT_EQ(Settings.Door.IdleLimit, 300u);

    // This parse follows one that set a path, so the empty file value must replace it. 1048576 is
    // the top of limit_kb's range, 120 is the smallest idle limit other than 0, and the last line
    // has no line end.
    EXPECT_EQ(Refusal("[log]\nfile =\nlimit_kb = 1048576\n[door]\nidle_limit = 120"), "(taken)");
    EXPECT_EQ(StrView(Settings.Log.File), "") << "an empty value turns the log off";
    EXPECT_EQ(Settings.Log.LimitKb, 1048576u);
    EXPECT_EQ(Settings.Door.IdleLimit, 120u);
}

TEST(Settings, EachRefusalNamesTheLineAndTheSetting) {
    // "file = " is 7 characters, and with 191 more the line has 198, one over the 197 allowed.
    const std::string longLine = "[log]\nfile = " + std::string(191, 'x') + "\n";
    // The texts are std::string because one holds a NUL, which needs an explicit length: built
    // from a plain literal it would stop there. For limit_kb, 0 and 1048577 lie one step outside
    // the range, and the twenty-digit number does not fit in 64 bits, so it must be refused and
    // not wrapped. The two cases that pair "junk" with "fiel" show that the first bad line is the
    // one reported, whichever kind it is.
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {"[log]\nfiel = x\n", "plinthar.ini line 2: [log] fiel: no such setting"},
        {"[lgo]\nfile = x\n", "plinthar.ini line 2: [lgo] file: no such section"},
        {"file = x\n[log]\n", "plinthar.ini line 1: file: comes before any [section]"},
        {"[log]\nlimit_kb = abc\n",
         "plinthar.ini line 2: [log] limit_kb: not a whole number from 1 to 1048576"},
        {"[log]\nlimit_kb = 0\n",
         "plinthar.ini line 2: [log] limit_kb: not a whole number from 1 to 1048576"},
        {"[log]\nlimit_kb = 1048577\n",
         "plinthar.ini line 2: [log] limit_kb: not a whole number from 1 to 1048576"},
        {"[log]\nlimit_kb = 99999999999999999999\n",
         "plinthar.ini line 2: [log] limit_kb: not a whole number from 1 to 1048576"},
        {"[log]\nlimit_kb = -5\n",
         "plinthar.ini line 2: [log] limit_kb: not a whole number from 1 to 1048576"},
        {"[log]\nlimit_kb = 10 kb\n",
         "plinthar.ini line 2: [log] limit_kb: not a whole number from 1 to 1048576"},
        {"[door]\nidle_limit = 60\n",
         "plinthar.ini line 2: [door] idle_limit: 0 (no limit) or at least 120 seconds"},
        {"[door]\nidle_limit = 86401\n",
         "plinthar.ini line 2: [door] idle_limit: not a whole number from 0 to 86400"},
        {"[door]\ncharset = latin1\n",
         "plinthar.ini line 2: [door] charset: not cp437, utf8 or auto"},
        {"[door]\ncharset =\n", "plinthar.ini line 2: [door] charset: not cp437, utf8 or auto"},
        {"[door]\nkeys = utf-8\n", "plinthar.ini line 2: [door] keys: not cp437, utf8 or auto"},
        {"[log]\nfile = a\nlimit_kb = 5\nfile = b\n",
         "plinthar.ini line 4: [log] file: given twice (an indented line continues the one above)"},
        {"[log]\nfile = a\n  b\n",
         "plinthar.ini line 3: [log] file: given twice (an indented line continues the one above)"},
        {"[log]\nfile = a\tb\n", "plinthar.ini line 2: [log] file: holds a control character"},
        {"[log]\njust words\n", "plinthar.ini line 2: neither [section] nor name = value"},
        {"[log\nfile = x\n", "plinthar.ini line 1: neither [section] nor name = value"},
        {"[log]\njunk\nfiel = 1\n", "plinthar.ini line 2: neither [section] nor name = value"},
        {"[log]\nfiel = 1\njunk\n", "plinthar.ini line 2: [log] fiel: no such setting"},
        {longLine, "plinthar.ini line 2: longer than 197 characters"},
        {std::string("[log]\nfile = a\0b\n", 16), "plinthar.ini line 2: holds a NUL byte"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fake::Escaped(c.text));
        EXPECT_EQ(Refusal(c.text), c.message);
        EXPECT_EQ(StrView(Settings.Log.File), "QUARVEX.LOG") << "a refused file sets nothing";
        EXPECT_EQ(Settings.Log.LimitKb, 256u);
    }
}

TEST(Settings, TheLongestLineInihTakesIsTaken) {
    // 197 characters, CR LF behind them: what inih's 200-byte line buffer holds.
    const std::string value(197 - 7, 'y');
    // The 190 characters of value and the 7 of "file = " make 197. CR LF brings that to 199, which
    // leaves one byte of the 200 for the closing NUL. With the 198-character case above, the limit
    // is held from both sides.
    EXPECT_EQ(Refusal("[log]\r\nfile = " + value + "\r\n"), "(taken)");
    EXPECT_EQ(StrView(Settings.Log.File), value);
}

// Adds nothing to WallTest. GoogleTest does not let TEST and TEST_F share a suite name, so the
// tests that run a visit need a name other than Settings.
class SettingsVisitTest : public WallTest {};

TEST_F(SettingsVisitTest, ABadFileStopsTheDoorBeforeTheLineOpens) {
    PrepareVisit();
    WriteFile("plinthar.ini", "[log]\nlimit_kb = lots\n");
    fake::RemoteBytes("\r");
    EXPECT_EQ(RunVisit(), 255);
    EXPECT_BYTES(fake::Local(),
                 R"([\xFE] plinthar.ini line 2: [log] limit_kb: not a whole number from 1 to )"
                 R"(1048576\r\n)");
    EXPECT_BYTES(fake::Remote(), "");
    // std::count compares whole entries, so only one that reads exactly "FossilInit 0" is counted.
    EXPECT_EQ(std::count(fake::Log().begin(), fake::Log().end(), "FossilInit 0"), 0);
    EXPECT_EQ(Listing(), (std::vector<std::string>{"QUARVEX.LOG", "bbs", "plinthar.ini"}))
        << "no data file is created";
    const std::string log = ReadFile("QUARVEX.LOG");
    // The search starts at the blank before node=0, as what the log line holds ahead of that is
    // not checked here. The line end is a separate ordinary literal because a raw string would
    // keep \n as two characters.
    EXPECT_NE(log.find(R"( node=0 warning="stopped at start: plinthar.ini line 2: [log] )"
                       R"(limit_kb: not a whole number from 1 to 1048576")"
                       "\n"),
              std::string::npos)
        << log;
}

// Every name under `folder` with what is there: a file's bytes, a link's target, a folder,
// or another kind, none of them opened.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> seen;
    // By default this iterator lists a link to a folder but does not enter it, so the "here" link
    // to "." in a case below cannot send it round in circles.
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        // The folder is passed with its closing '/', so cutting its length leaves bare names such
        // as "QUARVEX.LOG". The erase by log name further down relies on that.
        const std::string name = e.path().string().substr(folder.size());
        // Links have to be asked about first: the two tests below follow a link and would describe
        // its target, or throw on a link that loops.
        if (e.is_symlink()) {
            seen[name] = "link to " + fs::read_symlink(e.path()).string();
        } else if (e.is_regular_file()) {
            std::ifstream in(e.path(), std::ios::binary);
            seen[name] = {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        } else {
            // A FIFO ends up here by its kind alone. Opening one to read would wait for a writer
            // that never comes.
            seen[name] = e.is_directory() ? "a folder" : "something else";
        }
    }
    return seen;
}

// Settings that say one thing and would do another, and a log that would land in what it
// must not: each stops the door before the caller's line with its one line, on standard
// output and in the log (the one the file names when that one is sound), and nothing else
// in the door's folder is made or changed. Each case has a door folder of its own.
TEST_F(SettingsVisitTest, WhatWouldBendTheDoorIsRefusedAtStart) {
    namespace fs = std::filesystem;
    using Arrange = std::function<void(const std::string& door)>; // the folder, its '/' kept
    // ASSERT_TRUE needs a function that returns void, and on failure it leaves only this lambda:
    // the failure is recorded, but the test carries on.
    auto put = [](const std::string& path, std::string_view bytes) {
        std::ofstream out(path, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(out.good()) << path;
    };
    // The inner lambda runs later, in the loop over the cases, when this call's parameter is gone.
    // It therefore holds copies of put and the text.
    auto ini = [put](std::string text) {
        return [put, text](const std::string& door) { put(door + "plinthar.ini", text); };
    };
    auto link = [](std::string target, std::string name) {
        // The target is stored as given, so "gone.ini" is looked up in the door's folder, not in
        // the directory the test runs from.
        return [target, name](const std::string& door) { fs::create_symlink(target, door + name); };
    };
    const struct {
        const char* name;
        Arrange arrange;
        std::string message;
        std::string log = "QUARVEX.LOG"; // where the refusal is logged; "" for nowhere
    } cases[] = {
        {"text after the ] of a section line", ini("[door] idle_limit = 5\n"),
         "plinthar.ini line 1: text after the section's ]"},
        {"CR-only line ends", ini("[log]\rlimit_kb = 64\r[door]\ridle_limit = 300\r"),
         "plinthar.ini line 1: a CR without LF (lines end in LF or CR LF)"},
        {"a link that leads nowhere", link("gone.ini", "plinthar.ini"),
         "plinthar.ini: a link that leads nowhere (or round a loop)"},
        {"a link that leads nowhere, in upper case", link("gone.ini", "PLINTHAR.INI"),
         "plinthar.ini: a link that leads nowhere (or round a loop)"},
        {"a link loop", link("plinthar.ini", "plinthar.ini"),
         "plinthar.ini: a link that leads nowhere (or round a loop)"},
        {"a FIFO",
         [](const std::string& door) {
             ASSERT_EQ(::mkfifo((door + "plinthar.ini").c_str(), 0600), 0);
         },
         "plinthar.ini: a FIFO, device or socket, not a file"},
        {"a link to a device", link("/dev/null", "plinthar.ini"),
         "plinthar.ini: a FIFO, device or socket, not a file"},
        {"a refused file whose own log is sound",
         ini("[log]\nfile = door.log\n[door]\nidle_limit = 5\n"),
         "plinthar.ini line 4: [door] idle_limit: 0 (no limit) or at least 120 seconds",
         "door.log"},
        {"the settings file as the log", ini("[log]\nfile = plinthar.ini\n"),
         "plinthar.ini: [log] file: plinthar.ini, a file of the door's own"},
        {"the wall as the log, in lower case", ini("[log]\nfile = quarvex.lin\n"),
         "plinthar.ini: [log] file: QUARVEX.LIN, a file of the door's own"},
        {"the second lock file as the log", ini("[log]\nfile = QUARVEX.LK2\n"),
         "plinthar.ini: [log] file: QUARVEX.LK2, a file of the door's own"},
        {"the tally through a link to the door's folder",
         [ini](const std::string& door) {
             // "here" leads back to the folder itself, so here/QUARVEX.TOP is the tally under
             // another path. The case creates no tally, so the refusal has to work for a file that
             // does not exist yet.
             fs::create_symlink(".", door + "here");
             ini("[log]\nfile = here/QUARVEX.TOP\n")(door);
         },
         "plinthar.ini: [log] file: QUARVEX.TOP, a file of the door's own"},
        {"where the wall's link leads",
         [put, ini](const std::string& door) {
             fs::create_directory(door + "data");
             put(door + "data/wall.lin", DefaultLinBytes());
             // The wall's own name is the link and the setting names its target, yet the message
             // gives the door's name for it, QUARVEX.LIN.
             fs::create_symlink("data/wall.lin", door + "QUARVEX.LIN");
             ini("[log]\nfile = data/wall.lin\n")(door);
         },
         "plinthar.ini: [log] file: QUARVEX.LIN, a file of the door's own"},
        {"the program",
         [put](const std::string& door) {
             // The literal is split because a hex escape takes in every hex digit that follows,
             // and the E of ELF is one.
             put(door + "plinthar", "\x7f"
                                    "ELF");
             put(door + "plinthar.ini", "[log]\nfile = " + door + "plinthar\n");
         },
         "plinthar.ini: [log] file: the program itself"},
        {"a folder",
         [ini](const std::string& door) {
             fs::create_directory(door + "logs");
             ini("[log]\nfile = logs\n")(door);
         },
         "plinthar.ini: [log] file: a folder, not a file"},
        {"a folder at the default log's name",
         [](const std::string& door) { fs::create_directory(door + "QUARVEX.LOG"); },
         "plinthar.ini: [log] file: a folder, not a file", ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string door = "door" + std::to_string(++n) + "/";
        fs::create_directories(Dir() + door);
        FreshWall();
        PrepareVisit();
        fake::SetProgramPath(Dir() + door + "plinthar");
        c.arrange(Dir() + door);
        // Taken after the case has laid out its files and before the visit, so a difference later
        // is the visit's doing.
        const auto before = Snapshot(Dir() + door);
        fake::RemoteBytes("\r");
        EXPECT_EQ(RunVisit(), 255);
        EXPECT_BYTES(fake::Local(), "[\\xFE] " + fake::Escaped(c.message) + "\\r\\n");
        EXPECT_BYTES(fake::Remote(), "");
        EXPECT_EQ(std::count(fake::Log().begin(), fake::Log().end(), "FossilInit 0"), 0);
        auto after = Snapshot(Dir() + door);
        if (!c.log.empty()) {
            const std::string line = ReadFile(door + c.log);
            // The first 20 characters of the log line are not compared. The min keeps substr from
            // throwing on a missing or shorter log, which then simply fails the comparison.
            // Comparing all the rest also shows that nothing follows the one line.
            EXPECT_EQ(line.substr(std::min<std::size_t>(line.size(), 20)),
                      "node=0 warning=\"stopped at start: " + c.message + "\"\n");
            // The log is the one file a refusal may add, and no case with a log name creates it
            // beforehand. Where the log is "", nothing is taken out and the folder must match as
            // it stands.
            after.erase(c.log);
        }
        EXPECT_EQ(after, before) << "the refusal made or changed a file";
    }
}

// The default log at a file of the door's own: through a second link to the file, or through
// a link at the own file's name. Neither has a name like the log's, so only the files
// themselves tell; each is refused before the line, and logged nowhere.
TEST_F(SettingsVisitTest, TheDefaultLogAtAFileOfTheDoorsOwnIsRefused) {
    namespace fs = std::filesystem;
    const struct {
        const char* name;
        std::function<void(const std::string& door)> arrange;
        std::string message;
    } cases[] = {
        {"the wall under the log's name as well",
         [](const std::string& door) {
             // create_hard_link fails if the name exists, so the plain log made for each case goes
             // first.
             fs::remove(door + "QUARVEX.LOG");
             fs::create_hard_link(door + "QUARVEX.LIN", door + "QUARVEX.LOG");
         },
         "plinthar.ini: [log] file: QUARVEX.LIN, a file of the door's own"},
        {"the screen a link to the log",
         [](const std::string& door) {
             fs::remove(door + "QUARVEX.ANS");
             // Here the link runs the other way: the door's own name leads to the log, and the
             // message still names the door's file.
             fs::create_symlink("QUARVEX.LOG", door + "QUARVEX.ANS");
         },
         "plinthar.ini: [log] file: QUARVEX.ANS, a file of the door's own"},
        {"the program under the log's name as well",
         [](const std::string& door) {
             fs::remove(door + "QUARVEX.LOG");
             fs::create_hard_link(door + "plinthar", door + "QUARVEX.LOG");
         },
         "plinthar.ini: [log] file: the program itself"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string door = Dir() + "own" + std::to_string(++n) + "/";
        fs::create_directories(door);
        for (const char* name : {"QUARVEX.LIN", "QUARVEX.ANS", "QUARVEX.LOG", "plinthar"}) {
            // The unnamed stream closes at the end of the statement, so the bytes are on disk
            // before the case links or removes anything. Each file holds its own name, which makes
            // the four tell apart in a Snapshot.
            std::ofstream(door + name) << name;
        }
        FreshWall();
        PrepareVisit();
        fake::SetProgramPath(door + "plinthar");
        c.arrange(door);
        const auto before = Snapshot(door);
        fake::RemoteBytes("\r");
        EXPECT_EQ(RunVisit(), 255);
        EXPECT_BYTES(fake::Local(), "[\\xFE] " + fake::Escaped(c.message) + "\\r\\n");
        EXPECT_EQ(std::count(fake::Log().begin(), fake::Log().end(), "FossilInit 0"), 0);
        // Nothing is erased first, unlike in the test above: a line logged here would land in one
        // of the door's own files and show up as a change.
        EXPECT_EQ(Snapshot(door), before) << "the refusal made or changed a file";
    }
}

TEST_F(SettingsVisitTest, AGoodFileChangesNothingTheCallerSees) {
    PrepareVisit();
    fake::RemoteBytes("\r");
    ASSERT_EQ(RunVisit(), 0);
    // A copy, since the second visit's output is compared with it after the fake line has been
    // used again.
    const std::string without = fake::Remote();

    FreshWall();
    PrepareVisit();
    // The character set named as it is by default: code page 437, byte for byte, and the
    // line never set to UTF-8.
    WriteFile("plinthar.ini", "[log]\nlimit_kb = 64\n[door]\ncharset = CP437\nkeys =\n");
    fake::RemoteBytes("\r");
    ASSERT_EQ(RunVisit(), 0);
    EXPECT_SAME_BYTES(fake::Remote(), without);
    // Shows that the settings were really read: a visit that ignored them would send the same
    // bytes.
    EXPECT_EQ(Settings.Log.LimitKb, 64u);
    for (const std::string& line : fake::Log()) {
        EXPECT_EQ(line.find("FossilSendUtf8"), std::string::npos) << line;
    }
}

TEST_F(SettingsVisitTest, AFolderInThePlaceOfTheFileIsRefused) {
    PrepareVisit();
    std::filesystem::create_directory(Dir() + "plinthar.ini");
    EXPECT_EQ(RunVisit(), 255);
    EXPECT_BYTES(fake::Local(), R"([\xFE] plinthar.ini: a folder, not a file\r\n)");
}

// The two DOOR32.SYS settings take their words in any case, and nothing else.
TEST(Settings, TheDoor32SettingsTakeTheirWordsAlone) {
    EXPECT_EQ(Refusal("[door]\ndoor32_name = ALIAS\ndoor32_socket = Telnet\n"), "(taken)");
    // The word is kept as it was typed and not lowered, so code that reads this setting has to
    // compare it without regard to case.
    EXPECT_EQ(StrView(Settings.Door.Door32Name), "ALIAS");
    EXPECT_EQ(StrView(Settings.Door.Door32Socket), "Telnet");
    EXPECT_EQ(Refusal("[door]\ndoor32_name = handle\n"),
              "plinthar.ini line 2: [door] door32_name: not real or alias");
    EXPECT_EQ(Refusal("[door]\ndoor32_socket = raw\n"),
              "plinthar.ini line 2: [door] door32_socket: not auto, telnet or plain");
    // With no text the words go back to their defaults, so nothing of ALIAS or Telnet outlives the
    // parse that set it.
    EXPECT_EQ(Refusal(""), "(taken)");
    EXPECT_EQ(StrView(Settings.Door.Door32Name), "real");
    EXPECT_EQ(StrView(Settings.Door.Door32Socket), "auto");
}

} // namespace
