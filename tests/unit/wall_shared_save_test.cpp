// Two nodes on one folder: a save that finds another visit's save on disk puts this
// caller's liner on top of it instead of writing back the wall it loaded; with nothing in
// between, the bytes written are exactly this visit's records.
#include "door/door_state.h"
#include "tests/unit/wall_fixture.h"
#include "wall/net/net_config.h"
#include "wall/net/net_seen.h"
#include "wall/store/data_files.h"
#include "wall/store/records.h"
#include "wall/tally.h"
#include "wall/visit_save.h"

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
    EXPECT_EQ(Listing(), (std::vector<std::string>{"QUARVEX.LCK", "QUARVEX.LIN", "QUARVEX.LK2",
                                                   "QUARVEX.TOP"}));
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
    EXPECT_EQ(Listing(), (std::vector<std::string>{"QUARVEX.LCK", "QUARVEX.LIN", "QUARVEX.LK2",
                                                   "QUARVEX.TOP"}));
}

// The bytes of a save's record QUARVEX.JNL naming {target, new file, the new file's bytes},
// laid out and summed as a save writes it, so that only what it names can be wrong.
struct RecordEntry {
    std::string Target;
    std::string Fresh;
    std::string Bytes;
};
std::uint32_t Fnv1a(std::string_view bytes, std::uint32_t sum = 2166136261u) {
    for (const char c : bytes) {
        sum = (sum ^ static_cast<std::uint8_t>(c)) * 16777619u;
    }
    return sum;
}
std::string Le32(std::uint32_t v) {
    std::string out;
    for (int i = 0; i < 4; ++i) {
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
    }
    return out;
}
std::string SaveRecord(const std::vector<RecordEntry>& entries) {
    auto counted = [](const std::string& path) {
        return static_cast<char>(path.size()) + path + std::string(255 - path.size(), '\0');
    };
    std::string body = "PLNTHIN1";
    body += static_cast<char>(entries.size());
    for (const RecordEntry& e : entries) {
        body += counted(e.Target) + counted(e.Fresh) +
                Le32(static_cast<std::uint32_t>(e.Bytes.size())) + Le32(Fnv1a(e.Bytes));
    }
    body += std::string(520 * (4 - entries.size()), '\0');
    return body + Le32(Fnv1a(body));
}

// Whoever can add a file to the door folder can write a record that checks out. The lock's
// next holder puts a recorded new file in place only of a data file as a save of this folder
// finds it, and only a plain file of its own: any other record is removed, everything it
// names left as it was, and the visit goes on. The door folder is "door/" in the scratch
// folder, so that "../" leads out of it.
TEST_F(WallSharedSaveTest, AForgedSaveRecordIsRemovedAndTouchesNothingItNames) {
    const std::string door = Dir() + "door/";
    const std::string outside = Dir() + "users.dat";
    const std::string planted = "planted bytes";
    struct Case {
        const char* What;
        std::vector<RecordEntry> Entries; // every new file is planted with its bytes
        bool Finished;                    // a save's own record, put in place
    };
    const std::string top = door + "QUARVEX.TOP";
    const std::string lin = door + "QUARVEX.LIN";
    const std::string tally(sizeof(TopTableRecord), '\x07');
    // clang-format off
    const Case cases[] = {
        {"a path outside",      {{outside, outside + ".1-1.NEW", planted}},                      false},
        {"a path through ../",  {{door + "../users.dat", door + "../users.dat.1-1.NEW", planted}}, false},
        {"the settings",        {{door + "plinthar.ini", door + "plinthar.ini.1-1.NEW", planted}}, false},
        {"the program",         {{door + "plinthar", door + "plinthar.1-1.NEW", planted}},         false},
        {"the background",      {{door + "QUARVEX.ANS", door + "QUARVEX.ANS.1-1.NEW", planted}},   false},
        {"a folder as target",  {{door + "sub", door + "sub.1-1.NEW", planted}},                   false},
        {"the network's file as a folder",
                                {{door + "QUARVEX.NET", door + "QUARVEX.NET.1-1.NEW", planted}},   false},
        {"a link as new file",  {{lin, lin + ".1-1.NEW", planted}},                                false},
        {"an own entry, then another",
                                {{top, top + ".1-1.NEW", tally},
                                 {door + "plinthar.ini", door + "plinthar.ini.1-2.NEW", planted}}, false},
        {"one data file twice", {{top, top + ".1-1.NEW", tally}, {top, top + ".1-2.NEW", tally}}, false},
        {"a save's own record", {{top, top + ".1-1.NEW", tally}},                                  true},
    };
    // clang-format on
    std::filesystem::create_directories(door + "sub");
    std::filesystem::create_directories(door + "QUARVEX.NET");
    const std::vector<std::string> victims = {outside, door + "plinthar.ini", door + "plinthar",
                                              door + "QUARVEX.ANS"};
    auto bytesAt = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    auto put = [](const std::string& path, std::string_view bytes) {
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    };
    for (const std::string& v : victims) {
        put(v, "the board's own " + v);
    }
    HomeDir = kit::Str(door);
    ASSERT_EQ(fake::Run([] { LoadDataFiles(); }), -1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        FreshWall();
        HomeDir = kit::Str(door);
        const std::string topBefore = bytesAt(top);
        const std::string linBefore = bytesAt(lin);
        for (const RecordEntry& e : c.Entries) {
            if (std::string_view(c.What) == "a link as new file") {
                put(Dir() + "elsewhere", e.Bytes);
                std::filesystem::create_symlink(Dir() + "elsewhere", e.Fresh);
            } else {
                put(e.Fresh, e.Bytes);
            }
        }
        put(door + "QUARVEX.JNL", SaveRecord(c.Entries));

        EXPECT_EQ(fake::Run([] { LoadDataFiles(); }), -1) << fake::Local();
        EXPECT_FALSE(std::filesystem::exists(door + "QUARVEX.JNL")) << "the record was left";
        for (const std::string& v : victims) {
            EXPECT_EQ(bytesAt(v), "the board's own " + v) << v << " was touched";
        }
        EXPECT_TRUE(std::filesystem::is_directory(door + "sub"));
        EXPECT_TRUE(std::filesystem::is_directory(door + "QUARVEX.NET"));
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(lin)));
        EXPECT_SAME_BYTES(bytesAt(lin), linBefore);
        if (c.Finished) {
            EXPECT_SAME_BYTES(bytesAt(top), tally);
            EXPECT_FALSE(std::filesystem::exists(c.Entries[0].Fresh));
        } else {
            EXPECT_SAME_BYTES(bytesAt(top), topBefore);
            for (const RecordEntry& e : c.Entries) {
                EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(e.Fresh)))
                    << e.Fresh << " was removed";
                std::filesystem::remove(e.Fresh);
            }
        }
    }
}

