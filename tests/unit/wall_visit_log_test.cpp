// The visit's line in QUARVEX.LOG for each way a visit ends, what the settings change about
// the log, and a log that cannot be written, which must not change the visit.
#include "tests/unit/wall_fixture.h"
#include "tests/unit/wall_visit.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "door/log.h"
#include "wall/settings.h"

namespace {

using namespace wall;

// "YYYY-MM-DD HH:MM:SS " with a digit wherever the pattern has a 9. No std::regex: its
// inlined automaton trips GCC 12's maybe-uninitialized warning in the sanitizer build.
constexpr std::string_view StampPattern = "9999-99-99 99:99:99 ";

bool StartsWithStamp(const std::string& line) {
    if (line.size() < StampPattern.size()) {
        return false;
    }
    for (std::size_t i = 0; i < StampPattern.size(); ++i) {
        const bool digit = line[i] >= '0' && line[i] <= '9';
        if (StampPattern[i] == '9' ? !digit : line[i] != StampPattern[i]) {
            return false;
        }
    }
    return true;
}

class VisitLogTest : public WallTest {
  protected:
    // The log's lines with their date and time checked and cut off.
    std::vector<std::string> LogLines(const std::string& name = "QUARVEX.LOG") const {
        std::vector<std::string> lines;
        const std::string text = ReadFile(name);
        std::size_t from = 0;
        while (from < text.size()) {
            const std::size_t end = text.find('\n', from);
            if (end == std::string::npos) {
                ADD_FAILURE() << "a line without its end: " << fake::Escaped(text.substr(from));
                break;
            }
            const std::string line = text.substr(from, end - from);
            if (!StartsWithStamp(line)) {
                ADD_FAILURE() << "no date and time at the start of " << line;
                lines.push_back(line);
            } else {
                lines.push_back(line.substr(StampPattern.size()));
            }
            from = end + 1;
        }
        EXPECT_EQ(text.find("SECRET"), std::string::npos) << "DOOR.SYS line 14 reached the log";
        return lines;
    }
    // A new program start in an empty scratch folder, ready for a visit.
    void FreshFolder() {
        FreshWall();
        std::filesystem::remove_all(Dir());
        std::filesystem::create_directories(Dir());
        PrepareVisit();
    }
    std::string OnlyLine() const {
        const auto lines = LogLines();
        EXPECT_EQ(lines.size(), 1u);
        return lines.empty() ? "" : lines.back();
    }
};

const std::vector<Key> WriteHi = {Left, Left, Enter, Plain("H"), Up, Plain("i"), Enter};

TEST_F(VisitLogTest, EachEndingHasItsLine) {
    // Where the banner starts on the line, for a carrier that drops inside it.
    PrepareVisit();
    Script(Side::CallerOnRemoteLine, WriteHi);
    ASSERT_EQ(RunVisit(), 0);
    const std::size_t thnx = fake::Remote().find("Thnx");
    ASSERT_NE(thnx, std::string::npos);

    const struct {
        const char* name;
        std::function<void()> arrange;
        int exit;
        std::string line;
    } cases[] = {
        {"quit",                                                   [] { fake::RemoteBytes("\r"); },                   0,
         R"(node=1 user="Jane Caller" line=COM1:device end=normal exit=0 liner=none)"                                                                                                                        },
        {"a liner saved",                                          [] { Script(Side::CallerOnRemoteLine, WriteHi); }, 0,
         R"(node=1 user="Jane Caller" line=COM1:device end=normal exit=0 liner=saved)"                                                                                                                       },
        {"carrier lost in the menu",                               [] { fake::DropCarrierAtMs(300); },                0,
         R"(node=1 user="Jane Caller" line=COM1:device end=carrier-lost exit=0 liner=none)"                                                                                                                  },
        {"carrier lost in the banner after a liner",
         [thnx] {
             Script(Side::CallerOnRemoteLine, WriteHi);
             fake::DropCarrierAfterSent(thnx + 4);
         },                                                                                                           0,   R"(node=1 user="Jane Caller" line=COM1:device end=carrier-lost exit=0 liner=lost)"},
        {"time up",
         [this] {
             WriteDropFile(1, "Jane Caller", 5);
             Script(Side::CallerOnRemoteLine, {Left, Left, Enter, Plain("H")});
         },                                                                                                           0,   R"(node=1 user="Jane Caller" line=COM1:device end=time-up exit=0 liner=none)"     },
        {"the line cannot be opened",                              [] { fake::SetFossilInitAnswer(0); },              0,
         R"(node=1 user="Jane Caller" line=COM1:device end=line-not-opened exit=0 liner=none)"                                                                                                               },
        {"a run-time error",
         [this] {
             WriteFile("QUARVEX.TOP", "short");
             fake::RemoteBytes("\r");
         },                                                                                                           100,
         R"(node=1 user="Jane Caller" line=COM1:device end=runtime-error exit=100 )"
         R"(place="load QUARVEX.TOP" liner=none)"                                                                                                                                                            },
        {"local mode",
         [this] {
             WriteDropFile(0, "Sysop", 3600);
             fake::LocalKeys("\r");
         },                                                                                                           0,   R"(node=1 user="Sysop" line=local end=normal exit=0 liner=none)"                  },
        {"a telnet line and a name with quotes and control bytes",
         [this] {
             fake::SetEnv("FOSSIL_COM1", "telnet:3");
             WriteDropFile(1, "Ann \"X\"\x01\x82\\", 3600);
             fake::RemoteBytes("\r");
         },                                                                                                           0,
         R"(node=1 user="Ann \x22X\x22\x01\x82\x5C" line=COM1:telnet end=normal exit=0 )"
         R"(liner=none)"                                                                                                                                                                                     },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FreshFolder();
        c.arrange();
        EXPECT_EQ(RunVisit(), c.exit);
        EXPECT_EQ(OnlyLine(), c.line);
    }
}

// A name of control bytes takes four characters a byte in the log: 255 of them are more than
// a line holds. The name is cut after a whole byte and marked, and every field after it stays.
TEST_F(VisitLogTest, ANameOfAnyLengthLeavesEveryFieldItsRoom) {
    const std::string escapes(255, '\x1b');
    const std::string letters(255, 'A');
    const struct {
        const char* name;
        std::string caller;
        bool runtimeError;
        std::string tail; // everything after the quoted name
    } cases[] = {
        {"255 ESC bytes",                      escapes, false, " line=COM1:device end=normal exit=0 liner=none"},
        {"255 ESC bytes and a run-time error", escapes, true,
         R"( line=COM1:device end=runtime-error exit=100 place="load QUARVEX.TOP" liner=none)"                 },
        {"255 letters",                        letters, false, " line=COM1:device end=normal exit=0 liner=none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FreshFolder();
        WriteDropFile(1, c.caller, 3600);
        if (c.runtimeError) {
            WriteFile("QUARVEX.TOP", "short");
        }
        fake::RemoteBytes("\r");
        RunVisit();
        const std::string line = OnlyLine();
        const std::string head = "node=1 user=\"";
        ASSERT_TRUE(line.starts_with(head)) << line;
        ASSERT_TRUE(line.ends_with(c.tail)) << line;
        EXPECT_LE(StampPattern.size() + line.size() + 1, sizeof LogLineRecord::Text);
        const std::string quoted =
            line.substr(head.size(), line.size() - head.size() - c.tail.size());
        if (c.caller == letters) {
            EXPECT_EQ(quoted, letters + "\"") << "a name that fits is kept whole";
            continue;
        }
        // Whole escapes only, as many as fit, then the closing quote and the mark.
        ASSERT_TRUE(quoted.ends_with("\"...")) << quoted;
        const std::string kept = quoted.substr(0, quoted.size() - 4);
        EXPECT_EQ(kept, Repeat(R"(\x1B)", static_cast<int>(kept.size() / 4)));
        EXPECT_GT(kept.size(), 4u * 60) << "the name had less room than the line leaves it";
    }
}

TEST_F(VisitLogTest, VisitsAppendAndWarningsGoInBetween) {
    PrepareVisit();
    fake::RemoteBytes("\r");
    ASSERT_EQ(RunVisit(), 0);
    LogWarning("the shared folder \"is\" slow\r\n");
    FreshWall();
    PrepareVisit(1, "Bob", 3600);
    fake::RemoteBytes("\r");
    ASSERT_EQ(RunVisit(), 0);
    const std::vector<std::string> want = {
        R"(node=1 user="Jane Caller" line=COM1:device end=normal exit=0 liner=none)",
        R"(node=1 warning="the shared folder \x22is\x22 slow\x0D\x0A")",
        R"(node=1 user="Bob" line=COM1:device end=normal exit=0 liner=none)"};
    EXPECT_EQ(LogLines(), want);
}

TEST_F(VisitLogTest, TheSharedFolderAndTheNetworkWarnThere) {
    // A save record cut short while it was written, and an echo area holding a message
    // that is no message and one too large to be a liner.
    PrepareVisit();
    WriteFile("QUARVEX.JNL", "cut short");
    std::filesystem::create_directory(Dir() + "area");
    WriteFile("plinthar.ini", "[network]\narea = " + Dir() +
                                  "area\naddress = 21:1/102\nboard = Board C\n"
                                  "tag = PLINTHAR\norigin = Board C, here\n");
    WriteFile("area/2.msg", "not a message");
    // Written a minute ago: a message this short written just now may still be being written,
    // and the import would leave it for the next look.
    std::filesystem::last_write_time(Dir() + "area/2.msg",
                                     std::filesystem::file_time_type::clock::now() -
                                         std::chrono::minutes(1));
    WriteFile("area/3.msg", std::string(20000, 'x'));
    fake::RemoteBytes("\r");
    ASSERT_EQ(RunVisit(), 0);
    const std::vector<std::string> want = {
        R"x(node=1 warning="a save cut short was finished or undone from its record )x"
        R"x((QUARVEX.JNL)")x",
        R"(node=1 warning="network import passed over 1 malformed, 1 too large")",
        R"(node=1 user="Jane Caller" line=COM1:device end=normal exit=0 liner=none)"};
    EXPECT_EQ(LogLines(), want);
    EXPECT_FALSE(Exists("QUARVEX.JNL"));

