// Remote liners on the wall: the order converges whatever order the mail came in, each
// message is taken once and credited once, and an import over a real area folder passes
// over what is not a liner, not ours to take, or more than one visit should read.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>

#include "tests/unit/wall_fixture.h"
#include "wall/moderation.h"
#include "wall/net/net_import.h"
#include "wall/net/net_seen.h"
#include "wall/net/net_wall.h"

namespace {

using namespace wall;

// Mail whose MSGID starts with 21:1/102 counts as this board's own throughout these tests. The
// other addresses used here, 21:1/100, 21:1/101 and 21:1/103, stand for remote boards.
const FtnAddress Self{21, 1, 102, 0};

// Builds a remote liner in memory, with no message bytes involved, for MergeRemoteLiner directly
// or for Message to wrap. Nothing here checks lengths: text must fit in CellsPerLiner cells, when
// must hold at least 14 characters, and msgId must open with an address that parses.
NetLiner Remote(std::string_view author, std::string_view text, std::string_view when,
                std::string_view msgId, std::string_view board = "Board A") {
    NetLiner l{};
    StrStore(l.Liner.Author, author);
    // Blank the whole liner first, so that cells past the end of the text compare equal from one
    // liner to the next and WallTexts can leave them out. Cell counts from 1, while the Cells
    // array filled below counts from 0.
    for (int j = 1; j <= CellsPerLiner; ++j) {
        Cell(l.Liner, j) = BlankCell;
    }
    for (std::size_t j = 0; j < text.size(); ++j) {
        l.Liner.Cells[j] = {static_cast<std::uint8_t>(text[j]), 10};
    }
    StrStore(l.Board, board);
    StrStore(l.MsgId, msgId);
    // The sender is taken from the MSGID, so the two cannot disagree: "21:1/101 00000001" is cut
    // at the space and gives 21:1/101. This address is what decides between a remote liner and one
    // of this board's own.
    EXPECT_TRUE(ParseFtnAddress(msgId.substr(0, msgId.find(' ')), l.From));
    // The time is 14 digits, year down to second, with no closing null. Code that reads it back
    // must pass the length, as the import test does with std::string(When, 14).
    std::memcpy(l.When, when.data(), 14);
    return l;
}

// The wall as the texts of its liners, liner 1 first, blank cells left out.
std::vector<std::string> WallTexts() {
    std::vector<std::string> out;
    for (int k = 1; k <= LinersOnWall; ++k) {
        std::string t;
        // Cells are left out by their character alone, so a liner's colours never show in the
        // result. A liner with nothing written on it becomes an empty string and still keeps its
        // place in the list.
        for (const LinerCell& c : Liner(k).Cells) {
            if (c.Ch != BlankCell.Ch) {
                t += static_cast<char>(c.Ch);
            }
        }
        out.push_back(t);
    }
    return out;
}

// Pads the expected texts at the front, because a new liner enters at the bottom and the untouched
// ones stand above it. With 13 liners on the wall, five texts come back as eight empty strings
// followed by the five. More texts than the wall holds would make the unsigned subtraction wrap.
std::vector<std::string> Wall(std::vector<std::string> newest) {
    std::vector<std::string> out(static_cast<std::size_t>(LinersOnWall) - newest.size(), "");
    out.insert(out.end(), newest.begin(), newest.end());
    return out;
}

// Gives each test an empty message area inside the scratch folder and a freshly started wall.
// Tests either call MergeRemoteLiner on liners from Remote, or store Message bytes with Put and
// run Import over the folder.
class NetWallTest : public WallTest {
  protected:
    void SetUp() override {
        WallTest::SetUp();
        StartWall();
        area_ = Dir() + "area/";
        std::filesystem::create_directory(area_);
    }
    // Puts wall, tally and origins back to their starting state, so a test can call it again
    // between cases. The wall comes before AttachOrigins because origins are matched against the
    // liners standing there. NetSeen is not touched: a test that imports the same liners again
    // after a restart has to clear it itself.
    static void StartWall() {
        DefaultWall();
        TopTable = TopTableRecord{};
        NetOrigins = OriginRecord{};
        AttachOrigins(NetOrigins);
    }
    // The number is written without padding, as in 12.msg, since a name such as 012.msg is not
    // accepted as a message.
    void Put(std::uint32_t number, std::string_view bytes) const {
        WriteFile("area/" + std::to_string(number) + ".msg", bytes);
    }
    // Turns a liner into the bytes of a stored message. The time t is the same for all messages,
    // while the liner's own time in l.When varies, so the order on the wall has to come from the
    // liner and not from t.
    static std::string Message(const NetLiner& l) {
        const UtcTime t{2026, 12, 22, 7, 4, 21};
        std::uint8_t buf[MaxMsgBytes];
        const std::size_t n = WriteLinerMessage({&l, &t, "Origin"}, buf, sizeof buf);
        // The length is passed explicitly because a stored message may hold null bytes, at which a
        // plain C string would stop.
        return {reinterpret_cast<const char*>(buf), n};
    }
    // Runs one look at the area and answers whether it changed anything that needs writing. The
    // digits in When stay fixed whatever nowSeconds says, so a test that moves the clock moves
    // Seconds and Ns alone.
    bool Import(std::uint32_t nowSeconds = 1798000000) const {
        ImportClock now{};
        std::memcpy(now.When, "20261222080000", 14);
        now.Seconds = nowSeconds;
        // Widened before multiplying: 1798000000 seconds is about 1.8e18 nanoseconds, far beyond
        // 32 bits.
        now.Ns = std::uint64_t{nowSeconds} * 1000000000u;
        return ImportWaiting(kit::Str(area_), Self, now).Changed;
    }
    // Reads the report kept in NetOrigins. An import that finds nothing new leaves that report as
    // it was, so after such a look this still answers for the earlier one.
    static std::uint32_t Skipped(SkipReason r) { return ReportSkipped(NetOrigins.LastImport, r); }
    std::string area_;
};

TEST_F(NetWallTest, TheOrderConvergesWhateverOrderTheLinersArriveIn) {
    // Two boards in the same minute and the same second (the MSGID decides), one older,
    // one newer, and one that only a full wall of newer liners keeps out.
    const std::vector<NetLiner> liners = {
        Remote("Ann", "a", "20261222070400", "21:1/101 00000001"),
        Remote("Cy", "c", "20261222070400", "21:1/103 00000001"),
        Remote("Bo", "b", "20261222070400", "21:1/101 00000002"),
        Remote("Di", "d", "20261222065959", "21:1/103 00000002"),
        Remote("Ed", "e", "20261222070401", "21:1/101 00000003"),
    };
    // Time decides first: d at 06:59:59 leads and e at 07:04:01 closes. The three at 07:04:00 fall
    // back on the MSGID, so 21:1/101 00000001 (a) comes before 21:1/101 00000002 (b), and both
    // before 21:1/103 (c).
    const auto expected = Wall({"d", "a", "b", "c", "e"});
    // next_permutation stops after the last order in sorted sequence, so the list has to start
    // sorted for the loop to try all 120 orders.
    std::vector<int> order = {0, 1, 2, 3, 4};
    do {
        StartWall();
        for (const int i : order) {
            // Taken is expected in any order, because five liners never fill the wall: there is
            // still an undated one to push out.
            EXPECT_EQ(MergeRemoteLiner(liners[static_cast<std::size_t>(i)], Self),
                      MergeResult::Taken);
        }
        ASSERT_EQ(WallTexts(), expected);
        // The newest liner, e, stands at 13. Its origin must have moved with it through whatever
        // insertions this order caused, or the wall would name the wrong board for it.
        EXPECT_EQ(StrView(Origin(13).MsgId), "21:1/101 00000003");
        EXPECT_EQ(StrView(Origin(13).Board), "Board A");
        EXPECT_EQ(Origin(13).Remote, 1);
    } while (std::next_permutation(order.begin(), order.end()));
}

// A liner written on this board now, as a save puts it: scrolled in at 13, then stamped.
void WriteLocal(std::string_view text, const char (&when)[14], std::string_view msgId) {
    // Copying upwards from liner 1 reads each liner before it is overwritten. Liner 1 drops off,
    // and its origin goes with it, so the pairs stay together.
    for (int k = 1; k < LinersOnWall; ++k) {
        Liner(k) = Liner(k + 1);
        Origin(k) = Origin(k + 1);
    }
    // Just the liner half of Remote is used here. The origin at 13 is still the previous liner's
    // until StampLocalLiner replaces it, and the stamp has to follow the cells, since an origin
    // carries the fingerprint of its liner.
    Liner(LinersOnWall) = Remote("Me", text, {when, 14}, msgId).Liner;
    MsgIdText id{};
    StrStore(id, msgId);
    BoardName board{};
    StrStore(board, "Board B");
    StampLocalLiner(LinersOnWall, when, board, id);
}

TEST_F(NetWallTest, WhereARemoteLinerGoesAmongTheWallsOwn) {
    // Above the undated liners of before the network: "old" (07:00:00) from board A,
    // "here" (07:03:00) written on this board, "new" (07:05:00, 21:1/101 ...20) from A.
    struct Case {
        const char* Name;
        const char* When;
        const char* MsgId;
        std::vector<std::string> Newest; // liners 9 to 13 afterwards
    };
    // The whole 14-digit time is compared first, so 23:59:59 of the day before sorts as older than
    // 07:00:00 although its clock time is later. Equal times go by MSGID: against "new" at
    // 21:1/101 00000020, serial 1f goes above it, while 21 and any serial from 21:1/103 go below.
    // This board's own liner takes part by the same rule. Undated liners count as older than any
    // dated one.
    const Case cases[] = {
        {"newer than all",                   "20261222070600", "21:1/103 00000001", {"", "old", "here", "new", "x"}},
        {"between two",                      "20261222070400", "21:1/103 00000001", {"", "old", "here", "x", "new"}},
        {"older than every dated one",
         "20261222065900",                                     "21:1/103 00000001",
         {"", "x", "old", "here", "new"}                                                                           },
        {"the day before, near midnight",
         "20261221235959",                                     "21:1/103 00000001",
         {"", "x", "old", "here", "new"}                                                                           },
        {"the same second, lower MSGID",
         "20261222070500",                                     "21:1/101 0000001f",
         {"", "old", "here", "x", "new"}                                                                           },
        {"the same second, higher MSGID",
         "20261222070500",                                     "21:1/101 00000021",
         {"", "old", "here", "new", "x"}                                                                           },
        {"the same second, another board",
         "20261222070500",                                     "21:1/103 00000001",
         {"", "old", "here", "new", "x"}                                                                           },
        {"this board's second, MSGID above",
         "20261222070300",                                     "21:1/103 00000001",
         {"", "old", "here", "x", "new"}                                                                           },
        {"this board's second, MSGID below",
         "20261222070300",                                     "21:1/100 00000001",
         {"", "old", "x", "here", "new"}                                                                           },
    };
    for (const Case& c : cases) {
        StartWall();
        // The three fixed liners arrive in time order, 07:00, 07:03 and 07:05, because WriteLocal
        // puts its liner at the bottom without comparing times.
        ASSERT_EQ(
            MergeRemoteLiner(Remote("Ann", "old", "20261222070000", "21:1/101 00000010"), Self),
            MergeResult::Taken);
        // The digits are spelled out because the parameter is an array of exactly 14 characters. A
        // string literal would have 15 with its closing null and would not compile.
        WriteLocal("here", {'2', '0', '2', '6', '1', '2', '2', '2', '0', '7', '0', '3', '0', '0'},
                   "21:1/102 00000001");
        ASSERT_EQ(
            MergeRemoteLiner(Remote("Ann", "new", "20261222070500", "21:1/101 00000020"), Self),
            MergeResult::Taken);
        EXPECT_EQ(MergeRemoteLiner(Remote("Cy", "x", c.When, c.MsgId), Self), MergeResult::Taken)
            << c.Name;
        const std::vector<std::string> wall = WallTexts();
        // Offset 8 is liner 9, since the vector counts from 0. The empty first entry of each
        // expected list shows that x pushed out a blank liner and not one of the dated ones.
        EXPECT_EQ(std::vector<std::string>(wall.begin() + 8, wall.end()), c.Newest) << c.Name;
        // Every origin still names its own liner.
        for (int k = 9; k <= LinersOnWall; ++k) {
            // An insertion moves liners and origins in two arrays. If one of them moved a step
            // further than the other, the texts could still look right, but the fingerprints would
            // no longer match.
            std::uint8_t print[8];
            LinerFingerprint(Liner(k), print);
            EXPECT_EQ(0, std::memcmp(print, Origin(k).Fingerprint, 8)) << c.Name << " liner " << k;
        }
    }
}

// Compares whole records byte by byte, so a refused liner may not leave even a partial shift or a
// credit behind.
TEST_F(NetWallTest, WhatIsNotTakenLeavesWallAndTallyAlone) {
    ASSERT_EQ(MergeRemoteLiner(Remote("Ann", "a", "20261222070400", "21:1/101 00000001"), Self),
              MergeResult::Taken);
    const LinerWallRecord before = LinerWall;
    const TopTableRecord tally = TopTable;
    struct Case {
        const char* Name;
        NetLiner Liner;
        MergeResult Expected;
    };
    // The first case has a MSGID not seen before and is refused for its address alone. The second
    // has a new text and a later time and is refused for its MSGID alone.
    const Case cases[] = {
        {"this board's own address", Remote("Me",  "m", "20261222070500", "21:1/102 00000009"),
         MergeResult::OwnBoard },
        {"the same MSGID again",     Remote("Ann", "z", "20261222070500", "21:1/101 00000001"),
         MergeResult::Duplicate},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MergeRemoteLiner(c.Liner, Self), c.Expected) << c.Name;
        EXPECT_EQ(0, std::memcmp(&LinerWall, &before, sizeof before)) << c.Name;
        EXPECT_EQ(0, std::memcmp(&TopTable, &tally, sizeof tally)) << c.Name;
    }
    // QUARVEX.NET lost: the wall's liners have no origin, and the area is read again.
    AttachOrigins(OriginRecord{});
    // With the origins gone there is no MSGID left on the wall to compare with, so the liner has
    // to be recognised by its own content. Otherwise reading the area again would double it.
    EXPECT_EQ(MergeRemoteLiner(Remote("Ann", "a", "20261222070400", "21:1/101 00000001"), Self),
              MergeResult::Duplicate);
    EXPECT_EQ(0, std::memcmp(&LinerWall, &before, sizeof before));
}

