// The network wall inside a visit, over a real door folder and area: the import before
// the first screen, the save that writes the liner as a message for the tosser with the
// wall and its origins, and the authors view naming another board.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>

#include "door/door_state.h"
#include "tests/unit/net_fixture.h"
#include "wall/net/net_import.h"
#include "wall/net_flow.h"
#include "wall/screens.h"
#include "wall/settings.h"
#include "wall/store/data_files.h"
#include "wall/tally.h"
#include "wall/visit_save.h"

namespace {

using namespace wall;

class NetVisitTest : public NetBoardTest {
  protected:
    void SetUp() override {
        WallTest::SetUp();
        area_ = Dir() + "area/";
        std::filesystem::create_directory(area_);
        StartBoard("area = " + area_ + "\n");
    }
    void PutRemote(std::uint32_t number, std::string_view author, std::string_view text,
                   std::string_view when, std::string_view msgId) const {
        NetLiner l{};
        StrStore(l.Liner.Author, author);
        for (int j = 1; j <= CellsPerLiner; ++j) {
            Cell(l.Liner, j) = BlankCell;
        }
        for (std::size_t j = 0; j < text.size(); ++j) {
            l.Liner.Cells[j] = {static_cast<std::uint8_t>(text[j]), 11};
        }
        StrStore(l.Board, "Board A");
        StrStore(l.MsgId, msgId);
        ParseFtnAddress(msgId.substr(0, msgId.find(' ')), l.From);
        std::memcpy(l.When, when.data(), 14);
        const UtcTime t{2026, 12, 22, 7, 0, 0};
        std::uint8_t buf[MaxMsgBytes];
        const std::size_t n = WriteLinerMessage({&l, &t, "A"}, buf, sizeof buf);
        WriteFile("area/" + std::to_string(number) + ".msg",
                  {reinterpret_cast<const char*>(buf), n});
    }
    std::string ReadArea(const std::string& name) const { return ReadFile("area/" + name); }
    // The first visit of the board: it looks, Cy writes, and the liner goes out as 2.msg.
    // The first visit of the board: it looks, Cy writes, and the liner goes out as 2.msg.
    static void SaveCysLinerOnAFreshBoard() { SaveCysLiner(); }
    // A later visit's start, as a new program: the files loaded, the waiting mail taken in.
    void StartAVisit() {
        FreshWall();
        UseScratchAsHome();
        NetOrigins = OriginRecord{};
        EXPECT_EQ(fake::Run(LoadDataFiles), -1);
        EXPECT_EQ(fake::Run([] { NetImportAtStart("import echomail"); }), -1);
    }
    void WrittenAMinuteAgo(const std::string& name) const {
        std::filesystem::last_write_time(
            area_ + name, std::filesystem::file_time_type::clock::now() - std::chrono::minutes(1));
    }
    // The caller Cy writes "CCC" in yellow: the wall scrolls and it takes liner 13.
    std::string area_;
};

TEST_F(NetVisitTest, TheVisitStartTakesInWaitingLinersAndWritesThemWithTheWall) {
    PutRemote(2, "Ann", "from a", "20261222070000", "21:1/101 00000001");
    ASSERT_EQ(fake::Run(LoadDataFiles), -1);
    ASSERT_EQ(fake::Run([] { NetImportAtStart("import echomail"); }), -1);
    EXPECT_EQ(Text(13), "from a");
    EXPECT_EQ(StrView(Entry(1).Name), "Ann");

    // What the next visit loads holds it, with its origin.
    FreshWall();
    UseScratchAsHome();
    NetOrigins = OriginRecord{};
    ASSERT_EQ(fake::Run(LoadDataFiles), -1);
    AttachOrigins(NetOrigins);
    EXPECT_EQ(Text(13), "from a");
    EXPECT_EQ(StrView(Origin(13).Board), "Board A");
    EXPECT_EQ(ReadFile("QUARVEX.NET").size(), sizeof(OriginRecord));
    EXPECT_EQ(ReadFile("QUARVEX.SEE").size(), sizeof(SeenRecord));
}

TEST_F(NetVisitTest, TheSaveSendsTheLinerAndTakesInWhatArrivedMeanwhile) {
    ASSERT_EQ(fake::Run(LoadDataFiles), -1);
    ASSERT_EQ(fake::Run([] { NetImportAtStart("import echomail"); }), -1);
    // The caller writes; a liner from board A arrives while the caller types.
    WriteCysLiner();
    PutRemote(2, "Ann", "older one", "20000101000000", "21:1/101 00000001");
    CreditAuthor();
    ASSERT_EQ(fake::Run(SaveDataFiles), -1);

    // The remote liner, older, goes below this caller's.
    EXPECT_EQ(Text(12), "older one");
    EXPECT_EQ(Text(13), "CCC");
    // The caller's liner went out under this board's MSGID as message 67: 2 came from the
    // tosser a moment ago, whose run may still be numbering messages 3, 4, ...
    EXPECT_EQ(Listing("area"), (std::vector<std::string>{"2.msg", "67.msg"}));
    const std::string sent = ReadArea("67.msg");
    ASSERT_GT(sent.size(), sizeof(MsgHeader));
    NetLiner back{};
    ASSERT_EQ(
        ReadLinerMessage(reinterpret_cast<const std::uint8_t*>(sent.data()), sent.size(), back),
        MsgVerdict::Liner);
    EXPECT_EQ(StrView(back.Liner.Author), "Cy");
    EXPECT_EQ(StrView(back.Board), "Board C");
    EXPECT_EQ(std::string_view(StrView(back.MsgId)).substr(0, 9), "21:1/102 ");
    EXPECT_EQ(0, std::memcmp(back.Liner.Cells, Liner(13).Cells, sizeof back.Liner.Cells));
    EXPECT_NE(sent.find(" * Origin: Board C, here (21:1/102)\r"), std::string::npos);
    MsgHeader h{};
    std::memcpy(&h, sent.data(), sizeof h);
    EXPECT_EQ(h.Attribute[0] | h.Attribute[1] << 8, MsgAttrLocal);
    // Nothing is left under the staging name.
    for (const auto& e : std::filesystem::directory_iterator(area_)) {
        EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
    }
    EXPECT_EQ(StrView(Origin(13).MsgId), StrView(back.MsgId));
    EXPECT_EQ(Origin(13).Remote, 0);
    EXPECT_TRUE(TallyIs({
        {1, "Cy",  1},
        {2, "Ann", 1},
    }));

    // Coming back through the network, it is not taken twice.
    std::filesystem::copy_file(area_ + "67.msg", area_ + "68.msg");
    ASSERT_EQ(fake::Run([] { NetImportAtStart("import echomail"); }), -1);
    EXPECT_EQ(Text(12), "older one");
    EXPECT_EQ(Text(13), "CCC");
    // Both the message as sent and its copy are this board's own.
    EXPECT_EQ(GetLe32(NetOrigins.LastImport.Skipped[static_cast<int>(SkipReason::OwnBoard)]), 2u);
}

TEST_F(NetVisitTest, AMessageLeftStagedByAKilledSaveIsSentOnlyWhenTheWallKeptItsLiner) {
    ASSERT_NO_FATAL_FAILURE(SaveCysLinerOnAFreshBoard());
    const std::string sent = ReadArea("2.msg");
    ASSERT_FALSE(sent.empty());
    // As if the save had been killed after the data files were in place and before the
    // message took its number; beside it, what a save killed before its files were in place
    // (and then undone) leaves, and a staged file cut short.
    std::filesystem::rename(area_ + "2.msg", area_ + ".plinthar-aB3dE9");
    std::string lost = sent;
    const std::size_t id = lost.find("21:1/102 ");
    ASSERT_NE(id, std::string::npos);
    lost.replace(id + 9, 8, "7fffffff");
    WriteFile("area/.plinthar-Zz0000", lost);
    WriteFile("area/.plinthar-cut000", sent.substr(0, 200));
    WriteFile("area/.plinthar-other-name", "not one of the door's");

    ASSERT_EQ(fake::Run([] { NetImportAtStart("import echomail"); }), -1);
    EXPECT_EQ(ReadArea("2.msg"), sent);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(area_)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".plinthar-other-name", "2.msg"}));
    // The liner it carries is this board's own: the next import passes it over.
    ASSERT_EQ(fake::Run([] { NetImportAtStart("import echomail"); }), -1);
    EXPECT_EQ(Text(13), "CCC");
    EXPECT_EQ(Text(12), "");
    EXPECT_EQ(GetLe32(NetOrigins.LastImport.Skipped[static_cast<int>(SkipReason::OwnBoard)]), 1u);
}

