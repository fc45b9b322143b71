// The wall's screens byte for byte on both sides: the top-six panel with its skipped places
// and count widths, the wall view with its colour changes and the characters it will not
// send, and the authors view with its 71 columns.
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
    const struct {
        std::int32_t count;
        const char* text;
    } cases[] = {
        {1,         "  1"       },
        {7,         "  7"       },
        {42,        " 42"       },
        {999,       "999"       },
        {1000,      "1000"      },
        {INT32_MAX, "2147483647"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        Mark();
        TopTable = TopTableRecord{};
        SetEntry(1, "Ann", c.count);
        SetEntry(4, "Dee", c.count);
        EXPECT_EQ(fake::Run(DrawTopSix), -1);
        EXPECT_SAME_BYTES(NewLocal(), Place(11, 2, "Ann", c.text) + Place(48, 2, "Dee", c.text));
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

TEST_F(WallScreensTest, WallSendsNulAndEscAsSpacesAndEveryOtherByteAsItIs) {
    const LinerCell cells[] = {
        {'A',  15},
        {0,    12},
        {27,   12},
        {'B',  15},
        {13,   15},
        {10,   15},
        {127,  15},
        {255,  15},
        {8,    15},
        {0xFE, 15}
    };
    int j = 1;
    for (const LinerCell& c : cells) {
        Cell(Liner(1), j++) = c;
    }
    EXPECT_EQ(fake::Run(DrawWall), -1);
    const std::string row1 = Goto(6, 8) + Fg[15] + "A" + Fg[12] + "  " + Fg[15] + "B" +
                             E(R"(\r\n\x7F\xFF\x08\xFE)") + Fg[8] + Repeat(Dot, 60);
    EXPECT_SAME_BYTES(NewLocal().substr(0, row1.size()), row1);
    EXPECT_SAME_BYTES(NewLocal().substr(row1.size()),
                      BlankWallView().substr(BlankWallRow(1).size()));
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