TEST_F(NetWallTest, TheSameTextTwiceUnderTwoMsgIdsIsTwoLiners) {
    const NetLiner first = Remote("Ann", "hi", "20261222070400", "21:1/101 00000001");
    const NetLiner again = Remote("Ann", "hi", "20261222070500", "21:1/101 00000002");
    // The later one goes in first, so the second merge meets a liner of the very same content
    // already on the wall. That one has an origin with another MSGID, so equal content must not
    // make the newcomer a duplicate.
    ASSERT_EQ(MergeRemoteLiner(again, Self), MergeResult::Taken);
    ASSERT_EQ(MergeRemoteLiner(first, Self), MergeResult::Taken);
    EXPECT_EQ(WallTexts(), Wall({"hi", "hi"}));
    EXPECT_EQ(StrView(Origin(12).MsgId), "21:1/101 00000001");
    EXPECT_EQ(StrView(Origin(13).MsgId), "21:1/101 00000002");
    // And each of them, read again, is known.
    EXPECT_EQ(MergeRemoteLiner(first, Self), MergeResult::Duplicate);
    EXPECT_EQ(MergeRemoteLiner(again, Self), MergeResult::Duplicate);
    // Saved and loaded, each keeps its own origin.
    const OriginRecord saved = NetOrigins;
    // The two liners have the same fingerprint, so either origin fits either liner. The match must
    // use each origin once and keep their order, or both places would end up with the same MSGID.
    AttachOrigins(saved);
    EXPECT_EQ(StrView(Origin(12).MsgId), "21:1/101 00000001");
    EXPECT_EQ(StrView(Origin(13).MsgId), "21:1/101 00000002");
}