// A save with the network on installs the network's two files with the wall and the tally.
// Its record, left by a kill, is finished the same by a visit with the network off (its
// settings taken away since): those two are still the door's own files.
TEST_F(WallSharedSaveTest, ANetworkSavesRecordIsFinishedWithTheNetworkOff) {
    UseScratchAsHome();
    ASSERT_EQ(fake::Run([] { LoadDataFiles(); }), -1) << fake::Local();
    ASSERT_FALSE(NetworkOn());
    std::string wall = ReadFile("QUARVEX.LIN");
    wall[1] = 'M'; // "Mobody"
    const std::vector<RecordEntry> entries = {
        {Dir() + "QUARVEX.TOP",          Dir() + "QUARVEX.TOP.1-1.NEW",
         std::string(sizeof(TopTableRecord),                                  '\x07')},
        {Dir() + "QUARVEX.LIN",          Dir() + "QUARVEX.LIN.1-2.NEW", wall},
        {Dir() + "QUARVEX.NET", Dir() + "QUARVEX.NET.1-3.NEW",
         std::string(sizeof(OriginRecord),                              'n')       },
        {Dir() + "QUARVEX.SEE", Dir() + "QUARVEX.SEE.1-4.NEW",
         std::string(sizeof(SeenRecord),                                's')},
    };
    for (const RecordEntry& e : entries) {
        WriteFile(e.Fresh.substr(Dir().size()), e.Bytes);
    }
    WriteFile("QUARVEX.JNL", SaveRecord(entries));

    FreshWall();
    UseScratchAsHome();
    EXPECT_EQ(fake::Run([] { LoadDataFiles(); }), -1) << fake::Local();
    EXPECT_FALSE(Exists("QUARVEX.JNL"));
    for (const RecordEntry& e : entries) {
        EXPECT_SAME_BYTES(ReadFile(e.Target.substr(Dir().size())), e.Bytes);
        EXPECT_FALSE(std::filesystem::exists(e.Fresh)) << e.Fresh;
    }
}

// A folder at the record's name is no record that can be removed: the load refuses it
// before anything is drawn, rather than the save after the caller has typed.
TEST_F(WallSharedSaveTest, AFolderAtTheRecordsNameIsRefusedAtTheLoad) {
    UseScratchAsHome();
    std::filesystem::create_directory(Dir() + "QUARVEX.JNL");
    EXPECT_EQ(fake::Run([] { LoadDataFiles(); }), 5);
    EXPECT_BYTES(fake::Local(), "Runtime error 5 at load QUARVEX.JNL.\r\n");
    EXPECT_TRUE(std::filesystem::is_directory(Dir() + "QUARVEX.JNL"));
}

} // namespace
