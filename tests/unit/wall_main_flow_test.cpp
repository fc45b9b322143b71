// Whole visits through RunDoor over the scripted line and a real home folder: the set-up
// refusals, the folders it works out, a visit that quits and one that writes a liner, and
// the visits cut short, which must leave both data files as they were.
#include "tests/unit/wall_fixture.h"
#include "tests/unit/wall_visit.h"

#include "wall/store/data_files.h"

namespace {

using namespace wall;

const std::string Banner =
    E(R"(\e[0;1;30;40mThnx for using this [\e[0;1;37;40mValdrimor\e[0;1;30;40m] production - )"
      R"(Code by [\e[0;1;37;40mSkelvane\e[0;1;30;40m]\r\n[\e[0;1;37;40mPlinthar (Version 2.00))"
      R"(\e[0;1;30;40m]\r\n)");
const std::string ClearSeq = E(R"(\e[0m\e[2J\e[H)");
const std::string Background = E(R"(\e[0;1;34m-=[ the wall ]=-\r\n\e[0;37m  .  .  .)");

// A wall and a tally as a few earlier visits left them.
void EarlierVisits() {
    DefaultWall();
    StrStore(Liner(12).Author, "Ann");
    const char* hello = "Hello wall";
    for (int j = 1; j <= 10; ++j) {
        Cell(Liner(12), j) = {static_cast<std::uint8_t>(hello[j - 1]),
                              static_cast<std::uint8_t>(j <= 5 ? 10 : 11)};
    }
    StrStore(Liner(13).Author, "Bartholomew");
    Cell(Liner(13), 1) = {'B', 14};
    Cell(Liner(13), 2) = {'y', 14};
    Cell(Liner(13), 3) = {'e', 14};
    TopTable = TopTableRecord{};
    SetEntry(1, "Ann", 2);
    SetEntry(2, "Bartholomew", 1);
}

class WallMainFlowTest : public WallTest {
  protected:
    // The data files of EarlierVisits in the home folder.
    void WriteEarlierFiles() {
        EarlierVisits();
        top_ = BytesOf(TopTable);
        lin_ = BytesOf(LinerWall);
        WriteFile("QUARVEX.TOP", top_);
        WriteFile("QUARVEX.LIN", lin_);
        TopTable = TopTableRecord{};
        LinerWall = LinerWallRecord{};
    }
    ::testing::AssertionResult FilesAsBefore() const {
        if (ReadFile("QUARVEX.TOP") != top_) {
            return ::testing::AssertionFailure() << "QUARVEX.TOP changed";
        }
        if (ReadFile("QUARVEX.LIN") != lin_) {
            return ::testing::AssertionFailure() << "QUARVEX.LIN changed";
        }
        return ::testing::AssertionSuccess();
    }
    std::string top_;
    std::string lin_;
};

const std::vector<Key> WriteHi = {Left, Left, Enter, Plain("H"), Up, Plain("i"), Enter};

TEST_F(WallMainFlowTest, WithoutRaTheDoorRefusesBeforeTouchingAnything) {
    for (const bool setEmpty : {false, true}) {
        SCOPED_TRACE(setEmpty ? "RA empty" : "RA unset");
        PrepareVisit();
        FreshWall();
        fake::SetProgramPath(Dir() + "plinthar");
        if (setEmpty) {
            fake::SetEnv("RA", "");
        }
        fake::RemoteBytes("\r");
        EXPECT_EQ(RunVisit(), 255);
        EXPECT_BYTES(fake::Local(), R"([\xFE] YOU MUST SET THE 'RA' ENVIRONMENT STRING\r\n)");
        EXPECT_BYTES(fake::Remote(), "");
        const std::vector<std::string> log = {
            R"(message [\xFE] YOU MUST SET THE 'RA' ENVIRONMENT STRING\r\n)", "vector restored",
            "end 255"};
        EXPECT_EQ(fake::Log(), log) << kit::Joined(fake::Log());
        EXPECT_EQ(Listing(), std::vector<std::string>{"bbs"});
    }
}

TEST_F(WallMainFlowTest, WithoutADropFileTheDoorRefuses) {
    const struct {
        const char* name;
        bool asFolder;
    } cases[] = {
        {"no drop file",          false},
        {"a folder in its place", true }
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FreshWall();
        PrepareVisit();
        std::filesystem::remove(Dir() + "bbs/DOOR.SYS");
        if (c.asFolder) {
            std::filesystem::create_directory(Dir() + "bbs/DOOR.SYS");
        }
        fake::RemoteBytes("\r");
        EXPECT_EQ(RunVisit(), 255);
        EXPECT_BYTES(fake::Local(), R"([\xFE] 'DOOR.SYS' NOT FOUND\r\n)");
        EXPECT_BYTES(fake::Remote(), "");
        EXPECT_EQ(fake::Log().back(), "end 255");
        EXPECT_EQ(Listing(), std::vector<std::string>{"bbs"});
        std::filesystem::remove_all(Dir() + "bbs");
    }
}

TEST_F(WallMainFlowTest, TheBbsFolderGetsOneTrailingSeparator) {
    const struct {
        std::string ra;
        bool readOnlyDropFile;
    } cases[] = {
        {"bbs",  false},
        {"bbs/", false},
        {"bbs",  true }
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ra + (c.readOnlyDropFile ? " (read-only drop file)" : ""));
        FreshWall();
        PrepareVisit();
        if (c.readOnlyDropFile) {
            std::filesystem::permissions(Dir() + "bbs/DOOR.SYS",
                                         std::filesystem::perms::owner_read);
        }
        fake::SetEnv("RA", Dir() + c.ra);
        fake::RemoteBytes("\r");
        EXPECT_EQ(RunVisit(), 0);
        EXPECT_EQ(StrView(RaDir), Dir() + "bbs/");
        EXPECT_EQ(StrView(HomeDir), Dir());
        EXPECT_EQ(StrView(DoorState.UserName), "Jane Caller") << "the drop file was read";
        std::filesystem::remove_all(Dir() + "bbs");
    }
}