TEST_F(NetVisitTest, ALinerWrittenOverBeforeItWasSentGoesOutAgainAndOnceSentIsLeft) {
    ASSERT_NO_FATAL_FAILURE(SaveCysLinerOnAFreshBoard());
    const std::string sent = ReadArea("2.msg");
    ASSERT_NE(sent.find("21:1/102 "), std::string::npos);
    const std::string msgId = sent.substr(sent.find("21:1/102 "), 17);
    const auto carrying = [this, &msgId] {
        std::vector<std::string> out;
        for (const std::string& name : Listing("area")) {
            if (ReadArea(name).find("MSGID: " + msgId) != std::string::npos) {
                out.push_back(name);
            }
        }
        return out;
    };
    const auto visit = [this] { StartAVisit(); };
    visit(); // finds it in the area at 2
    EXPECT_EQ(carrying(), std::vector<std::string>{"2.msg"});

    // A toss that counted on from an older look at the folder opens 2 again with O_TRUNC
    // and writes another board's liner there: the folder itself does not change.
    PutRemote(2, "Ann", "tossed over it", "20261222070000", "21:1/101 00000001");
    visit();
    EXPECT_EQ(Text(12), "tossed over it");
    EXPECT_EQ(Text(13), "CCC");
    const std::vector<std::string> again = carrying();
    ASSERT_EQ(again.size(), 1u) << "the liner was not sent again";
    const std::string resent = ReadArea(again[0]);
    NetLiner back{};
    ASSERT_EQ(
        ReadLinerMessage(reinterpret_cast<const std::uint8_t*>(resent.data()), resent.size(), back),
        MsgVerdict::Liner);
    EXPECT_EQ(StrView(back.Liner.Author), "Cy");
    visit(); // found again, and not sent a third time
    EXPECT_EQ(carrying(), again);

    // The tosser exported it and marked it sent: a later write over it is none of ours.
    std::string marked = resent;
    marked[offsetof(MsgHeader, Attribute)] =
        static_cast<char>(marked[offsetof(MsgHeader, Attribute)] | 0x08);
    WriteFile("area/" + again[0], marked);
    visit();
    WriteFile("area/" + again[0], std::string(sizeof(MsgHeader), '\0'));
    visit();
    visit();
    EXPECT_EQ(carrying(), std::vector<std::string>{});
    EXPECT_EQ(Text(13), "CCC");

    // A tosser that removes what it exports leaves no mark of the sending: the liner goes
    // out again a few times, not for ever.
    for (const std::string& name : Listing("area")) {
        std::filesystem::remove(area_ + name);
    }
    StartAVisit();
    WriteCysLiner();
    CreditAuthor();
    ASSERT_EQ(fake::Run(SaveDataFiles), -1);
    int sentTimes = 0;
    for (int round = 0; round < 2 * MostResends + 2; ++round) {
        for (const std::string& name : Listing("area")) {
            std::filesystem::remove(area_ + name);
            ++sentTimes;
        }
        StartAVisit();
    }
    EXPECT_EQ(sentTimes, 1 + MostResends);
}

