// QUARVEX.TOP and QUARVEX.LIN over a real scratch folder: the bytes of a first visit's
// files, which file a load creates, and the run-time errors of short, read-only and
// misplaced files, with the file not yet reached left as it was.
#include "tests/unit/wall_fixture.h"

#include "wall/store/data_files.h"
#include "wall/visit_save.h"

namespace {

using namespace wall;

// The lock files the visits of several nodes share.
const std::string LockFiles[] = {"QUARVEX.LCK", "QUARVEX.LK2"};

class WallDataFilesTest : public WallTest {
  protected:
    void SetUp() override {
        WallTest::SetUp();
        UseScratchAsHome();
    }
    // The folder's names, the shared lock files left out.
    std::vector<std::string> DataFiles() const {
        std::vector<std::string> names = Listing();
        for (const std::string& lock : LockFiles) {
            names.erase(std::remove(names.begin(), names.end(), lock), names.end());
        }
        return names;
    }
    static int Load() { return fake::Run(LoadDataFiles); }
    static int Save() { return fake::Run(SaveDataFiles); }
};

// A tally and a wall that no default looks like, with bytes left behind short names.
std::string SomeTop() {
    TopTableRecord t{};
    StrStore(t.Entries[0].Name, "Bartholomew");
    StrStore(t.Entries[0].Name, "Zed");
    SetCount(t.Entries[0], 3);
    StrStore(t.Entries[1].Name, "Ann");
    t.Entries[1].Count = {
        {0xFF, 0xFF, 0xFF, 0xFF}
    };
    return BytesOf(t);
}
std::string SomeLin() {
    std::string lin = DefaultLinBytes();
    for (std::size_t i = 0; i < lin.size(); i += 7) {
        lin[i] = static_cast<char>(i % 251);
    }
    return lin;
}

TEST_F(WallDataFilesTest, FirstVisitCreatesBothFilesAndReadsThemBack) {
    EXPECT_EQ(Load(), -1);
    EXPECT_EQ(DataFiles(), (std::vector<std::string>{"QUARVEX.LIN", "QUARVEX.TOP"}));
    EXPECT_EQ(ReadFile("QUARVEX.TOP"), std::string(14500, '\0'));
    const std::string lin = ReadFile("QUARVEX.LIN");
    EXPECT_SAME_BYTES(lin, DefaultLinBytes());
    EXPECT_SAME_BYTES(lin.substr(165, 27),
                      std::string("\x06Nobody", 7) + std::string(18, '\0') + "\xFA\x08");
    EXPECT_EQ(BytesOf(TopTable), std::string(14500, '\0'));
    EXPECT_SAME_BYTES(BytesOf(LinerWall), DefaultLinBytes());
    EXPECT_BYTES(fake::Local(), "");
}

TEST_F(WallDataFilesTest, OnlyAMissingFileIsCreatedAndAFoundOneIsReadAsItIs) {
    const struct {
        const char* name;
        std::string top; // empty: missing
        std::string lin;
    } cases[] = {
        {"wall missing",  SomeTop(), ""       },
        {"tally missing", "",        SomeLin()},
        {"both there",    SomeTop(), SomeLin()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(Dir() + "QUARVEX.TOP");
        std::filesystem::remove(Dir() + "QUARVEX.LIN");
        if (!c.top.empty()) {
            WriteFile("QUARVEX.TOP", c.top);
        }
        if (!c.lin.empty()) {
            WriteFile("QUARVEX.LIN", c.lin);
        }
        FreshWall();
        UseScratchAsHome();
        EXPECT_EQ(Load(), -1);
        const std::string top = c.top.empty() ? std::string(14500, '\0') : c.top;
        const std::string lin = c.lin.empty() ? DefaultLinBytes() : c.lin;
        EXPECT_SAME_BYTES(ReadFile("QUARVEX.TOP"), top);
        EXPECT_SAME_BYTES(ReadFile("QUARVEX.LIN"), lin);
        EXPECT_SAME_BYTES(BytesOf(TopTable), top);
        EXPECT_SAME_BYTES(BytesOf(LinerWall), lin);
        EXPECT_EQ(CountOf(Entry(2)), c.top.empty() ? 0 : -1);
        EXPECT_EQ(DataFiles(), (std::vector<std::string>{"QUARVEX.LIN", "QUARVEX.TOP"}));
    }
}

TEST_F(WallDataFilesTest, AShortFileEndsTheLoadWithError100) {
    const struct {
        std::size_t topSize;
        bool linThere;
        std::size_t linSize;
        const char* report;
    } cases[] = {
        {14499, false, 0,    "Runtime error 100 at load QUARVEX.TOP.\r\n"},
        {1,     false, 0,    "Runtime error 100 at load QUARVEX.TOP.\r\n"},
        {0,     true,  2145, "Runtime error 100 at load QUARVEX.TOP.\r\n"},
        {14500, true,  2144, "Runtime error 100 at load QUARVEX.LIN.\r\n"},
        {14500, true,  0,    "Runtime error 100 at load QUARVEX.LIN.\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "tally " << c.topSize << ", wall " << c.linSize);
        std::filesystem::remove(Dir() + "QUARVEX.LIN");
        const std::string top = SomeTop().substr(0, c.topSize);
        const std::string lin = SomeLin().substr(0, c.linSize);
        WriteFile("QUARVEX.TOP", top);
        if (c.linThere) {
            WriteFile("QUARVEX.LIN", lin);
        }
        FreshWall();
        UseScratchAsHome();
        EXPECT_EQ(Load(), 100);
        EXPECT_BYTES(fake::Local(), c.report);
        EXPECT_SAME_BYTES(ReadFile("QUARVEX.TOP"), top);
        EXPECT_EQ(Exists("QUARVEX.LIN"), c.linThere) << "the wall is not even created";
        if (c.linThere) {
            EXPECT_SAME_BYTES(ReadFile("QUARVEX.LIN"), lin);
        }
        EXPECT_EQ(fake::Log().back(), "end 100");
    }
}

TEST_F(WallDataFilesTest, ALongerTallyLoadsItsFirstRecordAndIsCutAtTheSave) {
    const std::string top = SomeTop();
    WriteFile("QUARVEX.TOP", top + "\x55");
    WriteFile("QUARVEX.LIN", SomeLin());
    EXPECT_EQ(Load(), -1);
    EXPECT_SAME_BYTES(BytesOf(TopTable), top);
    EXPECT_EQ(Save(), -1);
    EXPECT_SAME_BYTES(ReadFile("QUARVEX.TOP"), top);
    EXPECT_SAME_BYTES(ReadFile("QUARVEX.LIN"), SomeLin());
    EXPECT_EQ(DataFiles(), (std::vector<std::string>{"QUARVEX.LIN", "QUARVEX.TOP"}));
}

TEST_F(WallDataFilesTest, SaveWritesBothRecordsWhole) {
    WriteFile("QUARVEX.TOP", SomeTop());
    WriteFile("QUARVEX.LIN", SomeLin());
    EXPECT_EQ(Load(), -1);
    SetEntry(3, "Cy", 1);
    StrStore(Liner(13).Author, "Cy");
    Cell(Liner(13), 70) = {'!', 12};
    const std::string top = BytesOf(TopTable);
    const std::string lin = BytesOf(LinerWall);
    EXPECT_EQ(Save(), -1);
    EXPECT_SAME_BYTES(ReadFile("QUARVEX.TOP"), top);
    EXPECT_SAME_BYTES(ReadFile("QUARVEX.LIN"), lin);
    EXPECT_EQ(static_cast<std::uint8_t>(ReadFile("QUARVEX.LIN")[2144]), 12);
}

TEST_F(WallDataFilesTest, AReadOnlyFileEndsTheLoadWithError5) {
    const struct {
        const char* readOnly;
        const char* report;
    } cases[] = {
        {"QUARVEX.TOP", "Runtime error 5 at load QUARVEX.TOP.\r\n"},
        {"QUARVEX.LIN", "Runtime error 5 at load QUARVEX.LIN.\r\n"},
    };
    std::filesystem::permissions(Dir(), std::filesystem::perms::all);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.readOnly);
        std::filesystem::remove(Dir() + "QUARVEX.TOP");
        std::filesystem::remove(Dir() + "QUARVEX.LIN");
        WriteFile("QUARVEX.TOP", SomeTop());
        WriteFile("QUARVEX.LIN", SomeLin());
        std::filesystem::permissions(Dir() + "QUARVEX.TOP", std::filesystem::perms::all);
        std::filesystem::permissions(Dir() + "QUARVEX.LIN", std::filesystem::perms::all);
        const auto readOnly = std::filesystem::perms::owner_read |
                              std::filesystem::perms::group_read |
                              std::filesystem::perms::others_read;
        std::filesystem::permissions(Dir() + c.readOnly, readOnly);
        FreshWall();
        UseScratchAsHome();
        int code = 0;
        {
            const OrdinaryUser user;
            code = Load();
        }
        EXPECT_EQ(code, 5);
        EXPECT_BYTES(fake::Local(), c.report);
        EXPECT_SAME_BYTES(ReadFile("QUARVEX.TOP"), SomeTop());
        EXPECT_SAME_BYTES(ReadFile("QUARVEX.LIN"), SomeLin());
    }
}

TEST_F(WallDataFilesTest, AFolderInADataFilesPlaceCountsAsMissingAndCannotBeMade) {
    const struct {
        const char* folder;
        const char* report;
        std::vector<std::string> after;
    } cases[] = {
        {"QUARVEX.TOP", "Runtime error 5 at load QUARVEX.TOP.\r\n", {"QUARVEX.TOP"}               },
        {"QUARVEX.LIN", "Runtime error 5 at load QUARVEX.LIN.\r\n", {"QUARVEX.LIN", "QUARVEX.TOP"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        std::filesystem::remove_all(Dir() + "QUARVEX.TOP");
        std::filesystem::remove_all(Dir() + "QUARVEX.LIN");
        std::filesystem::create_directory(Dir() + c.folder);
        FreshWall();
        UseScratchAsHome();
        EXPECT_EQ(Load(), 5);
        EXPECT_BYTES(fake::Local(), c.report);
        EXPECT_EQ(DataFiles(), c.after) << "nothing else is left behind";
        EXPECT_TRUE(std::filesystem::is_directory(Dir() + c.folder));
    }
}

TEST_F(WallDataFilesTest, ASaveThatFailsOnTheTallyLeavesTheWallUnwritten) {
    WriteFile("QUARVEX.TOP", SomeTop());
    WriteFile("QUARVEX.LIN", SomeLin());
    EXPECT_EQ(Load(), -1);
    Cell(Liner(13), 1) = {'!', 12};
    std::filesystem::remove(Dir() + "QUARVEX.TOP");
    std::filesystem::create_directory(Dir() + "QUARVEX.TOP");
    EXPECT_EQ(Save(), 5);
    EXPECT_BYTES(fake::Local(), "Runtime error 5 at save QUARVEX.TOP.\r\n");
    EXPECT_SAME_BYTES(ReadFile("QUARVEX.LIN"), SomeLin());
    EXPECT_EQ(DataFiles(), (std::vector<std::string>{"QUARVEX.LIN", "QUARVEX.TOP"}));
}

TEST_F(WallDataFilesTest, AFileNamedInAnotherCaseIsFoundAndUsed) {
    WriteFile("quarvex.top", SomeTop());
    WriteFile("Quarvex.Lin", SomeLin());
    EXPECT_EQ(Load(), -1);
    EXPECT_SAME_BYTES(BytesOf(TopTable), SomeTop());
    EXPECT_SAME_BYTES(BytesOf(LinerWall), SomeLin());
    EXPECT_EQ(Save(), -1);
    EXPECT_EQ(DataFiles(), (std::vector<std::string>{"Quarvex.Lin", "quarvex.top"}));
    EXPECT_SAME_BYTES(ReadFile("quarvex.top"), SomeTop());
}

} // namespace