TEST_F(WallMainFlowTest, FirstVisitThatQuitsCreatesTheDefaultsAndSavesNothing) {
    PrepareVisit();
    WriteFile("QUARVEX.ANS", Background);
    fake::RemoteBytes("\r");
    EXPECT_EQ(RunVisit(), 0);
    EXPECT_TRUE(MatchesGolden("wall_first_visit_quit.txt", fake::Remote()));
    EXPECT_SAME_BYTES(fake::Local(), fake::Remote());
    EXPECT_EQ(ReadFile("QUARVEX.TOP"), std::string(14500, '\0'));
    EXPECT_SAME_BYTES(ReadFile("QUARVEX.LIN"), DefaultLinBytes());
}

TEST_F(WallMainFlowTest, VisitThatQuitsLeavesTheFilesAndSaysGoodbye) {
    for (const Side side : AllSides) {
        SCOPED_TRACE(SideName(side));
        FreshWall();
        WriteEarlierFiles();
        PrepareVisit(side == Side::LocalOnLocalLine ? 0 : 1);
        Script(side, {Enter});
        EXPECT_EQ(RunVisit(), 0);
        EXPECT_TRUE(FilesAsBefore());
        const std::string tail = Bar(3) + ClearSeq + Banner;
        ASSERT_GE(fake::Local().size(), tail.size());
        EXPECT_SAME_BYTES(fake::Local().substr(fake::Local().size() - tail.size()), tail);
        EXPECT_SAME_BYTES(fake::Remote(), side == Side::LocalOnLocalLine ? "" : fake::Local());
        const std::vector<std::string> remoteLog = {"vector set",      "FossilInit 0",
                                                    "delay 500",       "FossilDeinit 0",
                                                    "vector restored", "end 0"};
        const std::vector<std::string> localLog = {"vector set", "delay 500", "vector restored",
                                                   "end 0"};
        EXPECT_EQ(fake::Log(), side == Side::LocalOnLocalLine ? localLog : remoteLog)
            << kit::Joined(fake::Log());
    }
}

// WRiTE LiNE picked by mistake: Enter with no typed cell ends the visit as QUiT does,
// banner and pause, and neither the wall nor the tally changes.
TEST_F(WallMainFlowTest, AnEmptyLinerEndsTheVisitAsAQuitDoes) {
    const struct {
        const char* name;
        std::vector<Key> keys;
    } cases[] = {
        {"Enter at once",              {Left, Left, Enter, Enter}                                },
        {"typed and erased again",     {Left, Left, Enter, Plain("H"), Backspace, Enter}         },
        {"DEL, colour and Tab only",   {Left, Left, Enter, Plain("x"), Byte(127), Up, Tab, Enter}},
        {"CR LF picks, LF is ignored", {Left, Left, Plain("\r\n"), Enter}                        },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FreshWall();
        WriteEarlierFiles();
        PrepareVisit();
        Script(Side::CallerOnRemoteLine, c.keys);
        EXPECT_EQ(RunVisit(), 0);
        EXPECT_FALSE(LinerWritten);
        EXPECT_TRUE(FilesAsBefore());
        const std::string tail = ClearSeq + Banner;
        ASSERT_GE(fake::Remote().size(), tail.size());
        EXPECT_SAME_BYTES(fake::Remote().substr(fake::Remote().size() - tail.size()), tail);
        const std::vector<std::string> log = {"vector set",     "FossilInit 0",    "delay 500",
                                              "FossilDeinit 0", "vector restored", "end 0"};
        EXPECT_EQ(fake::Log(), log) << kit::Joined(fake::Log());
    }
}