    // A quiet area and no record: no warning.
    FreshWall();
    PrepareVisit();
    std::filesystem::remove(Dir() + "QUARVEX.LOG");
    std::filesystem::remove(Dir() + "area/2.msg");
    std::filesystem::remove(Dir() + "area/3.msg");
    fake::RemoteBytes("\r");
    ASSERT_EQ(RunVisit(), 0);
    EXPECT_EQ(OnlyLine(),
              R"(node=1 user="Jane Caller" line=COM1:device end=normal exit=0 liner=none)");
}

TEST_F(VisitLogTest, TheSettingsNameTheLogOrTurnItOff) {
    std::filesystem::create_directories(Dir() + "logs");
    const struct {
        std::string setting;
        std::string logFile; // relative to the scratch folder, "" for no log
    } cases[] = {
        {"file = logs/door.log\n",                   "logs/door.log"     },
        {"file = " + Dir() + "logs/full path.log\n", "logs/full path.log"},
        {"file =\n",                                 ""                  },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        FreshWall();
        PrepareVisit();
        WriteFile("plinthar.ini", "[log]\n" + c.setting);
        fake::RemoteBytes("\r");
        ASSERT_EQ(RunVisit(), 0);
        EXPECT_FALSE(Exists("QUARVEX.LOG"));
        if (!c.logFile.empty()) {
            EXPECT_EQ(LogLines(c.logFile).size(), 1u);
            std::filesystem::remove(Dir() + c.logFile);
        }
        EXPECT_TRUE(Listing("logs").empty());
    }
}