TEST_F(NetVisitTest, TheMessageLeavesRoomForATossThatMayBeGoingOn) {
    // The newest message in the area before the save, and the number the liner then takes.
    struct Case {
        const char* Name;
        bool Remote; // another board's liner; else a tosser's message that is no liner
        bool Lately;
        bool Ours;
        std::uint32_t Number;
    };
    const Case cases[] = {
        {"another board's liner just tossed",       true,  true,  false, 67},
        {"another board's liner a minute old",      true,  false, false, 3 },
        {"a message that is no liner, just tossed", false, true,  false, 67},
        {"this board's own liner just sent",        true,  true,  true,  3 },
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(area_);
        std::filesystem::create_directory(area_);
        std::filesystem::remove(Dir() + "QUARVEX.NET");
        FreshWall();
        UseScratchAsHome();
        NetOrigins = OriginRecord{};
        ASSERT_EQ(fake::Run(LoadDataFiles), -1) << c.Name;
        if (!c.Remote) {
            WriteFile("area/2.msg", std::string(sizeof(MsgHeader), '\0'));
        } else {
            PutRemote(2, "Ann", "x", "20000101000000",
                      c.Ours ? "21:1/102 00000001" : "21:1/101 00000001");
        }
        if (!c.Lately) {
            WrittenAMinuteAgo("2.msg");
        }
        WriteCysLiner();
        CreditAuthor();
        ASSERT_EQ(fake::Run(SaveDataFiles), -1) << c.Name;
        EXPECT_EQ(Listing("area"),
                  (std::vector<std::string>{"2.msg", std::to_string(c.Number) + ".msg"}))
            << c.Name;
    }
}

