// The drop file readers over real files: the DOOR.SYS and DOOR32.SYS files that board
// software writes, small generated ones for each line that matters, short, long and damaged
// files, names in UTF-8, several spellings of the file's name, and the number, date and time
// parsers on their own.
#include "tests/unit/kit_fixture.h"

#include <climits>
#include <fstream>
#include <sstream>

#include "door/drop_file.h"
#include "door/watchdog.h"

namespace {

using kit::Joined;
using kit::Str;
using Lines = std::vector<std::string>;

// The sample files in tests/dropfiles/, as board software writes them.
std::string SampleDropFile(const std::string& name) {
    std::ifstream in(std::string(PLINTHAR_DROPFILES_DIR) + "/" + name, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    EXPECT_FALSE(all.str().empty()) << "cannot read the sample " << name;
    return all.str();
}

// 52 lines in which each line says which it is: text lines "L<n>", number lines <n>,
// the date and time lines values that no other line could give.
Lines NumberedLines() {
    Lines l(52);
    for (std::size_t n = 1; n <= 52; ++n) {
        l[n - 1] = "L" + std::to_string(n);
    }
    auto at = [&l](std::size_t n) -> std::string& { return l[n - 1]; };
    at(1) = "COM3:";
    for (const std::size_t n : {15u, 18u, 19u, 26u, 28u, 29u, 30u, 47u, 48u, 49u}) {
        at(n) = std::to_string(n * 100 + n);
    }
    at(17) = "11/22/33";
    at(20) = "NG";
    at(44) = "12:34";
    at(45) = "05:06";
    return l;
}

std::string Joined(const Lines& lines, const char* end) {
    std::string out;
    for (const std::string& l : lines) {
        out += l + end;
    }
    return out;
}

class DropFileTest : public kit::KitTest {
  protected:
    void Read(const std::string& content) {
        WriteFile("DOOR.SYS", content);
        ReadDropFile(DirStr());
    }
    void ReadLines(const Lines& lines) { Read(Joined(lines, "\r\n")); }
    // From the start of a program, the numbered lines with line n (1-based) as `text`.
    void ReadWithLine(std::size_t n, const std::string& text) {
        Fresh();
        Lines l = NumberedLines();
        l[n - 1] = text;
        ReadLines(l);
    }
    void ExpectCountStarted(std::int32_t ticks) {
        EXPECT_TRUE(DoorState.DropFileLoaded);
        EXPECT_EQ(DoorState.TicksLeft, ticks);
        EXPECT_EQ(GetIntVector(TimerTickVector), &TickHandler);
        EXPECT_EQ(fake::Log(), Lines{"vector set"}) << Joined(fake::Log());
    }
};

// What a whole DOOR.SYS gives each field: the documented sample, what a Linux board writes
// (LF alone ends each line), and lines that each say which they are, under each line end.
struct FieldCase {
    std::string Name;
    std::string Content;
    bool FolderWithSeparator; // the folder given with its trailing '/', or without
    int Com;
    const char* User;
    const char* Line11;
    const char* Line12;
    const char* Line13;
    const char* Line14;
    int Line15;
    int Month, Day, Year; // line 17
    int Seconds, Minutes; // lines 18 and 19
    bool NotNg;           // line 20
    int Line26, Line28, Line29, Line30;
    const char* Line35;
    const char* Line36;
    int Hour44, Minute44, Hour45, Minute45;
    int Line47, Line48, Line49;
    const char* Line50;
    std::int32_t Ticks;
};

std::vector<FieldCase> FieldCases() {
    // A few fields a line, as a DOOR.SYS groups them.
    // clang-format off
    std::vector<FieldCase> cases = {
        {.Name = "the documented sample, CR LF", .Content = SampleDropFile("DOOR.SYS.gap-sample-crlf"),
         .FolderWithSeparator = false, .Com = 1, .User = "Rick Greer", .Line11 = "Lewisville, Tx.",
         .Line12 = "214 221-7814", .Line13 = "214 221-7814", .Line14 = "PASSWORD", .Line15 = 110,
         .Month = 3, .Day = 14, .Year = 88, .Seconds = 7560, .Minutes = 126, .NotNg = true,
         .Line26 = 1, .Line28 = 0, .Line29 = 0, .Line30 = 0, .Line35 = "Michael", .Line36 = "Stud",
         .Hour44 = 14, .Minute44 = 32, .Hour45 = 7, .Minute45 = 30, .Line47 = 3, .Line48 = 23456,
         .Line49 = 76329 - 65536, // the low 16 bits
         .Line50 = "A File Sucker", .Ticks = 137592}, // 7560 s at 18.2 ticks a second
        {.Name = "what a Linux board writes, LF alone", .Content = SampleDropFile("DOOR.SYS.native-lf"),
         .FolderWithSeparator = true, .Com = 1, .User = "Jane Caller", .Line11 = "Anytown, ST",
         .Line12 = "555-555-0100", .Line13 = "555-555-0100", .Line14 = "SECRET", .Line15 = 50,
         .Month = 5, .Day = 30, .Year = 25, .Seconds = 2700, .Minutes = 45, .NotNg = true,
         .Line26 = 7, .Line28 = 0, .Line29 = 3, .Line30 = 0, .Line35 = "Sysop", .Line36 = "Jane",
         .Hour44 = 21, .Minute44 = 15, .Hour45 = 19, .Minute45 = 2, .Line47 = 0, .Line48 = 0,
         .Line49 = 512, .Line50 = "", .Ticks = 49140},
    };
    for (const char* end : {"\r\n", "\n", "\r"}) {
        cases.push_back(
            {.Name = "each line its own field, line end " + fake::Escaped(end),
             .Content = Joined(NumberedLines(), end), .FolderWithSeparator = true, .Com = 3,
             .User = "L10", .Line11 = "L11", .Line12 = "L12", .Line13 = "L13", .Line14 = "L14",
             .Line15 = 1515, .Month = 11, .Day = 22, .Year = 33, .Seconds = 1818, .Minutes = 1919,
             .NotNg = false, .Line26 = 2626, .Line28 = 2828, .Line29 = 2929, .Line30 = 3030,
             .Line35 = "L35", .Line36 = "L36", .Hour44 = 12, .Minute44 = 34, .Hour45 = 5,
             .Minute45 = 6, .Line47 = 4747, .Line48 = 4848, .Line49 = 4949, .Line50 = "L50",
             .Ticks = 33087}); // 1818 * 18.2 = 33087.6
    }
    // clang-format on
    return cases;
}

TEST_F(DropFileTest, EachLineGoesToItsOwnField) {
    for (const FieldCase& c : FieldCases()) {
        SCOPED_TRACE(c.Name);
        Fresh();
        WriteFile("DOOR.SYS", c.Content);
        // Without the separator the reader puts one in; with it, no second one.
        const std::string dir = c.FolderWithSeparator ? Dir() : Dir().substr(0, Dir().size() - 1);
        ReadDropFile(Str(dir));
        const DoorStateRecord& d = DoorState;
        EXPECT_EQ(StrView(d.DropFilePath), Dir() + "DOOR.SYS");
        EXPECT_EQ(d.ComNumber, c.Com);
        EXPECT_EQ(StrView(d.UserName), c.User);
        EXPECT_EQ(StrView(d.DropLine11), c.Line11);
        EXPECT_EQ(StrView(d.DropLine12), c.Line12);
        EXPECT_EQ(StrView(d.DropLine13), c.Line13);
        EXPECT_EQ(StrView(d.DropLine14), c.Line14);
        EXPECT_EQ(d.DropLine15, c.Line15);
        EXPECT_EQ(d.DropLine17.Month, c.Month);
        EXPECT_EQ(d.DropLine17.Day, c.Day);
        EXPECT_EQ(d.DropLine17.Year, c.Year);
        EXPECT_EQ(d.SecondsLeft, c.Seconds);
        EXPECT_EQ(d.MinutesLeft, c.Minutes);
        EXPECT_EQ(d.DropLine20NotNG, c.NotNg);
        EXPECT_EQ(d.DropLine26, c.Line26);
        EXPECT_EQ(d.DropLine28, c.Line28);
        EXPECT_EQ(d.DropLine29, c.Line29);
        EXPECT_EQ(d.DropLine30, c.Line30);
        EXPECT_EQ(StrView(d.DropLine35), c.Line35);
        EXPECT_EQ(StrView(d.DropLine36), c.Line36);
        EXPECT_EQ(d.DropLine44.Hour, c.Hour44);
        EXPECT_EQ(d.DropLine44.Minute, c.Minute44);
        EXPECT_EQ(d.DropLine45.Hour, c.Hour45);
        EXPECT_EQ(d.DropLine45.Minute, c.Minute45);
        EXPECT_EQ(d.DropLine47, c.Line47);
        EXPECT_EQ(d.DropLine48, c.Line48);
        EXPECT_EQ(d.DropLine49, c.Line49);
        EXPECT_EQ(StrView(d.DropLine50), c.Line50);
        ExpectCountStarted(c.Ticks);
    }
}

TEST_F(DropFileTest, LineOneGivesThePortByItsFourthCharacterAlone) {
    const struct {
        const char* line;
        std::uint8_t com;
    } cases[] = {
        {"COM0:",  0},
        {"COM1:",  1},
        {"COM2:",  2},
        {"COM9:",  9},
        {"COM10:", 1},
        {"COMX:",  0},
        {"COM1",   1},
        {"com4:",  4},
        {"COM",    0},
        {"",       0},
        {"COM 5:", 0},
        {"COM-:",  0},
        {"COM$:",  0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("line 1 \"") + c.line + "\"");
        ReadWithLine(1, c.line);
        EXPECT_EQ(DoorState.ComNumber, c.com);
    }
}

TEST_F(DropFileTest, LineEighteenGivesTheSecondsAndTheTickCount) {
    const struct {
        const char* line;
        std::uint16_t seconds;
        std::int32_t ticks;
    } cases[] = {
        {"1200",  1200,  21840  },
        {"1200 ", 0,     0      },
        {" 1200", 1200,  21840  },
        {"+1200", 1200,  21840  },
        {"$4B0",  1200,  21840  },
        {"12x",   0,     0      },
        {"",      0,     0      },
        {"0",     0,     0      },
        {"1",     1,     18     },
        {"-1",    65535, 1192737},
        {"65535", 65535, 1192737},
        {"65536", 0,     0      },
        {"65537", 1,     18     },
        {"15360", 15360, 279552 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("line 18 \"") + c.line + "\"");
        ReadWithLine(18, c.line);
        EXPECT_EQ(DoorState.SecondsLeft, c.seconds);
        EXPECT_EQ(DoorState.TicksLeft, c.ticks);
        EXPECT_FALSE(DoorState.TimeUp) << "no tick has fallen yet";
    }
}

TEST_F(DropFileTest, LineTwentyIsNotNgUnlessExactlyNg) {
    const struct {
        const char* line;
        bool notNg;
    } cases[] = {
        {"NG",  false},
        {"ng",  true },
        {"GR",  true },
        {"NG ", true },
        {" NG", true },
        {"",    true },
        {"N",   true },
        {"NGX", true }
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("line 20 \"") + c.line + "\"");
        ReadWithLine(20, c.line);
        EXPECT_EQ(DoorState.DropLine20NotNG, c.notNg);
    }
}

TEST_F(DropFileTest, TheNameIsTheLineAsReadCutTo255) {
    const std::string long300 = std::string(250, 'N') + "ABCDEFGHIJ" + std::string(40, 'z');
    // clang-format off
    const struct {
        std::string line;
        std::string name;
    } cases[] = {
        {long300, long300.substr(0, 255)},
        {"", ""},
        {"  Mixed Case  ", "  Mixed Case  "},
        {"\xFE\x01 odd", "\xFE\x01 odd"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE("line 10 \"" + fake::Escaped(c.line) + "\"");
        ReadWithLine(10, c.line);
        EXPECT_EQ(StrView(DoorState.UserName), c.name);
        EXPECT_EQ(StrView(DoorState.DropLine11), "L11") << "the long line is skipped whole";
    }
}

// A file that ends early, or a Ctrl-Z in it, leaves every later line empty: texts empty,
// numbers 0, and the NG flag true, whatever the fields held before.
TEST_F(DropFileTest, LinesAfterTheEndReadEmpty) {
    Lines upToTen = NumberedLines();
    upToTen.resize(10);
    std::string tenLines = Joined(upToTen, "\r\n");
    tenLines.resize(tenLines.size() - 2);
    Lines ctrlZ = NumberedLines();
    ctrlZ[10] = "\x1A" + ctrlZ[10];
    // clang-format off
    const struct {
        const char* name;
        std::string file;
    } cases[] = {
        {"ten lines, the last without an end", tenLines},
        {"Ctrl-Z at the start of line 11", Joined(ctrlZ, "\r\n")},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        DoorState.DropLine11 = Str("old");
        DoorState.DropLine50 = Str("old");
        DoorState.DropLine15 = 99;
        DoorState.SecondsLeft = 5;
        DoorState.DropLine17 = {9, 9, 9};
        DoorState.DropLine44 = {9, 9};
        Read(c.file);
        const DoorStateRecord& d = DoorState;
        EXPECT_EQ(d.ComNumber, 3);
        EXPECT_EQ(StrView(d.UserName), "L10");
        EXPECT_EQ(StrView(d.DropLine11), "");
        EXPECT_EQ(StrView(d.DropLine50), "");
        EXPECT_EQ(d.DropLine15, 0);
        EXPECT_EQ(d.DropLine17.Day + d.DropLine17.Month + d.DropLine17.Year, 0);
        EXPECT_EQ(d.DropLine44.Hour + d.DropLine44.Minute, 0);
        EXPECT_EQ(d.SecondsLeft, 0);
        EXPECT_TRUE(d.DropLine20NotNG);
        ExpectCountStarted(0);
    }
}

TEST_F(DropFileTest, LinesAfterTheFiftySecondAreNeverRead) {
    Lines l = NumberedLines();
    for (int extra = 1; extra <= 60; ++extra) {
        l.push_back(extra % 2 == 0 ? "COM7:" : "$$$ not a line of the file");
    }
    ReadLines(l);
    EXPECT_EQ(DoorState.ComNumber, 3);
    EXPECT_EQ(StrView(DoorState.UserName), "L10");
    EXPECT_EQ(StrView(DoorState.DropLine50), "L50");
    ExpectCountStarted(33087);
}

TEST_F(DropFileTest, ALowerCaseFileNameIsFound) {
    WriteFile("door.sys", Joined(NumberedLines(), "\n"));
    ReadDropFile(DirStr());
    EXPECT_EQ(StrView(DoorState.UserName), "L10");
    ExpectCountStarted(33087);
}

// Nothing to open: the visit keeps the defaults and has no time limit.
TEST_F(DropFileTest, NoReadableFileChangesNothingButThePath) {
    std::filesystem::create_directory(Dir() + "sub");
    std::filesystem::create_directory(Dir() + "sub/DOOR.SYS");
    const struct {
        const char* name;
        std::string dir;
        std::string path;
    } cases[] = {
        {"no DOOR.SYS",                 Dir(),         Dir() + "DOOR.SYS"    },
        {"DOOR.SYS is a folder",        Dir() + "sub", Dir() + "sub/DOOR.SYS"},
        {"empty folder name: the root", "",            "/DOOR.SYS"           },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        ReadDropFile(Str(c.dir));
        EXPECT_EQ(StrView(DoorState.DropFilePath), c.path);
        EXPECT_FALSE(DoorState.DropFileLoaded);
        EXPECT_EQ(StrView(DoorState.UserName), "UnKnown");
        EXPECT_EQ(DoorState.ComNumber, 0);
        EXPECT_EQ(DoorState.TicksLeft, 0);
        EXPECT_EQ(GetIntVector(TimerTickVector), nullptr);
        EXPECT_EQ(fake::Log(), Lines{}) << Joined(fake::Log());
    }
}

// Two spellings of the name and no exact one: the first in byte order is read ("Door.SYS",
// "D" before "d"), as the folder gives it, not the lower-case spelling.
TEST_F(DropFileTest, OfSeveralSpellingsTheFirstInByteOrderIsRead) {
    Lines first = NumberedLines();
    first[9] = "From Door.SYS";
    Lines second = NumberedLines();
    second[9] = "From door.sys";
    WriteFile("door.sys", Joined(second, "\r\n"));
    WriteFile("Door.SYS", Joined(first, "\r\n"));
    ReadDropFile(DirStr());
    EXPECT_EQ(StrView(DoorState.UserName), "From Door.SYS");
}

// A name that is valid UTF-8 beyond ASCII is taken as UTF-8, one code page 437 cell per
// character; anything else is code page 437 already and stays byte for byte.
TEST_F(DropFileTest, NamesInUtf8BecomeCodePage437) {
    const struct {
        const char* what;
        std::string line;
        std::string name;
    } cases[] = {
        {"ASCII",                           "Ada Lovelace",                       "Ada Lovelace"     },
        {"Latin letters code page 437 has", "J\xC3\xB6rg M\xC3\xBCller \xC3\x9F",
         "J\x94rg M\x81ller \xE1"                                                                    },
        {"box drawing and the bullet",      "\xE2\x95\x90\xE2\x96\xA0",           "\xCD\xFE"         },
        {"letters it has not: one ? each",
         "Zo\xC3\xAB \xE6\x9D\xB1\xE4\xBA\xAC \xE2\x82\xAC \xF0\x9F\x98\x80",     "Zo\x89 ?? ? ?"    },
        {"code page 437 bytes (not UTF-8)", "J\x94rg M\x81ller",                  "J\x94rg M\x81ller"},
        {"one bad byte keeps it all",       "\xC3\xB6 and \xFF",                  "\xC3\xB6 and \xFF"},
        {"a sequence cut at the end",       "Ren\xC3",                            "Ren\xC3"          },
        {"an overlong slash",
         "a\xC0\xAF"
         "b",                                                                     "a\xC0\xAF"
         "b"                                                                            },
        {"a surrogate",                     "x\xED\xA0\x80",                      "x\xED\xA0\x80"    },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ReadWithLine(10, c.line);
        EXPECT_EQ(fake::Escaped(std::string(StrView(DoorState.UserName))), fake::Escaped(c.name));
    }
}

// ---- DOOR32.SYS ----

class Door32Test : public kit::KitTest {
  protected:
    // Reads `content` as DOOR32.SYS from a folder of its own (a table's cases do not see
    // each other's files); the exit code when the reading ended the program, else -1.
    int Read32(const std::string& content, Door32Choices choices = {},
               const std::string& name = "DOOR32.SYS") {
        const std::string dir = Dir() + "case" + std::to_string(++cases_) + "/";
        std::filesystem::create_directory(dir);
        std::ofstream(dir + name, std::ios::binary) << content;
        Fresh();
        return kit::RunToEnd([&] { ReadDoor32File(Str(dir), choices); });
    }
    std::vector<std::string> HandOvers() const {
        std::vector<std::string> out;
        for (const std::string& line : fake::Log()) {
            if (line.rfind("FossilHandOver", 0) == 0) {
                out.push_back(line);
            }
        }
        return out;
    }
    int cases_ = 0;
};

// The files of tests/dropfiles, as the format's own document and each board write them.
TEST_F(Door32Test, WhatTheBoardsWrite) {
    const struct {
        const char* file;
        std::uint8_t comNumber;
        std::string handOver; // what the line driver is told, "" for a local logon
        std::string name;
        std::uint16_t seconds;
        std::int32_t emulation;
        std::int16_t node;
    } cases[] = {
        {"DOOR32.SYS.revision1-sample-crlf", 0, "",                            "James Coyle",       58 * 60,  1, 1 },
        {"DOOR32.SYS.mystic-telnet-crlf",    1, "FossilHandOver 0 412 telnet", "Ada Lovelace",      58 * 60,
         1,                                                                                                      2 },
        {"DOOR32.SYS.enigma-crlf",           1, "FossilHandOver 0 -1 telnet",  "J\x94rg M\x81ller", 546 * 60,
         1,                                                                                                      20},
        {"DOOR32.SYS.synchronet-socket-lf",  1, "FossilHandOver 0 11 plain",   "Grace Hopper",      59 * 60,
         1,                                                                                                      1 },
        {"DOOR32.SYS.synchronet-stdio-lf",   0, "",                            "Grace Hopper",      59 * 60,  1, 1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_EQ(Read32(SampleDropFile(c.file)), -1);
        const DoorStateRecord& d = DoorState;
        EXPECT_TRUE(d.Door32Loaded);
        EXPECT_TRUE(d.DropFileLoaded);
        EXPECT_EQ(d.ComNumber, c.comNumber);
        EXPECT_EQ(HandOvers(), c.handOver.empty() ? Lines{} : Lines{c.handOver});
        EXPECT_EQ(StrView(d.UserName), c.name);
        EXPECT_EQ(d.SecondsLeft, c.seconds);
        EXPECT_EQ(d.TicksLeft, c.seconds * 182 / 10);
        EXPECT_EQ(GetIntVector(TimerTickVector), &TickHandler);
        EXPECT_EQ(d.Door32Emulation, c.emulation);
        EXPECT_EQ(d.DropLine4, c.node) << "the node, for the visit log";
        EXPECT_TRUE(StrView(d.DropFilePath).ends_with("/DOOR32.SYS"));
    }
}

// 11 lines of a DOOR32.SYS with the given comm type, handle, board, minutes and emulation.
std::string Door32(const std::string& type, const std::string& handle,
                   const std::string& board = "Some Board 1.0", const std::string& minutes = "30",
                   const std::string& emulation = "1", const std::string& real = "Real Name",
                   const std::string& alias = "Alias") {
    return Joined(
        Lines{type, handle, "38400", board, "1", real, alias, "10", minutes, emulation, "3"},
        "\r\n");
}

// Every comm type, the handle as given (the driver decides what an unopened or standard
// handle means), and what a telnet handle carries by board and by setting.
TEST_F(Door32Test, CommTypesAndWhatAHandleCarries) {
    const struct {
        const char* what;
        std::string file;
        Door32Socket socket;
        std::uint8_t comNumber;
        std::string handOver;
    } cases[] = {
        {"local: the console alone",         Door32("0", "0"),                    Door32Socket::Auto,                         0,                       ""},
        {"local with a handle: still local", Door32("0", "7"),                    Door32Socket::Auto,                         0,                       ""},
        {"serial: plain bytes",              Door32("1", "7"),                    Door32Socket::Auto,                         1,
         "FossilHandOver 0 7 plain"                                                                                                                      },
        {"serial, whatever the setting",     Door32("1", "7"),                    Door32Socket::Telnet,                       1,
         "FossilHandOver 0 7 plain"                                                                                                                      },
        {"telnet from another board",        Door32("2", "9"),                    Door32Socket::Auto,                         1,
         "FossilHandOver 0 9 telnet"                                                                                                                     },
        {"telnet from Synchronet",           Door32("2", "9",                     "Synchronet BBS for Linux  Version 3.22a"),
         Door32Socket::Auto,                                                                                                                           1,  "FossilHandOver 0 9 plain"},
        {"telnet said plain",                                  Door32("2",                          "9"),      Door32Socket::Plain,                   1,                  "FossilHandOver 0 9 plain"},
        {"Synchronet said telnet",                                  Door32("2",                     "9", "Synchronet BBS for Linux  Version 3.22a"),
         Door32Socket::Telnet, 1,                                                                                                                             "FossilHandOver 0 9 telnet"},
        {"a stdio door's -1",       Door32("2",                 "-1"),                      Door32Socket::Auto,                                                1,
         "FossilHandOver 0 -1 telnet"},
        {"a handle in hex",       Door32("2",                 "$1F"),                        Door32Socket::Auto,                                                  1,
         "FossilHandOver 0 31 telnet"                                                                                                                           },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(Read32(c.file, {.UseAlias = false, .Socket = c.socket}), -1);
        EXPECT_EQ(DoorState.ComNumber, c.comNumber);
        EXPECT_EQ(HandOvers(), c.handOver.empty() ? Lines{} : Lines{c.handOver});
    }
}

// The real name unless the setting asks for the alias; either one when the other is empty.
TEST_F(Door32Test, TheNameTheWallShows) {
    const struct {
        const char* what;
        std::string real, alias;
        bool useAlias;
        std::string name;
    } cases[] = {
        {"real by default",         "Ada Lovelace", "countess", false, "Ada Lovelace"},
        {"alias when asked",        "Ada Lovelace", "countess", true,  "countess"    },
        {"no real name: the alias", "",             "countess", false, "countess"    },
        {"no alias: the real name", "Ada Lovelace", "",         true,  "Ada Lovelace"},
        {"an alias in UTF-8",       "Ada",
         "Gr\xC3\xA4"
         "fin",                                                 true,
         "Gr\x84"
         "fin"                                                                       },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(Read32(Door32("2", "5", "B", "30", "1", c.real, c.alias),
                         {.UseAlias = c.useAlias, .Socket = Door32Socket::Auto}),
                  -1);
        EXPECT_EQ(StrView(DoorState.UserName), c.name);
    }
}

// The minutes become the seconds the watchdog counts, within its 16 bits; emulation 0 is
// stored for the wall to refuse.
TEST_F(Door32Test, MinutesAndEmulation) {
    const struct {
        std::string minutes;
        std::uint16_t seconds;
        std::int16_t minutesLeft;
    } cases[] = {
        {"0",      0,     0    },
        {"1",      60,    1    },
        {"546",    32760, 546  },
        {"1092",   65520, 1092 },
        {"1093",   65535, 1093 },
        {"100000", 65535, 32767},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.minutes);
        ASSERT_EQ(Read32(Door32("2", "5", "B", c.minutes)), -1);
        EXPECT_EQ(DoorState.SecondsLeft, c.seconds);
        EXPECT_EQ(DoorState.MinutesLeft, c.minutesLeft);
    }
    ASSERT_EQ(Read32(Door32("2", "5", "B", "30", "0")), -1);
    EXPECT_EQ(DoorState.Door32Emulation, 0);
    EXPECT_TRUE(DoorState.Door32Loaded);
}

// A damaged file is a set-up error: its line on the local screen, exit 255, and nothing of it
// in DoorState (no name, no time count, no line handed over).
TEST_F(Door32Test, ADamagedFileIsASetUpError) {
    const struct {
        const char* what;
        std::string file;
        std::string message;
    } cases[] = {
        {"empty",          "",                           "line 1: no comm type"              },
        {          "comm type 3",      Door32("3",                         "5"),
         "line 1: the comm type is not 0 (local), 1 (serial) or 2 (telnet)"},
        {                            "comm type -1",     Door32("-1",                         "5"),
         "line 1: the comm type is not 0 (local), 1 (serial) or 2 (telnet)"},
        {                            "comm type as a word", Door32("telnet",                         "5"),               "line 1: no comm type"},
        {          "handle not a number",      Door32("2",                    "socket"), "line 2: the handle is not a number"},
        {          "minutes not a number",      Door32("2",                          "5",                                  "B", "30 min"),
         "line 9: the minutes left are not a number"},
        { "minutes below 0",                Door32("2",                            "5",                                       "B", "-5"), "line 9: the minutes left are below 0"},
        {                 "emulation empty",           Door32("2", "5",                                     "B", "30", ""),
         "line 10: the emulation is not a number"},
        {             "no names",             Door32("2",                                      "5",                                  "B", "30", "1", "", ""),
         "line 6: no caller's name on line 6 (real name) or 7 (alias)"},
        {                                        "cut after line 10",                Door32("2",                                   "5").substr(0,                                                 Door32("2", "5").rfind("3")),
         "line 11: the node is not a number"},
        {     "DOOR.SYS given the name",            Joined(NumberedLines(),                                     "\r\n"),                                                                       "line 1: no comm type"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Read32(c.file), 255);
        EXPECT_EQ(fake::Escaped(fake::Local()),
                  fake::Escaped("[\xfe] DOOR32.SYS " + c.message + "\r\n"));
        EXPECT_FALSE(DoorState.DropFileLoaded);
        EXPECT_FALSE(DoorState.Door32Loaded);
        EXPECT_EQ(StrView(DoorState.UserName), "UnKnown");
        EXPECT_EQ(DoorState.TicksLeft, 0);
        EXPECT_EQ(GetIntVector(TimerTickVector), nullptr);
        EXPECT_EQ(HandOvers(), Lines{});
    }
}

// Linux boards write door32.sys in lower case; a folder in its place is no file.
TEST_F(Door32Test, TheLowerCaseNameIsFoundAndAFolderIsNotAFile) {
    ASSERT_EQ(Read32(SampleDropFile("DOOR32.SYS.enigma-crlf"), {}, "door32.sys"), -1);
    EXPECT_TRUE(DoorState.Door32Loaded);
    const std::string dir = Dir() + "folder/";
    std::filesystem::create_directories(dir + "DOOR32.SYS");
    Fresh();
    EXPECT_EQ(kit::RunToEnd([&] { ReadDoor32File(Str(dir), {}); }), -1);
    EXPECT_FALSE(DoorState.DropFileLoaded);
    EXPECT_EQ(StrView(DoorState.UserName), "UnKnown");
}

TEST(DropNumber, TheNumberRule) {
    const struct {
        const char* text;
        std::int32_t value;
    } cases[] = {
        {"",                     0        },
        {"   ",                  0        },
        {"0",                    0        },
        {"007",                  7        },
        {"42",                   42       },
        {"   42",                42       },
        {"+42",                  42       },
        {"-42",                  -42      },
        {" -7",                  -7       },
        {"42 ",                  0        },
        {"4 2",                  0        },
        {"- 7",                  0        },
        {"+-1",                  0        },
        {"+",                    0        },
        {"-",                    0        },
        {"\t5",                  0        },
        {"12x",                  0        },
        {"1e3",                  0        },
        {"0x10",                 0        },
        {"$FF",                  255      },
        {"$ff",                  255      },
        {"$aB",                  171      },
        {"-$10",                 -16      },
        {"  $10",                16       },
        {"$",                    0        },
        {"$G",                   0        },
        {"$-1",                  0        },
        {"2147483647",           INT32_MAX},
        {"-2147483648",          INT32_MIN},
        {"2147483648",           0        },
        {"-2147483649",          0        },
        {"99999999999999999999", 0        },
        {"$7FFFFFFF",            INT32_MAX},
        {"$80000000",            0        },
        {"$100000000",           0        },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseDropNumber(c.text), c.value) << "\"" << c.text << "\"";
    }
}

TEST(DropNumber, DatesTakeTheirPairsByPosition) {
    const struct {
        const char* text;
        std::uint8_t month, day, year;
    } cases[] = {
        {"12/31/99",   12, 31, 99 },
        {"03/14/88",   3,  14, 88 },
        {"12-31-99",   12, 31, 99 }, // the separators are not looked at
        {" 1/ 2/ 3",   1,  2,  3  },
        {"1 /2 /3 ",   0,  0,  0  },
        {"12/31/1999", 12, 31, 19 },
        {"99/99/-1",   99, 99, 255},
        {"$F/$A/$1",   15, 10, 1  },
        {"12/31/9",    12, 31, 9  },
        {"12/31",      12, 31, 0  },
        {"12/3",       12, 3,  0  },
        {"1",          1,  0,  0  },
        {"",           0,  0,  0  },
        {"ab/cd/ef",   0,  0,  0  },
    };
    for (const auto& c : cases) {
        DropDate date{0xEE, 0xEE, 0xEE};
        ParseDropDate(Str(c.text), date);
        EXPECT_EQ(date.Month, c.month) << "\"" << c.text << "\"";
        EXPECT_EQ(date.Day, c.day) << "\"" << c.text << "\"";
        EXPECT_EQ(date.Year, c.year) << "\"" << c.text << "\"";
    }
}

TEST(DropNumber, TimesTakeTheirPairsByPosition) {
    const struct {
        const char* text;
        std::uint8_t hour, minute;
    } cases[] = {
        {"14:32",    14,  32 },
        {"07:30",    7,   30 },
        {" 7:30",    7,   30 },
        {"7:30",     0,   0  },
        {"09.30",    9,   30 },
        {"23:59:59", 23,  59 },
        {"07:30 PM", 7,   30 },
        {"14:3",     14,  3  },
        {"14",       14,  0  },
        {"1",        1,   0  },
        {"",         0,   0  },
        {"-1:-2",    255, 254},
    };
    for (const auto& c : cases) {
        DropTime time{0xEE, 0xEE};
        ParseDropTime(Str(c.text), time);
        EXPECT_EQ(time.Hour, c.hour) << "\"" << c.text << "\"";
        EXPECT_EQ(time.Minute, c.minute) << "\"" << c.text << "\"";
    }
}

} // namespace