TEST_F(VisitLogTest, TheLogTurnsOverToOneOldCopyAtItsLimit) {
    WriteFile("plinthar.ini", "[log]\nlimit_kb = 1\n");
    // Each visit's line is about 80 bytes: 12 fill the kilobyte, the 13th turns it over.
    std::vector<std::string> names;
    for (int v = 1; v <= 30; ++v) {
        FreshWall();
        names.push_back("Caller " + std::to_string(v));
        PrepareVisit(1, names.back(), 3600);
        fake::RemoteBytes("\r");
        ASSERT_EQ(RunVisit(), 0);
        EXPECT_LE(ReadFile("QUARVEX.LOG").size(), 1024u);
        EXPECT_LE(ReadFile("QUARVEX.LOG.1").size(), 1024u);
    }
    // Together the two files hold the newest lines, in order, none cut or doubled.
    std::vector<std::string> kept = LogLines("QUARVEX.LOG.1");
    const std::vector<std::string> current = LogLines();
    kept.insert(kept.end(), current.begin(), current.end());
    ASSERT_GT(kept.size(), 12u);
    ASSERT_GT(LogLines("QUARVEX.LOG.1").size(), 10u) << "the old copy is a full log";
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const std::string& name = names[names.size() - kept.size() + i];
        EXPECT_EQ(kept[i],
                  "node=1 user=\"" + name + "\" line=COM1:device end=normal exit=0 liner=none");
    }
    EXPECT_EQ(Listing(),
              (std::vector<std::string>{"QUARVEX.LCK", "QUARVEX.LIN", "QUARVEX.LK2", "QUARVEX.LOG",
                                        "QUARVEX.LOG.1", "QUARVEX.TOP", "bbs", "plinthar.ini"}));
}

