// [moderation]: the words a liner may not hold (every case and place, a phrase across a
// colour change, a word written in UTF-8), the words file's refusals at the start, a
// refused liner in a whole visit; the per-caller limit over its window with its record
// damaged, full and missing; and a visit with moderation on that the caller cannot tell
// from one without it.
#include "tests/unit/wall_fixture.h"
#include "tests/unit/wall_visit.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>

#include "wall/moderation.h"
#include "wall/settings.h"

namespace {

using namespace wall;

const std::vector<Key> WriteHi = {Left, Left, Enter, Plain("H"), Up, Plain("i"), Enter};
const std::string ClearSeq = E(R"(\e[0m\e[2J\e[H)");

// The keys of a visit that picks WRiTE LiNE from the starting QUiT, types the text and ends the
// liner with Enter.
std::vector<Key> Writing(std::string_view text) {
    std::vector<Key> keys = {Left, Left, Enter};
    for (const Key& k : Typed(text)) {
        keys.push_back(k);
    }
    keys.push_back(Enter);
    return keys;
}

// A liner of `text`, each character in the next colour, the rest blank cells.
LinerRecord LinerOf(std::string_view text) {
    LinerRecord liner{};
    // A zeroed record holds zero bytes, not blank cells, so all cells are filled before the text
    // goes in.
    for (int j = 1; j <= CellsPerLiner; ++j) {
        Cell(liner, j) = BlankCell;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Colours run from 9 to 15 and start over: character 0 gets 9, character 6 gets 15,
        // character 7 gets 9 again. Neighbours always differ, so a search that minded colour would
        // find no word. The text may not be longer than the liner's cells.
        Cell(liner, static_cast<int>(i) + 1) = {static_cast<std::uint8_t>(text[i]),
                                                static_cast<std::uint8_t>(9 + i % 7)};
    }
    return liner;
}

// Tests the word search directly through LoadWords, without a visit, and plants and reads back the
// per-caller record that whole visits use.
class ModerationTest : public WallTest {
  protected:
    // The file and the setting have to be in place before LoadModeration, which reads both. The
    // name is relative and is looked up in the folder passed in.
    void LoadWords(std::string_view file) {
        WriteFile("words.txt", file);
        StrStore(ModerationSettings.Words, "words.txt");
        LoadModeration(DirStr());
    }
    // A record of marks (name, seconds before now), oldest first, the rest empty.
    std::string Record(const std::vector<std::pair<std::string, std::int64_t>>& marks) const {
        SaveMarksRecord r{};
        const auto now = static_cast<std::int64_t>(std::time(nullptr));
        // Marks sit at the end of the record with the newest last, so two marks fill the last two
        // places. More marks than SaveMarksKept would make this subtraction wrap.
        std::size_t at = SaveMarksKept - marks.size();
        for (const auto& [name, age] : marks) {
            StrStore(r.Marks[at].Name, name);
            // A mark has the shape of a tally entry; its count field holds the time of the save in
            // seconds since 1970.
            SetCount(r.Marks[at], static_cast<std::int32_t>(now - age));
            ++at;
        }
        return BytesOf(r);
    }
    SaveMarksRecord ReadRecord() const {
        SaveMarksRecord r{};
        FillFrom(r, ReadFile(SaveMarksName));
        return r;
    }
};

TEST_F(ModerationTest, AWordIsFoundInEveryCaseAndPlace) {
    // The lines also try the file's own format: spaces around a phrase, a CR LF ending and an
    // empty line. The empty line must not become a word, or it would be found in any liner.
    LoadWords("spam\n  Bad Phrase \r\n\ncaf\xC3\xA9\n");
    // 66 + 4 = 70 characters, so the word ends in the liner's last cell and a search that stops
    // one place early misses it.
    const std::string seventy = std::string(66, 'x') + "SpaM";
    // The file's C3 A9 is a small e acute in UTF-8. In the liner that letter is the code page 437
    // byte 82, and its capital is 90, so both the encoding and the case have to be bridged. Spaces
    // inside a phrase count exactly: two do not match one.
    const struct {
        const char* name;
        std::string text;
        bool holds;
    } cases[] = {
        {"at the start, in capitals",         "SPAM here",          true },
        {"at the end, mixed case",            "this is sPaM",       true },
        {"inside a longer word",              "antispammer",        true },
        {"in the last four of 70 cells",      seventy,              true },
        {"a phrase, each letter its colour",  "a bAD pHRASE it is", true },
        {"the phrase with two spaces",        "bad  phrase",        false},
        {"split by a letter",                 "spa-m",              false},
        {"UTF-8 word, code page 437 capital", "CAF\x90 au lait",    true },
        {"UTF-8 word, code page 437 small",   "caf\x82",            true },
        {"none of them",                      "a clean liner",      false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LinerHoldsWord(LinerOf(c.text)), c.holds) << c.name;
    }
    // Blank cells stand for spaces, never for letters: "spam" is not found in "spa" and
    // blank cells.
    EXPECT_FALSE(LinerHoldsWord(LinerOf("spa")));
}

TEST_F(ModerationTest, NoWordsFileMeansNoWords) {
    // Default settings name no words file. "spam" is a word another test loads, so a list left
    // behind could show here.
    ModerationSettings = ModerationSettingsRecord{};
    LoadModeration(DirStr());
    EXPECT_FALSE(LinerHoldsWord(LinerOf("spam")));
}

TEST_F(ModerationTest, AWordsFileThatCannotServeStopsTheDoorAtItsStart) {
    // The sizes are one past each limit: 16384 bytes against 16383, and a line of 256 against 255.
    // The long line's file is far below the size limit, so it is refused for its line alone.
    const struct {
        const char* name;
        std::function<void()> plant;
        std::string line;
    } cases[] = {
        {"missing",     [] {},                                                          "not found"},
        {"a folder",    [this] { std::filesystem::create_directory(Dir() + "w.txt"); },
         "a folder, not a file"                                                                    },
        {"too large",   [this] { WriteFile("w.txt", std::string(16384, 'a')); },
         "larger than 16383 bytes"                                                                 },
        {"a long line", [this] { WriteFile("w.txt", std::string(256, 'a') + "\n"); },
         "a line longer than 255 bytes"                                                            },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // remove_all takes a file as well as the folder the second case plants.
        std::filesystem::remove_all(Dir() + "w.txt");
        FreshWall();
        PrepareVisit();
        WriteFile("plinthar.ini", "[moderation]\nwords = w.txt\n");
        // Runs after PrepareVisit and the settings file, right before the visit, so the file's
        // state is the one thing that differs between cases.
        c.plant();
        fake::RemoteBytes("\r");
        EXPECT_EQ(RunVisit(), 255);
        // The operator sees the section, the key, the value as written and the reason; the caller
        // is sent nothing.
        EXPECT_BYTES(fake::Local(), "[\\xFE] [moderation] words = w.txt: " + c.line + "\\r\\n");
        EXPECT_BYTES(fake::Remote(), "");
    }
}

TEST_F(ModerationTest, ALinerWithAWordIsNotSavedAndTheVisitEndsAsAQuit) {
    PrepareVisit();
    WriteFile("plinthar.ini", "[moderation]\nwords = words.txt\n");
    // The phrase is in small letters and the liner in capitals, so the visit also depends on the
    // search ignoring case.
    WriteFile("words.txt", "buy now\n");
    Script(Side::CallerOnRemoteLine, Writing("BUY NOW cheap"));
    EXPECT_EQ(RunVisit(), 0);
    EXPECT_FALSE(LinerWritten);
    const std::string told =
        Goto(11, 23) + Fg[12] + "\xFE Not saved: your liner holds a word this board refuses.";
    const std::string& remote = fake::Remote();
    const std::size_t at = remote.find(told);
    ASSERT_NE(at, std::string::npos) << "the caller is not told";
    // Searching from the notice and finding the clear screen exactly at its end shows that nothing
    // is drawn between the two.
    EXPECT_EQ(remote.find(ClearSeq, at), at + told.size()) << "the farewell follows at once";
    // The longer pause keeps the notice on the screen before it is cleared; the shorter one is the
    // ordinary quit's.
    EXPECT_EQ(std::count(fake::Log().begin(), fake::Log().end(), "delay 1500"), 1);
    EXPECT_EQ(std::count(fake::Log().begin(), fake::Log().end(), "delay 500"), 1)
        << "the quit's pause";
    // The visit began without data files, so the wall on disk has to be the default one, with
    // "Nobody" on all its liners.
    FillFrom(LinerWall, ReadFile("QUARVEX.LIN"));
    for (int k = 1; k <= LinersOnWall; ++k) {
        EXPECT_EQ(StrView(Liner(k).Author), "Nobody") << "liner " << k << " saved";
    }
    FillFrom(TopTable, ReadFile("QUARVEX.TOP"));
    EXPECT_EQ(StrLength(Entry(1).Name), 0u) << "the caller was credited";
}

// What the caller receives with moderation on and nothing refused is what he receives
// without it; without [moderation] no record is made.
TEST_F(ModerationTest, OnButNotRefusingChangesNoByteTheCallerSees) {
    PrepareVisit();
    Script(Side::CallerOnRemoteLine, WriteHi);
    ASSERT_EQ(RunVisit(), 0);
    const std::string without = fake::Remote();
    EXPECT_FALSE(Exists(SaveMarksName));

    // The first visit saved its liner and its credit. Both files have to go, or the second visit
    // would draw a different wall and the outputs could not match.
    std::filesystem::remove(Dir() + "QUARVEX.LIN");
    std::filesystem::remove(Dir() + "QUARVEX.TOP");
    FreshWall();
    PrepareVisit();
    WriteFile("plinthar.ini", "[moderation]\nwords = words.txt\nper_caller = 3/24\n");
    WriteFile("words.txt", "spam\n");
    Script(Side::CallerOnRemoteLine, WriteHi);
    ASSERT_EQ(RunVisit(), 0);
    EXPECT_SAME_BYTES(fake::Remote(), without);
    const SaveMarksRecord r = ReadRecord();
    // The save is marked even though nothing was refused, in the last place, where the newest mark
    // belongs.
    EXPECT_EQ(StrView(r.Marks[SaveMarksKept - 1].Name), "Jane Caller");
}

TEST_F(ModerationTest, ThePerCallerLimitCountsTheWindowOnly) {
    const std::int64_t hour = 3600;
    const std::string told =
        Goto(11, 23) + Fg[12] + "\xFE You saved as many liners as this board allows for now.";
    // Every place is taken by a save 30 hours old, outside the 24-hour window: the record is full,
    // yet nothing in it counts against the caller.
    const std::string full = [&] {
        std::vector<std::pair<std::string, std::int64_t>> old(SaveMarksKept,
                                                              {"Old Timer", 30 * hour});
        return Record(old);
    }();
    // Two saves by the caller within 24 hours would be refused under a limit of 1. The case
    // expects the liner to be saved, so one bad length has to discard the whole record, not just
    // the damaged mark.
    std::string longName = Record({
        {"Jane Caller", hour    },
        {"Jane Caller", 2 * hour}
    });
    longName[0] = 30; // the first mark's name longer than a name can be: damaged
    // The limit reads as saves/hours. With marks 25 hours and 1 hour old, "2/24" counts one and
    // lets the caller write; "2/26" counts both, reaches 2 and refuses.
    const struct {
        const char* name;
        const char* limit;
        std::string record; // "(none)": no record
        bool refused;
    } cases[] = {
        {"two in the window of 2",        "2/24",
         Record({{"Jane Caller", 2 * hour}, {"Jane Caller", hour}}),                                  true   },
        {"one of them before the window", "2/24",
         Record({{"Jane Caller", 25 * hour}, {"Jane Caller", hour}}),                                 false  },
        {"another caller's saves",        "2/24", Record({{"Bob", hour}, {"Bob", hour}, {"Bob", 1}}),
         false                                                                                               },
        {"a longer window takes both",    "2/26",
         Record({{"Jane Caller", 25 * hour}, {"Jane Caller", hour}}),                                 true   },
        {"damaged: not one record",       "1/24", std::string(100,                                    '\x07'), false},
        {"damaged: a name too long",                               "1/24",            longName,                          false             },
        {"full of older saves",                               "1/24",                 full,                               false    },
        {"missing",                               "1/24",                             "(none)",                                           false         },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The record and the wall go between cases, so an earlier case's mark or liner cannot be
        // taken for this one's. The tally file stays and is not checked here.
        std::filesystem::remove(Dir() + SaveMarksName);
        std::filesystem::remove(Dir() + "QUARVEX.LIN");
        FreshWall();
        PrepareVisit();
        WriteFile("plinthar.ini", std::string("[moderation]\nper_caller = ") + c.limit + "\n");
        if (c.record != "(none)") {
            WriteFile(SaveMarksName, c.record);
        }
        // WRiTE LiNE; when refused the menu is back on QUiT and Enter leaves.
        Script(Side::CallerOnRemoteLine, Writing("Hi"));
        EXPECT_EQ(RunVisit(), 0);
        const bool wasTold = fake::Remote().find(told) != std::string::npos;
        EXPECT_EQ(wasTold, c.refused);
        FillFrom(LinerWall, ReadFile("QUARVEX.LIN"));
        // A new liner enters at the bottom, so the last author alone tells whether this visit
        // saved one.
        EXPECT_EQ(StrView(Liner(LinersOnWall).Author), c.refused ? "Nobody" : "Jane Caller");
        if (c.refused) {
            EXPECT_EQ(ReadFile(SaveMarksName), c.record) << "the record changed";
            // The checks below are about the mark a save leaves, and a refused visit leaves none.
            continue;
        }
        const std::string after = ReadFile(SaveMarksName);
        // Also shows that the damaged 100-byte file was replaced by a record of full size.
        ASSERT_EQ(after.size(), sizeof(SaveMarksRecord));
        const SaveMarksRecord r = ReadRecord();
        const TopEntry& newest = r.Marks[SaveMarksKept - 1];
        EXPECT_EQ(StrView(newest.Name), "Jane Caller");
        // The mark carries the real clock's time, so a few seconds between the save and this check
        // are allowed.
        EXPECT_LE(std::abs(CountOf(newest) - static_cast<std::int32_t>(std::time(nullptr))), 5);
        // The string_view makes this compare the text; two plain char pointers would compare
        // addresses. The case names select the checks here and below, so renaming a case would
        // silently skip its check.
        if (std::string_view(c.name) == "full of older saves") {
            // The older marks moved up one place to make room, so an old one now stands right
            // before the new.
            EXPECT_EQ(StrView(r.Marks[SaveMarksKept - 2].Name), "Old Timer") << "the oldest goes";
        }
        // True for names that begin with "damaged", which covers both damaged records. The place
        // before the new mark must be empty, showing that nothing of the old contents was carried
        // over.
        if (std::string_view(c.name).rfind("damaged", 0) == 0) {
            EXPECT_EQ(StrLength(r.Marks[SaveMarksKept - 2].Name), 0u) << "taken as empty";
        }
    }
}

TEST_F(ModerationTest, ThePerCallerValueHasOneForm) {
    // The accepted and refused values mark the edges: 99 saves pass and 100 do not, 720 hours pass
    // and 721 do not, and 0 is refused on either side. Signs, spaces, a missing half and a third
    // part are refused too, not trimmed or ignored.
    const struct {
        const char* value;
        bool taken;
    } cases[] = {
        {"3/24",   true },
        {"1/1",    true },
        {"99/720", true },
        {"",       true },
        {"0/24",   false},
        {"100/24", false},
        {"3/0",    false},
        {"3/721",  false},
        {"3",      false},
        {"3/",     false},
        {"/24",    false},
        {"3/24/1", false},
        {"-3/24",  false},
        {" 3/24",  false},
        {"3 / 24", false},
    };
    for (const auto& c : cases) {
        // PerCallerCheck answers null for a value it accepts and something else for one it
        // refuses.
        EXPECT_EQ(PerCallerCheck(c.value) == nullptr, c.taken) << c.value;
    }
}

} // namespace