TEST_F(NetWallTest, AFullWallOfNewerLinersKeepsAnOlderOneOut) {
    // Fills all 13 places with dated liners, A at 07:10:10 up to M at 07:10:22. Starting at 10
    // keeps the seconds at two digits, so the time stays 14 characters long and the MSGID serial
    // eight.
    for (int i = 0; i < LinersOnWall; ++i) {
        const std::string when = "202612220710" + std::to_string(10 + i);
        ASSERT_EQ(MergeRemoteLiner(Remote("Ann", std::string(1, static_cast<char>('A' + i)), when,
                                          "21:1/101 000000" + std::to_string(10 + i)),
                                   Self),
                  MergeResult::Taken);
    }
    // At 07:00:00 this liner is older than A, and no undated liner is left to give way, so it has
    // no place on the wall.
    EXPECT_EQ(MergeRemoteLiner(Remote("Bo", "old", "20261222070000", "21:1/103 00000001"), Self),
              MergeResult::TooOld);
    EXPECT_EQ(WallTexts().front(), "A");
}

TEST_F(NetWallTest, OriginsFollowTheirLinersWhenTheWallIsChangedWithoutThem) {
    ASSERT_EQ(MergeRemoteLiner(Remote("Ann", "a", "20261222070400", "21:1/101 00000001"), Self),
              MergeResult::Taken);
    // Taken before the wall is scrolled, as a record loaded from disk would be: it still places
    // the origin at 13, while its liner is about to stand at 12.
    const OriginRecord known = NetOrigins;
    // Another node, or the sysop's tool, scrolled the wall by one and wrote a liner.
    for (int k = 1; k < LinersOnWall; ++k) {
        Liner(k) = Liner(k + 1);
    }
    // After the scroll, liner 13 still has the cells of the remote liner, now also at 12. Changing
    // just the author must be enough to make it another liner, so the origin may follow the copy
    // at 12 and not this one.
    StrStore(Liner(13).Author, "Local");
    AttachOrigins(known);
    EXPECT_EQ(StrView(Origin(12).MsgId), "21:1/101 00000001");
    EXPECT_EQ(Origin(12).Remote, 1);
    // A liner without a matching origin gets an empty one, and a first time byte of zero is what
    // marks it as undated.
    EXPECT_EQ(StrView(Origin(13).MsgId), "");
    EXPECT_EQ(Origin(13).When[0], 0);
}