TEST_F(NetVisitTest, ALinerWrittenHereIsDatedAfterTheNewestItsWriterSaw) {
    // Board A's clock runs two minutes ahead (within what an import allows): its liner is
    // dated later than this board's now, and the liner written here after it must still
    // come after it on every wall, where liners stand by date.
    const std::time_t ahead = std::time(nullptr) + 120;
    char when[15];
    std::strftime(when, sizeof when, "%Y%m%d%H%M%S", std::gmtime(&ahead));
    PutRemote(2, "Ann", "from ahead", when, "21:1/101 00000001");
    WrittenAMinuteAgo("2.msg"); // the tosser's run is over: the next number is free
    ASSERT_EQ(fake::Run(LoadDataFiles), -1);
    ASSERT_EQ(fake::Run([] { NetImportAtStart("import echomail"); }), -1);
    ASSERT_EQ(Text(13), "from ahead");
    WriteCysLiner();
    CreditAuthor();
    ASSERT_EQ(fake::Run(SaveDataFiles), -1);

    const std::string sent = ReadArea("3.msg");
    NetLiner back{};
    ASSERT_EQ(
        ReadLinerMessage(reinterpret_cast<const std::uint8_t*>(sent.data()), sent.size(), back),
        MsgVerdict::Liner);
    std::string after = when;
    const std::time_t next = ahead + 1;
    std::strftime(after.data(), after.size() + 1, "%Y%m%d%H%M%S", std::gmtime(&next));
    EXPECT_EQ(std::string(back.When, 14), after);
    EXPECT_EQ(std::string(Origin(13).When, 14), after);
    // On another board that has both, the order is the same as here.
    DefaultWall();
    NetOrigins = OriginRecord{};
    AttachOrigins(NetOrigins);
    const FtnAddress other{21, 1, 103, 0};
    ASSERT_EQ(MergeRemoteLiner(back, other), MergeResult::Taken);
    NetLiner first{};
    const std::string a = ReadArea("2.msg");
    ASSERT_EQ(ReadLinerMessage(reinterpret_cast<const std::uint8_t*>(a.data()), a.size(), first),
              MsgVerdict::Liner);
    ASSERT_EQ(MergeRemoteLiner(first, other), MergeResult::Taken);
    EXPECT_EQ(Text(12), "from ahead");
    EXPECT_EQ(Text(13), "CCC");
}