// A board whose door folder takes no new files but whose files are writable (the door saves
// in place there): a full log cannot turn over, so it takes no more lines, and the visit
// goes on as ever, its liner saved.
TEST_F(VisitLogTest, AFullLogInAFolderThatTakesNoNewFilesStaysAtItsLimit) {
    namespace fs = std::filesystem;
    WriteFile("plinthar.ini", "[log]\nlimit_kb = 1\n");
    PrepareVisit();
    Script(Side::CallerOnRemoteLine, WriteHi);
    ASSERT_EQ(RunVisit(), 0);
    const std::string lin = ReadFile("QUARVEX.LIN");
    const std::string full = std::string(1000, 'x') + "\n";
    WriteFile("QUARVEX.LOG", full);
    for (const auto& e : fs::directory_iterator(Dir())) {
        if (e.is_regular_file()) {
            fs::permissions(e.path(), fs::perms::owner_read | fs::perms::owner_write |
                                          fs::perms::group_read | fs::perms::group_write |
                                          fs::perms::others_read | fs::perms::others_write);
        }
    }
    const fs::perms open = fs::status(Dir()).permissions();
    fs::permissions(Dir(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    FreshWall();
    PrepareVisitEnvironment();
    Script(Side::CallerOnRemoteLine, WriteHi);
    {
        const OrdinaryUser user;
        EXPECT_EQ(RunVisit(), 0);
    }
    fs::permissions(Dir(), open);
    EXPECT_TRUE(LinerWritten);
    EXPECT_NE(ReadFile("QUARVEX.LIN"), lin) << "the liner was not saved in place";
    EXPECT_EQ(ReadFile("QUARVEX.LOG"), full);
    EXPECT_FALSE(Exists("QUARVEX.LOG.1"));
}

TEST_F(VisitLogTest, ALogThatCannotBeWrittenChangesNothingInTheVisit) {
    PrepareVisit();
    Script(Side::CallerOnRemoteLine, WriteHi);
    ASSERT_EQ(RunVisit(), 0);
    const std::string remote = fake::Remote();
    const std::string lin = ReadFile("QUARVEX.LIN");

    const struct {
        const char* name;
        std::function<void()> arrange;
        bool asOrdinaryUser = false; // for whom a read-only file really is one
    } cases[] = {
        {"a read-only log",
         [this] {
             WriteFile("QUARVEX.LOG", "an older line\n");
             std::filesystem::permissions(Dir() + "QUARVEX.LOG",
                                          std::filesystem::perms::owner_read |
                                              std::filesystem::perms::group_read |
                                              std::filesystem::perms::others_read);
             std::filesystem::permissions(Dir(), std::filesystem::perms::all);
         },                                       true},
        {"a link in the log's place",
         [this] { std::filesystem::create_symlink(Dir() + "elsewhere", Dir() + "QUARVEX.LOG"); }          },
        {"a FIFO in the log's place",
         [this] { ASSERT_EQ(::mkfifo((Dir() + "QUARVEX.LOG").c_str(), 0600), 0); }},
        {"a log in a folder that is not there",
         [this] { WriteFile("plinthar.ini", "[log]\nfile = no/such/folder.log\n"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FreshFolder();
        c.arrange();
        Script(Side::CallerOnRemoteLine, WriteHi);
        if (c.asOrdinaryUser) {
            const OrdinaryUser user;
            EXPECT_EQ(RunVisit(), 0);
        } else {
            EXPECT_EQ(RunVisit(), 0);
        }
        EXPECT_SAME_BYTES(fake::Remote(), remote);
        EXPECT_SAME_BYTES(ReadFile("QUARVEX.LIN"), lin);
        EXPECT_FALSE(std::filesystem::exists(Dir() + "elsewhere"));
        if (c.asOrdinaryUser) {
            EXPECT_EQ(ReadFile("QUARVEX.LOG"), "an older line\n");
        }
    }
}

// A door folder whose path leaves room for "QUARVEX.LOG" but not for the old copy's name:
// no log, and the data files' own names, too long as well, end the visit. A log setting
// that would not fit in a folder whose data files do: refused, in the default log.
TEST_F(VisitLogTest, ALogNameThatWouldBeCutIsNoLogOrRefused) {
    PrepareVisit();
    const struct {
        std::size_t pathLength; // of the door folder, its separator included
        std::string setting;
        int exit;
        std::string refusal;
    } cases[] = {
        {255 - 12,                           "",          3,   ""},
        { 200, "[log]\nfile = " + std::string(60, 'n') + "\n", 255,
         "plinthar.ini: [log] file: too long in the door's folder (its path and .1 over 255 "
         "bytes)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pathLength);
        const std::string head = Dir() + std::string(100, 'a') + "/";
        const std::string deep = head + std::string(c.pathLength - head.size() - 1, 'b') + "/";
        ASSERT_EQ(deep.size(), c.pathLength);
        std::filesystem::create_directories(deep);
        const std::string inDeep = deep.substr(Dir().size());
        if (!c.setting.empty()) {
            WriteFile(inDeep + "plinthar.ini", c.setting);
        }
        FreshWall();
        PrepareVisitEnvironment();
        fake::SetProgramPath(deep + "plinthar");
        fake::RemoteBytes("\r");
        EXPECT_EQ(RunVisit(), c.exit);
        if (!c.refusal.empty()) {
            EXPECT_BYTES(fake::Local(), "[\\xFE] " + c.refusal + "\\r\\n");
            const auto lines = LogLines(inDeep + "QUARVEX.LOG");
            EXPECT_EQ(lines, std::vector<std::string>{
                                 "node=0 warning=\"stopped at start: " + c.refusal + "\""});
            std::filesystem::remove(deep + "QUARVEX.LOG");
        }
        for (const auto& e : std::filesystem::recursive_directory_iterator(Dir())) {
            const std::string name = e.path().filename().string();
            EXPECT_TRUE(name.find("LOG") == std::string::npos &&
                        name.find("nnn") == std::string::npos)
                << e.path();
        }
        std::filesystem::remove_all(Dir() + std::string(100, 'a'));
    }
}

} // namespace