TEST_F(NetWallTest, ImportTakesLinersAndSaysWhyItPassedOverTheRest) {
    Put(1, std::string(190, '\0')); // a tosser's high-water mark
    Put(2, Message(Remote("Ann", "hello", "20261222070400", "21:1/101 00000001")));
    Put(3, Message(Remote("Me", "mine", "20261222070401", "21:1/102 00000001")));
    Put(4, Message(Remote("Ann", "hello", "20261222070400", "21:1/101 00000001")));
    std::string bad = Message(Remote("Bo", "bad", "20261222070402", "21:1/103 00000001"));
    // The replacement has the same length, so the version alone changes and the rest of the
    // message keeps its place. If the marker were missing, replace would throw instead of storing
    // an unchanged message. A version that is no number counts as malformed, while 3.0 below is
    // well formed but too new.
    Put(5, bad.replace(bad.find("LINER 1.0"), 9, "LINER 1.x"));
    std::string later = Message(Remote("Bo", "later", "20261222070402", "21:1/103 00000002"));
    Put(6, later.replace(later.find("LINER 1.0"), 9, "LINER 3.0"));
    // One byte over the limit is the smallest size that must be refused.
    Put(7, std::string(MaxMsgBytes + 1, 'x'));
    Put(8, Message(Remote("Bo", "future", "20991222070402", "21:1/103 00000003")));
    // Opening a pipe that has no writer normally blocks, and /dev/zero never reaches an end. The
    // import has to pass over both without hanging, and it counts them as unreadable.
    ASSERT_EQ(mkfifo((area_ + "9.msg").c_str(), 0644), 0);
    ASSERT_EQ(symlink("/dev/zero", (area_ + "10.msg").c_str()), 0);
    Put(11, Message(Remote("Cy", "second", "20261222070500", "21:1/103 00000004")));
    Put(12, Message(Remote("Me", "forged", "20261222070501", "21:1/102 ffffffff")));
    WriteFile("area/notes.txt", "not a message");
    WriteFile("area/012.msg", "a leading zero is not a message number");

    EXPECT_TRUE(Import());
    // Dated in 2099: taken as of this board's clock and a few minutes, the newest for now.
    EXPECT_EQ(WallTexts(), Wall({"hello", "second", "future"}));
    // The limit is worked out from Seconds, not from the digits in When: 1798000000 is 2026-12-23
    // 04:26:40 UTC, and five minutes later is 04:31:40. Without it a liner dated 2099 would hold
    // the bottom of the wall against all later ones.
    EXPECT_EQ(std::string(Origin(13).When, 14), "20261223043140");
    // The twelve numbered messages. notes.txt and 012.msg are not messages by name, so they are
    // neither read nor counted as skipped.
    EXPECT_EQ(GetLe32(NetOrigins.LastImport.Read), 12u);
    EXPECT_EQ(GetLe32(NetOrigins.LastImport.Taken), 3u);
    EXPECT_EQ(Skipped(SkipReason::NotLiner), 1u);
    EXPECT_EQ(Skipped(SkipReason::OwnBoard), 2u);
    // This board's own liner keeps the serials above its own; the forgery's, far ahead of
    // the clock, would use them up and is not followed.
    EXPECT_EQ(GetLe32(NetOrigins.LastSerial), 1u);
    EXPECT_EQ(Skipped(SkipReason::Duplicate), 1u);
    EXPECT_EQ(Skipped(SkipReason::Malformed), 1u);
    EXPECT_EQ(Skipped(SkipReason::FutureVersion), 1u);
    EXPECT_EQ(Skipped(SkipReason::TooLarge), 1u);
    // Message 8 is counted here and also among those taken, as its date was corrected and the
    // liner kept. That is why 3 taken and 10 noted reasons add up to 13 for 12 messages.
    EXPECT_EQ(Skipped(SkipReason::FutureTime), 1u);
    EXPECT_EQ(Skipped(SkipReason::Unreadable), 2u);
    EXPECT_EQ(Skipped(SkipReason::Backlog), 0u);
    EXPECT_EQ(Skipped(SkipReason::Words), 0u); // every message read is counted once
    // Credited newest first, once each.
    EXPECT_TRUE(TallyIs({
        {1, "Bo",  1},
        {2, "Cy",  1},
        {3, "Ann", 1},
    }));

    // Nothing new: nothing changes and nothing needs writing, and the report of the
    // import that found mail stays for the sysop.
    const OriginRecord origins = NetOrigins;
    const LinerWallRecord before = LinerWall;
    const TopTableRecord tally = TopTable;
    EXPECT_FALSE(Import());
    EXPECT_EQ(0, std::memcmp(&LinerWall, &before, sizeof before));
    EXPECT_EQ(0, std::memcmp(&TopTable, &tally, sizeof tally));
    // The import report is part of this record, so the comparison also proves that the second look
    // did not overwrite it with zeros.
    EXPECT_EQ(0, std::memcmp(&NetOrigins, &origins, sizeof origins));
}

