// The wall's screens byte for byte on both sides: the top-six panel with its skipped places
// and count widths, the wall view with its colour changes and the characters it will not
// send (control bytes and DEL go out as spaces, in cells and in names alike), and the
// authors view with its 71 columns.
#include "tests/unit/wall_fixture.h"

#include "wall/screens.h"

namespace {

using namespace wall;

class WallScreensTest : public WallTest {
  protected:
    void SetUp() override {
        WallTest::SetUp();
        DefaultWall();
        OpenRemote();
    }
    // The panel place at (column, row) for a name and a count already formatted.
    static std::string Place(int column, int row, std::string_view name, std::string_view count) {
        return Goto(column, row) + Fg[15] + std::string(name) + Goto(column + 26, row) + Fg[15] +
               std::string(count);
    }
};

TEST_F(WallScreensTest, AnEmptyTallyDrawsNoPanel) {
    EXPECT_EQ(fake::Run(DrawTopSix), -1);
    EXPECT_BYTES(NewLocal(), "");
    EXPECT_BYTES(NewRemote(), "");
}

TEST_F(WallScreensTest, PanelDrawsOnlyPlacesWithCountsAboveZero) {
    SetEntry(1, "Ann", 5);
    SetEntry(2, "Bob", 0);
    SetEntry(3, "Cy", 3);
    SetEntry(4, "Dee", -1);
    SetEntry(5, "Eve", 7);
    SetEntry(6, "Flo", 2);
    SetEntry(7, "Gus", 99); // beyond the six places
    EXPECT_EQ(fake::Run(DrawTopSix), -1);
    EXPECT_SAME_BYTES(NewLocal(), Place(11, 2, "Ann", "  5") + Place(11, 4, "Cy", "  3") +
                                      Place(48, 3, "Eve", "  7") + Place(48, 4, "Flo", "  2"));
    EXPECT_TRUE(SameOnBothSides(Side::CallerOnRemoteLine));
}

TEST_F(WallScreensTest, PanelCountsAreRightAlignedInThreeColumnsOrWider) {
    // The right column's counts start in column 74 and stop in 79: column 80 would wrap.
    const struct {
        std::int32_t count;
        const char* left;
        const char* right;
    } cases[] = {
        {1,         "  1",        "  1"   },
        {7,         "  7",        "  7"   },
        {42,        " 42",        " 42"   },
        {999,       "999",        "999"   },
        {1000,      "1000",       "1000"  },
        {999999,    "999999",     "999999"},
        {1000000,   "1000000",    "999999"},
        {INT32_MAX, "2147483647", "999999"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        Mark();
        TopTable = TopTableRecord{};
        SetEntry(1, "Ann", c.count);
        SetEntry(4, "Dee", c.count);
        EXPECT_EQ(fake::Run(DrawTopSix), -1);
        EXPECT_SAME_BYTES(NewLocal(), Place(11, 2, "Ann", c.left) + Place(48, 2, "Dee", c.right));
    }
}

TEST_F(WallScreensTest, PanelNameWithALengthAboveTheFieldStopsAtItsEnd) {
    Entry(1).Name.Len = 200;
    std::memcpy(Entry(1).Name.Text, "ABCDEFGHIJKLMNOPQRSTUVWX", 24);
    SetCount(Entry(1), 0x30303033); // the count's bytes read "3000" as text
    EXPECT_EQ(fake::Run(DrawTopSix), -1);
    EXPECT_SAME_BYTES(NewLocal(), Place(11, 2, "ABCDEFGHIJKLMNOPQRSTUVWX", "808464435"));
}

TEST_F(WallScreensTest, DefaultWallIsThirteenRowsOfDarkGreyDots) {
    EXPECT_EQ(fake::Run(DrawWall), -1);
    // Each row sets its colour again, although the last row left the same one set.
    EXPECT_SAME_BYTES(NewLocal().substr(0, 88), E(R"(\e[8;6H\e[0;1;30;40m)") + Repeat(Dot, 70));
    EXPECT_SAME_BYTES(NewLocal(), BlankWallView());
    EXPECT_TRUE(SameOnBothSides(Side::CallerOnRemoteLine));
}

TEST_F(WallScreensTest, WallSendsAColourOnlyWhereTheColourChanges) {
    // Liner 1 alternates two colours; liner 2 holds two runs; liner 3 starts in the colour
    // liner 2 ended with.
    std::string row1 = Goto(6, 8) + Fg[9];
    for (int j = 1; j <= 70; ++j) {
        const std::uint8_t color = j % 2 == 1 ? 9 : 14;
        const auto ch = static_cast<std::uint8_t>('A' + (j - 1) % 26);
        Cell(Liner(1), j) = {ch, color};
        row1 += (j > 1 ? Fg[color] : "") + std::string(1, static_cast<char>(ch));
    }
    for (int j = 1; j <= 70; ++j) {
        Cell(Liner(2), j) = {'x', static_cast<std::uint8_t>(j <= 10 ? 3 : 12)};
        Cell(Liner(3), j) = {'y', 12};
    }
    const std::string row2 = Goto(6, 9) + Fg[3] + Repeat("x", 10) + Fg[12] + Repeat("x", 60);
    const std::string row3 = Goto(6, 10) + Fg[12] + Repeat("y", 70);

    EXPECT_EQ(fake::Run(DrawWall), -1);
    std::string want = row1 + row2 + row3;
    for (int i = 4; i <= 13; ++i) {
        want += BlankWallRow(i);
    }
    EXPECT_SAME_BYTES(NewLocal(), want);
    EXPECT_TRUE(SameOnBothSides(Side::CallerOnRemoteLine));
}

// Every control byte (0-31) and DEL.
std::string ControlBytes() {
    std::string bytes;
    for (int b = 0; b < 32; ++b) {
        bytes += static_cast<char>(b);
    }
    return bytes + "\x7F";
}

// A control byte or DEL in a cell goes out as a space in the cell's colour and column;
// everything else, code page 437 graphics and 255 included, as it is stored.
TEST_F(WallScreensTest, WallDrawsControlBytesAndDelAsSpaces) {
    // Cells 1-33 hold the 33 codes, the first 19 in light red; cells 34-39 what is kept.
    const std::string kept = E(R"(A ~\x80\xFE\xFF)");
    const std::string stored = ControlBytes() + kept;
    for (int j = 1; j <= static_cast<int>(stored.size()); ++j) {
        const auto ch = static_cast<std::uint8_t>(stored[static_cast<std::size_t>(j - 1)]);
        Cell(Liner(1), j) = {ch, static_cast<std::uint8_t>(j <= 19 ? 12 : 15)};
    }
    Cell(Liner(13), 70) = {27, 8}; // the last cell of the wall
    const LinerWallRecord before = LinerWall;

    EXPECT_EQ(fake::Run(DrawWall), -1);
    const std::string row1 = Goto(6, 8) + Fg[12] + std::string(19, ' ') + Fg[15] +
                             std::string(14, ' ') + kept + Fg[8] + Repeat(Dot, 31);
    std::string want = row1;
    for (int i = 2; i <= 12; ++i) {
        want += BlankWallRow(i);
    }
    want += Goto(6, 20) + Fg[8] + Repeat(Dot, 69) + " ";
    EXPECT_SAME_BYTES(NewLocal(), want);
    EXPECT_TRUE(SameOnBothSides(Side::CallerOnRemoteLine));
    EXPECT_SAME_BYTES(BytesOf(LinerWall), BytesOf(before)) << "the stored bytes stay";
}

// A name comes from the board's user base and may hold anything: a control byte or DEL in
// it is drawn as a space, and the count and the row's end stay in their columns.
TEST_F(WallScreensTest, NamesDrawControlBytesAndDelAsSpaces) {
    const std::string controls = ControlBytes();
    const std::string first = controls.substr(0, 24);       // bytes 0-23
    const std::string second = controls.substr(24) + "Zed"; // 24-31, DEL, "Zed"
    SetEntry(1, first, 3);
    SetEntry(2, second, 2);
    StrStore(Liner(1).Author, first);
    StrStore(Liner(2).Author, second);
    const TopTableRecord tally = TopTable;
    const LinerWallRecord wall = LinerWall;

    EXPECT_EQ(fake::Run(DrawTopSix), -1);
    EXPECT_SAME_BYTES(NewLocal(), Place(11, 2, std::string(24, ' '), "  3") +
                                      Place(11, 3, std::string(9, ' ') + "Zed", "  2"));
    EXPECT_TRUE(SameOnBothSides(Side::CallerOnRemoteLine));

    Mark();
    EXPECT_EQ(fake::Run(DrawAuthors), -1);
    std::string want =
        AuthorsRow(1, std::string(24, ' ')) + AuthorsRow(2, std::string(9, ' ') + "Zed");
    for (int i = 3; i <= 13; ++i) {
        want += AuthorsRow(i, "Nobody");
    }
    EXPECT_SAME_BYTES(NewLocal(), want);
    EXPECT_TRUE(SameOnBothSides(Side::CallerOnRemoteLine));
    EXPECT_SAME_BYTES(BytesOf(TopTable), BytesOf(tally)) << "the stored names stay";
    EXPECT_SAME_BYTES(BytesOf(LinerWall), BytesOf(wall));
}

TEST_F(WallScreensTest, AuthorsFillSeventyOneColumnsInLightMagenta) {
    StrStore(Liner(1).Author, "Sexton");
    StrStore(Liner(2).Author, "");
    StrStore(Liner(3).Author, "abcdefghijklmnopqrstuvwx");
    // A length byte above the field's 24 characters: only the field's bytes are drawn,
    // never the cells behind it.
    Liner(4).Author.Len = 30;
    std::memcpy(Liner(4).Author.Text, "ABCDEFGHIJKLMNOPQRSTUVWX", 24);
    for (int j = 1; j <= 70; ++j) {
        Cell(Liner(4), j) = {'Z', 'Z'};
    }
    // The bytes behind a shorter name are never drawn.
    StrStore(Liner(5).Author, "Bartholomew");
    StrStore(Liner(5).Author, "Al");

    EXPECT_EQ(fake::Run(DrawAuthors), -1);
    EXPECT_BYTES(NewLocal().substr(0, 89), R"(\e[8;6H\e[0;1;35;40mSexton)" + std::string(65, ' '));
    std::string want = AuthorsRow(1, "Sexton") + AuthorsRow(2, "") +
                       AuthorsRow(3, "abcdefghijklmnopqrstuvwx") +
                       AuthorsRow(4, "ABCDEFGHIJKLMNOPQRSTUVWX") + AuthorsRow(5, "Al");
    for (int i = 6; i <= 13; ++i) {
        want += AuthorsRow(i, "Nobody");
    }
    EXPECT_SAME_BYTES(NewLocal(), want);
    EXPECT_TRUE(SameOnBothSides(Side::CallerOnRemoteLine));
}

} // namespace