TEST_F(NetVisitTest, NoMsgIdSerialIsGivenTwice) {
    // Each save's liner as it went out: its MSGID serial, read back from the area.
    std::uint32_t next = 2;
    const auto saveOne = [this, &next] {
        WriteCysLiner();
        CreditAuthor();
        EXPECT_EQ(fake::Run(SaveDataFiles), -1);
        const std::string sent = ReadArea(std::to_string(next++) + ".msg");
        NetLiner back{};
        EXPECT_EQ(
            ReadLinerMessage(reinterpret_cast<const std::uint8_t*>(sent.data()), sent.size(), back),
            MsgVerdict::Liner);
        const std::string_view id = StrView(back.MsgId);
        EXPECT_EQ(id.substr(0, 9), "21:1/102 ");
        return static_cast<std::uint32_t>(std::stoul(std::string(id.substr(9)), nullptr, 16));
    };
    const auto visit = [this] { StartAVisit(); };
    const auto before = static_cast<std::uint32_t>(std::time(nullptr));
    visit();
    std::vector<std::uint32_t> given = {saveOne()};
    EXPECT_GE(given.back(), before) << "a first serial starts at the clock's seconds";
    // Saves within the same second still count up.
    for (int i = 0; i < 3; ++i) {
        visit();
        given.push_back(saveOne());
        EXPECT_GT(given.back(), given[given.size() - 2]);
    }
    // Another node's save, between this visit's load and its save, gave serials ahead of
    // the clock: this save counts on from that node's.
    visit();
    std::string net = ReadFile("QUARVEX.NET");
    OriginRecord other{};
    ASSERT_EQ(net.size(), sizeof other);
    std::memcpy(&other, net.data(), sizeof other);
    SetLe32(other.LastSerial, given.back() + 500);
    WriteFile("QUARVEX.NET", {reinterpret_cast<const char*>(&other), sizeof other});
    given.push_back(saveOne());
    EXPECT_EQ(given.back(), given[given.size() - 2] + 501);
    // QUARVEX.NET lost, and the clock behind the serials given: the board's own messages
    // still in the area keep the count above them.
    std::filesystem::remove(Dir() + "QUARVEX.NET");
    visit();
    const std::uint32_t after = saveOne();
    EXPECT_GT(after, *std::max_element(given.begin(), given.end()));
}

TEST_F(NetVisitTest, TheAuthorsViewNamesTheBoardOfARemoteLinerOnly) {
    DefaultWall();
    AttachOrigins(NetOrigins);
    StrStore(Liner(12).Author, "Local");
    NetLiner l{};
    StrStore(l.Liner.Author, "Ann");
    StrStore(l.Board, "Board\x1b[2J A"); // another board's bytes, drawn safely
    StrStore(l.MsgId, "21:1/101 00000001");
    ParseFtnAddress("21:1/101", l.From);
    std::memcpy(l.When, "20261222070000", 14);
    AttachOrigins(NetOrigins);
    ASSERT_EQ(MergeRemoteLiner(l, Net.Address), MergeResult::Taken);
    Mark();
    ASSERT_EQ(fake::Run(DrawAuthors), -1);
    std::string want;
    for (int i = 1; i <= 12; ++i) {
        want += AuthorsRow(i, i == 11 ? "Local" : "Nobody"); // scrolled up by the remote liner
    }
    want += Goto(6, 20) + Fg[13] + "Ann" + Fg[8] + " @ " + Fg[11] + "Board [2J A" + Fg[13] +
            std::string(71 - 3 - 3 - 11, ' ');
    EXPECT_SAME_BYTES(NewRemote(), want);
}