TEST_F(NetWallTest, ARemoteLinerHoldingARefusedWordIsPassedOverOnceAndNotCredited) {
    WriteFile("words.txt", "spam\nbad word\n");
    NetLiner across = Remote("Cy", "a bad word", "20261222070401", "21:1/103 00000001");
    // In "a bad word" the w is the seventh character, so the colour changes exactly between the
    // two words. A search that worked on runs of one colour would miss the phrase.
    for (int j = 7; j <= CellsPerLiner; ++j) {
        Cell(across.Liner, j).Color = 12; // "word" in another colour than "bad "
    }
    struct Case {
        const char* Words;
        std::vector<std::string> Wall;
        std::uint32_t Refused;
        std::vector<Row> Tally;
    };
    // With the list in force, "SpAm" is refused although the file has it in lower case, and the
    // split-coloured phrase as well, which leaves Bo alone on the wall and in the tally. The
    // second case sends the same three messages without a list, to show that nothing but the words
    // kept them out.
    const Case cases[] = {
        {"words.txt", {"hello"},                  2, {{1, "Bo", 1}}                             },
        {"",
         {"buy SpAm now", "a bad word", "hello"},
         0,                                          {{1, "Bo", 1}, {2, "Cy", 1}, {3, "Ann", 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Words);
        std::filesystem::remove_all(area_);
        std::filesystem::create_directory(area_);
        StartWall();
        // Both cases use the same MSGIDs, so without this the second would find its liners already
        // known from the first.
        NetSeen = SeenRecord{};
        StrStore(ModerationSettings.Words, c.Words);
        // The settings must be filled in before this call, which takes them up for the imports
        // that follow.
        LoadModeration(DirStr());
        Put(1, Message(Remote("Ann", "buy SpAm now", "20261222070400", "21:1/101 00000001")));
        Put(2, Message(across));
        Put(3, Message(Remote("Bo", "hello", "20261222070402", "21:1/103 00000002")));
        EXPECT_TRUE(Import());
        EXPECT_EQ(WallTexts(), Wall(c.Wall));
        EXPECT_EQ(GetLe32(NetOrigins.LastImport.Read), 3u);
        EXPECT_EQ(Skipped(SkipReason::Words), c.Refused);
        EXPECT_TRUE(TallyIs(c.Tally));
        // Seen: the next look reads only what came since.
        Put(4, Message(Remote("Di", "later", "20261222070403", "21:1/103 00000003")));
        EXPECT_TRUE(Import());
        // A refused message is remembered like a taken one. If it were not, messages 1 and 2 would
        // be read and reported again here, and the count would be 3.
        EXPECT_EQ(GetLe32(NetOrigins.LastImport.Read), 1u);
        EXPECT_EQ(Skipped(SkipReason::Words), 0u);
        EXPECT_EQ(WallTexts().back(), "later");
    }
    // The moderation settings are global and outlive this test, so they are put back for the tests
    // that run after it.
    StrStore(ModerationSettings.Words, "");
    LoadModeration(DirStr());
}

TEST_F(NetWallTest, ARenumberedAreaIsReadByWhatWasSeenNotByNumber) {
    // Packed by the tosser's maintenance, with more new mail than any gap: the liners seen
    // before come back under low numbers, the new ones above and below them in any order.
    for (int i = 1; i <= 3; ++i) {
        char id[32];
        std::snprintf(id, sizeof id, "21:1/101 %08x", i);
        Put(static_cast<std::uint32_t>(100 + i),
            Message(
                Remote("Ann", "old" + std::to_string(i), "2026122207000" + std::to_string(i), id)));
    }
    EXPECT_TRUE(Import());
    EXPECT_EQ(WallTexts(), Wall({"old1", "old2", "old3"}));
    // 101 to 103 become 2 to 4. An import that remembered just the highest number would take these
    // for old mail, and the new mail numbered below 103 along with them.
    for (int i = 1; i <= 3; ++i) {
        std::filesystem::rename(area_ + std::to_string(100 + i) + ".msg",
                                area_ + std::to_string(1 + i) + ".msg");
    }
    for (int i = 4; i <= 13; ++i) {
        char id[32];
        std::snprintf(id, sizeof id, "21:1/101 %08x", i);
        char when[15];
        std::snprintf(when, sizeof when, "202612220701%02d", i);
        // Liner 4 becomes message 1000, and liners 5 to 13 become 9 to 17, so new mail lies on
        // both sides of the old highest number, 103.
        Put(static_cast<std::uint32_t>(i == 4 ? 1000 : 4 + i),
            Message(Remote("Bo", "new" + std::to_string(i), when, id)));
    }
    EXPECT_TRUE(Import());
    // The three old liners are read again but known by MSGID. Three old and ten new ones fill the
    // 13 places exactly, so old1 still stands at the top, and Ann keeps 3 credits instead of 6.
    EXPECT_EQ(Skipped(SkipReason::Duplicate), 3u);
    EXPECT_EQ(GetLe32(NetOrigins.LastImport.Taken), 10u);
    EXPECT_EQ(WallTexts().front(), "old1");
    EXPECT_EQ(WallTexts().back(), "new13");
    EXPECT_TRUE(TallyIs({
        {1, "Bo",  10},
        {2, "Ann", 3 },
    }));
}

TEST_F(NetWallTest, AMessageTheTosserIsStillWritingIsReadAgainLater) {
    // Files get their modification time from the real clock, so the import must be given the real
    // time as well. With the fixed default it could not tell a file written just now from an old
    // one.
    const std::uint32_t now = static_cast<std::uint32_t>(std::time(nullptr));
    // Sets the file's time two minutes back, which is enough for it to count as no longer being
    // written.
    const auto aMinuteAgo = [this](const std::string& name) {
        std::filesystem::last_write_time(
            area_ + name, std::filesystem::file_time_type::clock::now() - std::chrono::minutes(2));
    };
    const std::string whole = Message(Remote("Ann", "half", "20261222070400", "21:1/101 00000001"));
    const std::string cut = whole.substr(0, whole.find("PLINTHAR-CHARS"));
    Put(1, std::string(sizeof(MsgHeader), '\0')); // the tosser's mark, rewritten just now
    Put(2, Message(Remote("Bo", "before", "20261222070300", "21:1/103 00000001")));
    Put(3, cut);
    Put(4, Message(Remote("Cy", "after", "20261222070500", "21:1/103 00000002")));
    EXPECT_TRUE(Import(now));
    EXPECT_EQ(WallTexts(), Wall({"before", "after"}));
    // Messages 1, 2 and 4. The cut message 3 is left out of the count and out of the malformed
    // ones, since it may still be growing and has to be looked at again.
    EXPECT_EQ(GetLe32(NetOrigins.LastImport.Read), 3u);
    EXPECT_EQ(Skipped(SkipReason::NotLiner), 1u);
    EXPECT_EQ(Skipped(SkipReason::Malformed), 0u);

    // Finished in place (the folder itself unchanged): taken at the next look, and nothing
    // else is read again.
    Put(3, whole);
    EXPECT_TRUE(Import(now));
    EXPECT_EQ(WallTexts(), Wall({"before", "half", "after"}));
    EXPECT_EQ(GetLe32(NetOrigins.LastImport.Read), 1u);

    // A message cut short and left so is passed over for good once it is no longer new.
    Put(5, cut);
    aMinuteAgo("5.msg");
    Put(6, std::string(100, 'x'));
    aMinuteAgo("6.msg");
    // No liner is taken in this look, yet it reports a change, because the two refusals have to be
    // recorded. The look after it finds nothing left to do.
    EXPECT_TRUE(Import(now));
    EXPECT_EQ(Skipped(SkipReason::Malformed), 2u);
    EXPECT_FALSE(Import(now));
}

TEST_F(NetWallTest, AFloodIsReadOverAsManyLooksAsItTakesAndEveryLinerCredited) {
    // 88 more than one look will read, so the first import must stop at its limit and a second one
    // must finish.
    constexpr int Waiting = ImportVisitLimit + 88;
    for (int i = 1; i <= Waiting; ++i) {
        char when[15];
        // One liner a second from 07:00:01: i = 75 gives 20261222070115. The hour has a single
        // digit after the fixed 0, so the times stay 14 characters long as long as the flood ends
        // before 10:00.
        std::snprintf(when, sizeof when, "202612220%d%02d%02d", 7 + i / 3600, i / 60 % 60, i % 60);
        char id[32];
        std::snprintf(id, sizeof id, "21:1/101 %08x", i);
        Put(static_cast<std::uint32_t>(i + 1),
            Message(Remote("Flood", "f" + std::to_string(i), when, id)));
    }
    EXPECT_TRUE(Import());
    EXPECT_EQ(GetLe32(NetOrigins.LastImport.Read), static_cast<std::uint32_t>(ImportVisitLimit));
    EXPECT_EQ(Skipped(SkipReason::Backlog), 88u);
    // The number still waiting is kept in the seen record as well as in the report, and it returns
    // to zero once the second look has read the rest.
    EXPECT_EQ(GetLe32(NetSeen.Left), 88u);
    EXPECT_TRUE(Import());
    EXPECT_EQ(GetLe32(NetOrigins.LastImport.Read), 88u);
    EXPECT_EQ(GetLe32(NetSeen.Left), 0u);
    EXPECT_EQ(WallTexts().back(), "f" + std::to_string(Waiting));
    // The wall holds 13 liners, so with the newest at Waiting the oldest still shown is Waiting -
    // 12.
    EXPECT_EQ(WallTexts().front(), "f" + std::to_string(Waiting - 12));
    // Every liner seen credits its author, whether it stays on the wall or not.
    EXPECT_TRUE(TallyIs({
        {1, "Flood", Waiting},
    }));
    EXPECT_FALSE(Import());
}

TEST_F(NetWallTest, ALostRecordIsMadeAgainFromTheAreaWithoutDoubling) {
    Put(2, Message(Remote("Ann", "one", "20261222070000", "21:1/101 00000001")));
    Put(3, Message(Remote("Bo", "two", "20261222070100", "21:1/103 00000001")));
    EXPECT_TRUE(Import());
    const LinerWallRecord wall = LinerWall;
    const TopTableRecord tally = TopTable;
    // QUARVEX.NET and QUARVEX.SEE gone: the wall's liners have no origin.
    NetOrigins = OriginRecord{};
    NetSeen = SeenRecord{};
    AttachOrigins(NetOrigins);
    // The look changes something although wall and tally stay as they were: the origins are filled
    // in again from the messages, which the checks below read back. The liners are recognised on
    // the wall, so their authors get no second credit.
    EXPECT_TRUE(Import());
    EXPECT_EQ(0, std::memcmp(&LinerWall, &wall, sizeof wall));
    EXPECT_EQ(0, std::memcmp(&TopTable, &tally, sizeof tally));
    EXPECT_EQ(Origin(13).Remote, 1);
    EXPECT_EQ(StrView(Origin(13).Board), "Board A");
    EXPECT_EQ(StrView(Origin(12).MsgId), "21:1/101 00000001");
    // Damaged rather than lost: the same.
    std::memset(&NetSeen, 0x5a, sizeof NetSeen);
    EXPECT_TRUE(Import());
    EXPECT_EQ(0, std::memcmp(&LinerWall, &wall, sizeof wall));
    EXPECT_EQ(0, std::memcmp(&TopTable, &tally, sizeof tally));
}

TEST_F(NetWallTest, AClockSetBackLosesNothingTossedAfterIt) {
    const auto real = static_cast<std::uint32_t>(std::time(nullptr));
    Put(2, Message(Remote("Ann", "before", "20261222070000", "21:1/101 00000001")));
    // Message 3 is stored after this look but carries a file time almost an hour before it. An
    // import that read just the files newer than its last look would never see it.
    EXPECT_TRUE(Import(real + 3600)); // the clock an hour ahead at this look
    Put(3, Message(Remote("Bo", "after", "20261222070100", "21:1/103 00000001")));
    EXPECT_TRUE(Import(real)); // and set right before the next
    EXPECT_EQ(WallTexts(), Wall({"before", "after"}));
    EXPECT_TRUE(TallyIs({
        {1, "Ann", 1},
        {2, "Bo",  1},
    }));
}

TEST_F(NetWallTest, TheSeenRecordForgetsTheOldestLinersFirst) {
    NetSeen = SeenRecord{};
    // One more than the record holds, so exactly one liner, the first, has to give way.
    for (std::uint64_t id = 1; id <= SeenLinerCapacity + 1; ++id) {
        RememberLiner(id);
    }
    // If a known liner were stored a second time, it would push out liner 2, which the check below
    // expects to be there still.
    RememberLiner(SeenLinerCapacity + 1); // known: not taken twice
    EXPECT_FALSE(SeenLiner(1));
    EXPECT_TRUE(SeenLiner(2));
    EXPECT_TRUE(SeenLiner(SeenLinerCapacity + 1));
    EXPECT_EQ(GetLe32(NetSeen.LinerCount), static_cast<std::uint32_t>(SeenLinerCapacity));
}

TEST_F(NetWallTest, NumbersNearTheTopArePassedOverAndLowerArrivalsTaken) {
    // 4294967295 is the largest 32-bit number. If it became the mark to read on from, no later
    // message could have a higher one. The import counts it in HighNumbers, does not read it, and
    // goes on to message 2.
    Put(4294967295u, Message(Remote("Ann", "top", "20261222070000", "21:1/101 00000001")));
    Put(2, Message(Remote("Bo", "low", "20261222070100", "21:1/103 00000001")));
    EXPECT_TRUE(Import());
    EXPECT_EQ(WallTexts(), Wall({"low"}));
    EXPECT_EQ(GetLe32(NetSeen.HighNumbers), 1u);
}

} // namespace