TEST_F(WallMainFlowTest, VisitThatWritesALinerSavesItAndCreditsTheCaller) {
    WriteEarlierFiles();
    PrepareVisit();
    WriteFile("QUARVEX.ANS", Background);
    Script(Side::CallerOnRemoteLine,
           {Left, Enter, Left, Enter, Plain("H"), Up, Plain("i"), Backspace, Plain("!"), Enter});
    EXPECT_EQ(RunVisit(), 0);
    EXPECT_TRUE(MatchesGolden("wall_visit_writes_liner.txt", fake::Remote()));
    EXPECT_EQ(std::count(fake::Log().begin(), fake::Log().end(), "delay 500"), 0);

    // The wall on disk: one liner up, the new one at the bottom.
    EarlierVisits();
    LinerWallRecord want = LinerWall;
    for (int k = 1; k <= 12; ++k) {
        want.Liners[k - 1] = LinerWall.Liners[k];
    }
    LinerRecord& mine = want.Liners[12];
    StrStore(mine.Author, "Jane Caller");
    for (int j = 1; j <= 70; ++j) {
        mine.Cells[j - 1] = BlankCell;
    }
    mine.Cells[0] = {'H', 15};
    mine.Cells[1] = {'!', 1};
    EXPECT_SAME_BYTES(ReadFile("QUARVEX.LIN"), BytesOf(want));

    FillFrom(TopTable, ReadFile("QUARVEX.TOP"));
    EXPECT_TRUE(TallyIs({
        {1, "Ann",         2},
        {2, "Bartholomew", 1},
        {3, "Jane Caller", 1}
    }));
}

TEST_F(WallMainFlowTest, CarrierLostDuringTheBannerSavesNothing) {
    // A first run finds where the banner starts on the line.
    WriteEarlierFiles();
    PrepareVisit();
    Script(Side::CallerOnRemoteLine, WriteHi);
    ASSERT_EQ(RunVisit(), 0);
    const std::size_t thnx = fake::Remote().find("Thnx");
    ASSERT_NE(thnx, std::string::npos);

    FreshWall();
    WriteEarlierFiles();
    PrepareVisit();
    Script(Side::CallerOnRemoteLine, WriteHi);
    fake::DropCarrierAfterSent(thnx + 4);
    EXPECT_EQ(RunVisit(), 0);
    EXPECT_TRUE(FilesAsBefore());
    EXPECT_EQ(fake::Remote().substr(fake::Remote().size() - 4), "Thnx");
    const std::string lost = E(kit::CarrierLostText);
    EXPECT_SAME_BYTES(fake::Local().substr(fake::Local().size() - lost.size()), lost);
    EXPECT_EQ(std::count(fake::Log().begin(), fake::Log().end(), "delay 1000"), 1);
    EXPECT_EQ(fake::Log().back(), "end 0");
}

// The carrier goes with the banner's last byte, which no send guard follows: the flush
// before the save finds it, and nothing is saved.
TEST_F(WallMainFlowTest, CarrierLostWithTheBannersLastByteSavesNothing) {
    WriteEarlierFiles();
    PrepareVisit();
    Script(Side::CallerOnRemoteLine, WriteHi);
    ASSERT_EQ(RunVisit(), 0);
    const std::size_t whole = fake::Remote().size();
    ASSERT_TRUE(fake::Remote().ends_with(Banner));
    EXPECT_EQ(std::count(fake::Log().begin(), fake::Log().end(), "FossilFlush 0"), 1);

    FreshWall();
    WriteEarlierFiles();
    PrepareVisit();
    Script(Side::CallerOnRemoteLine, WriteHi);
    fake::DropCarrierAfterSent(whole);
    EXPECT_EQ(RunVisit(), 0);
    EXPECT_TRUE(FilesAsBefore());
    EXPECT_EQ(fake::Remote().size(), whole);
    const std::vector<std::string> tail = {
        "FossilFlush 0",   std::string("message ") + kit::CarrierLostText,
        "delay 1000",      "FossilDeinit 0",
        "vector restored", "end 0"};
    ASSERT_GE(fake::Log().size(), tail.size());
    EXPECT_EQ(std::vector<std::string>(fake::Log().end() - 6, fake::Log().end()), tail)
        << kit::Joined(fake::Log());
}

TEST_F(WallMainFlowTest, TimeUpInTheEditorSavesNothing) {
    WriteEarlierFiles();
    PrepareVisit(1, "Jane Caller", 30);
    Script(Side::CallerOnRemoteLine, {Left, Left, Enter, Plain("H"), Plain("i")});
    EXPECT_EQ(RunVisit(), 0);
    EXPECT_TRUE(FilesAsBefore());
    const std::string timeUp = E(kit::TimeUpText);
    EXPECT_SAME_BYTES(fake::Remote().substr(fake::Remote().size() - timeUp.size()), timeUp);
    EXPECT_EQ(fake::Remote().find("Thnx"), std::string::npos);
    EXPECT_LT(fake::NowUs(), 31'000'000u);
    EXPECT_GT(fake::NowUs(), 28'000'000u);
}

} // namespace