TEST(NetSettings, EachNetworkSettingIsRefusedByItsRule) {
    const std::string whole = "[network]\narea = /srv/area\naddress = 21:1/101\nboard = B\n"
                              "tag = T\norigin = O\n";
    // One setting of a whole section changed, and the line that refuses it.
    const struct {
        std::string from, to, message;
    } cases[] = {
        {"area = /srv/area",                                                 "area = srv/area",
         "plinthar.ini line 2: [network] area: not a full path (starting with /)"                                     },
        {"address = 21:1/101",                                               "address = 21:1",
         "plinthar.ini line 3: [network] address: not an FTN address like 21:1/101 or "
         "2:5020/1042.7"                                                                                              },
        {"address = 21:1/101",                                               "address = 21:1/101 junk",
         "plinthar.ini line 3: [network] address: not an FTN address like 21:1/101 or "
         "2:5020/1042.7"                                                                                              },
        {"board = B",                                                        "board = " + std::string(37, 'b'),
         "plinthar.ini line 4: [network] board: longer than 36 characters"},
        {"tag = T",                                                                  "tag = TWO WORDS",                                                                                     "plinthar.ini line 5: [network] tag: holds a space"              },
        {"origin = O",                                                                  "origin = " + std::string(61,                                                                                  'o'),
         "plinthar.ini line 6: [network] origin: longer than 60 characters"},
        {"board = B\n", "",                            "plinthar.ini: [network] board: missing (the section needs it)"                           },
        {"origin = O\n",   "origin = O\nformat = jamm\n",
         "plinthar.ini line 7: [network] format: not msg or jam"},
        {"origin = O\n",            "origin = O\nformat =\n",
         "plinthar.ini line 7: [network] format: not msg or jam"                                                               },
        {"[network]\n",            "[network]\nboard = X\n",
         "plinthar.ini line 5: [network] board: given twice (an indented line continues the one "
         "above)"},
    };
    for (const auto& c : cases) {
        std::string text = whole;
        text.replace(text.find(c.from), c.from.size(), c.to);
        SettingsError error{};
        EXPECT_FALSE(ParseSettings(text, error)) << text;
        EXPECT_EQ(StrView(error.Message), c.message) << text;
    }
    SettingsError error{};
    EXPECT_TRUE(ParseSettings(whole, error)) << StrView(error.Message);
    Settings = SettingsRecord{};
}

TEST_F(NetVisitTest, AMissingOrHalfNetworkStopsTheDoorNamingTheSetting) {
    struct Case {
        std::string Text;
        std::string Line;
    };
    const Case cases[] = {
        {"[network]\narea = /nowhere/at/all\naddress = 21:1/1\nboard = B\ntag = T\norigin = O\n",
         "plinthar.ini: [network] area: /nowhere/at/all is not a folder the door can read and "
         "add files to"                                                                                   },
        {"[network]\narea = " + area_ + "\naddress = 21:1/1\nboard = B\ntag = T\norigin =\n",
         "plinthar.ini: [network] origin: empty (the network needs every [network] setting)"              },
 // A JAM base in a folder that is not there, and one whose header file is a folder.
        {"[network]\nformat = jam\narea = /nowhere/wall\naddress = 21:1/1\nboard = B\ntag = "
         "T\norigin = O\n",                                                              "plinthar.ini: [network] area: /nowhere/wall is not a JAM base the door can read and "
         "write (its folder must take new files)"                     },
        {"[network]\nformat = jam\narea = " + area_ +
             "folder\naddress = 21:1/1\nboard = "
             "B\ntag = T\norigin = O\n",                                                 "plinthar.ini: [network] area: " + area_ +
             "folder is not a JAM base the door can read "
             "and write (its folder must take new files)"},
    };
    std::filesystem::create_directory(area_ + "folder.jhr");
    for (const Case& c : cases) {
        SettingsError error{};
        ASSERT_TRUE(ParseSettings(c.Text, error)) << StrView(error.Message);
        Fresh();
        EXPECT_EQ(fake::Run(NetConfigure), 255);
        EXPECT_EQ(fake::Local(), "[\xfe] " + c.Line + "\r\n");
    }
}

} // namespace
