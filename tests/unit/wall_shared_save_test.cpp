// Two nodes on one folder: a save that finds another visit's save on disk puts this
// caller's liner on top of it instead of writing back the wall it loaded; with nothing in
// between, the bytes written are exactly this visit's records.
#include "tests/unit/wall_fixture.h"

#include "door/door_state.h"
#include "wall/data_files.h"
#include "wall/records.h"
#include "wall/tally.h"

namespace {
using namespace wall;

class WallSharedSaveTest : public wall::WallTest {
  protected:
    // This visit: load, then what the editor and the tally do for `name` typing `text`.
    void WriteLinerInMemory(std::string_view name, std::string_view text) {
        StrStore(DoorState.UserName, name);
        for (int k = 1; k <= 12; ++k) {
            Liner(k) = Liner(k + 1);
        }
        for (int j = 1; j <= CellsPerLiner; ++j) {
            Cell(Liner(13), j) = BlankCell;
        }
        for (std::size_t i = 0; i < text.size(); ++i) {
            Cell(Liner(13), static_cast<int>(i) + 1) = {static_cast<std::uint8_t>(text[i]), 12};
        }
        StrStore(Liner(13).Author, name);
        CreditAuthor();
        SortTopTable();
    }
};

TEST_F(WallSharedSaveTest, WithNoSaveInBetweenTheRecordsAreWrittenAsTheyAre) {
    UseScratchAsHome();
    LoadDataFiles();
    WriteLinerInMemory("Ann", "hello");
    const std::string wall = BytesOf(LinerWall);
    const std::string tally = BytesOf(TopTable);
    EXPECT_EQ(fake::Run([] { SaveDataFiles(); }), -1);
    EXPECT_SAME_BYTES(ReadFile("QUARVEX.LIN"), wall);
    EXPECT_SAME_BYTES(ReadFile("QUARVEX.TOP"), tally);
    EXPECT_EQ(Listing(), (std::vector<std::string>{"QUARVEX.LCK", "QUARVEX.LIN", "QUARVEX.TOP"}));
}

TEST_F(WallSharedSaveTest, AnotherNodesSaveInBetweenKeepsBothLiners) {
    UseScratchAsHome();
    LoadDataFiles();
    const LinerWallRecord loadedWall = LinerWall;
    const TopTableRecord loadedTop = TopTable;

    // Node 2 loads the same files, writes its liner and saves first.
    WriteLinerInMemory("Bob", "first");
    EXPECT_EQ(fake::Run([] { SaveDataFiles(); }), -1);
    const LinerWallRecord bobsWall = LinerWall;

    // Node 1 had loaded before that save; it writes its own liner and saves now.
    LinerWall = loadedWall;
    TopTable = loadedTop;
    WriteLinerInMemory("Ann", "second");
    const LinerRecord annsLiner = Liner(13);
    EXPECT_EQ(fake::Run([] { SaveDataFiles(); }), -1);

    LinerWallRecord want = bobsWall;
    for (int k = 1; k <= 12; ++k) {
        want.Liners[k - 1] = bobsWall.Liners[k];
    }
    std::memcpy(want.Liners[12].Cells, annsLiner.Cells, sizeof annsLiner.Cells);
    StrStore(want.Liners[12].Author, "Ann");
    EXPECT_SAME_BYTES(ReadFile("QUARVEX.LIN"), BytesOf(want));
    EXPECT_EQ(StrView(want.Liners[11].Author), "Bob");

    FillFrom(TopTable, ReadFile("QUARVEX.TOP"));
    EXPECT_TRUE(TallyIs({
        {1, "Bob", 1},
        {2, "Ann", 1}
    }));
}

TEST_F(WallSharedSaveTest, ASaveThatFailsOnTheWallLeavesBothOldFilesAndNoNewOne) {
    UseScratchAsHome();
    LoadDataFiles();
    const std::string tally = ReadFile("QUARVEX.TOP");
    WriteLinerInMemory("Ann", "lost");
    // A folder where the wall was: the save cannot replace it, so the tally stays too.
    std::filesystem::remove(Dir() + "QUARVEX.LIN");
    std::filesystem::create_directory(Dir() + "QUARVEX.LIN");
    EXPECT_EQ(fake::Run([] { SaveDataFiles(); }), 5);
    EXPECT_BYTES(fake::Local(), "Runtime error 5 at save QUARVEX.LIN.\r\n");
    EXPECT_SAME_BYTES(ReadFile("QUARVEX.TOP"), tally);
    EXPECT_EQ(Listing(), (std::vector<std::string>{"QUARVEX.LCK", "QUARVEX.LIN", "QUARVEX.TOP"}));
}

} // namespace
