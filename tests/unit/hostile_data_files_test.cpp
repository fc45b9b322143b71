// QUARVEX.TOP and QUARVEX.LIN as no visit of the door wrote them: every length short of a
// record, longer ones, length bytes past a name's 24-byte field, and random bytes. A short
// file ends the load with run-time error 100 and stays as it was; anything else loads its
// first record, and the screens drawn from it show no byte from beside a field.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "door/platform/end_handling.h"
#include "tests/fuzz/models.h"
#include "tests/unit/kit_fixture.h"
#include "wall/screens.h"
#include "wall/store/data_files.h"
#include "wall/store/records.h"
#include "wall/store/wall_state.h"
#include "wall/visit_save.h"

namespace {

constexpr std::size_t TopSize = sizeof(TopTableRecord);
constexpr std::size_t LinSize = sizeof(LinerWallRecord);

// Bytes that differ from one offset to the next, so a record read from the wrong place or
// a file rewritten shows.
std::string Pattern(std::size_t n, unsigned salt) {
    std::string out(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = static_cast<char>((i * 7 + i / 251 + salt) & 0xFF);
    }
    return out;
}

class HostileDataFiles : public kit::KitTest {
  protected:
    // A fresh program up to the load, on a line so that drawing reaches both sides; the
    // exit code, or -1 when the load returned. The machine stays, with its captures: a
    // reset for each of the thousands of lengths would cost more than the load.
    int Load() {
        SetEndHandler(nullptr);
        std::memset(static_cast<void*>(&DoorState), 0, sizeof DoorState);
        std::memset(&TopTable, 0, sizeof TopTable);
        std::memset(&LinerWall, 0, sizeof LinerWall);
        DoorInit();
        HomeDir = DirStr();
        return kit::RunToEnd([] {
            OpenPort(1);
            LoadDataFiles();
        });
    }
    bool Exists(const std::string& name) const { return std::filesystem::exists(Dir() + name); }
    std::string Bytes(const std::string& name) const {
        std::ifstream in(Dir() + name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    bool EndedWithShortRead(const std::string& name) const {
        const std::string report = "Runtime error 100 at load " + name + ".\r\n";
        const std::string& local = fake::Local();
        return local.size() >= report.size() &&
               local.compare(local.size() - report.size(), report.size(), report) == 0;
    }
    // The three screens drawn from what was loaded: "" when each is right.
    static std::string ScreenProblems() {
        std::string problems = fuzz::TopSixProblem(fuzz::LocalOutputOf(DrawTopSix));
        if (fuzz::LocalOutputOf(DrawWall) != fuzz::ExpectedWallView()) {
            problems += " wall view differs";
        }
        problems += fuzz::AuthorsViewProblem(fuzz::LocalOutputOf(DrawAuthors));
        return problems;
    }
};

// Every length from empty to one byte short: error 100 at the tally's load, the file as it
// was, and the wall never looked at.
TEST_F(HostileDataFiles, EveryShortTallyEndsWithError100AndIsLeftAlone) {
    const std::string full = Pattern(TopSize, 1);
    WriteFile("QUARVEX.TOP", full);
    const std::string path = Dir() + "QUARVEX.TOP";
    for (std::size_t len = TopSize; len-- > 0;) {
        std::filesystem::resize_file(path, len);
        ASSERT_EQ(Load(), 100) << len << " bytes";
        ASSERT_TRUE(EndedWithShortRead("QUARVEX.TOP")) << len << " bytes: " << fake::Local();
        ASSERT_TRUE(Bytes("QUARVEX.TOP") == full.substr(0, len)) << len << " bytes: changed";
        ASSERT_FALSE(Exists("QUARVEX.LIN")) << len << " bytes: the wall was created";
    }
}

TEST_F(HostileDataFiles, EveryShortWallEndsWithError100AndTheTallyStaysAsFound) {
    const std::string top = Pattern(TopSize, 2);
    const std::string full = Pattern(LinSize, 3);
    WriteFile("QUARVEX.TOP", top);
    WriteFile("QUARVEX.LIN", full);
    const std::string path = Dir() + "QUARVEX.LIN";
    for (std::size_t len = LinSize; len-- > 0;) {
        std::filesystem::resize_file(path, len);
        ASSERT_EQ(Load(), 100) << len << " bytes";
        ASSERT_TRUE(EndedWithShortRead("QUARVEX.LIN")) << len << " bytes: " << fake::Local();
        ASSERT_TRUE(Bytes("QUARVEX.LIN") == full.substr(0, len)) << len << " bytes: changed";
        ASSERT_TRUE(Bytes("QUARVEX.TOP") == top) << len << " bytes: the tally changed";
    }
}

// Longer files load their first record and are not written by the load.
TEST_F(HostileDataFiles, LongerFilesLoadTheirFirstRecord) {
    for (const std::size_t extra : {1u, 63u, 4096u, 14500u}) {
        SCOPED_TRACE(std::to_string(extra) + " bytes past each record");
        const std::string top = Pattern(TopSize + extra, 4);
        const std::string lin = Pattern(LinSize + extra, 5);
        WriteFile("QUARVEX.TOP", top);
        WriteFile("QUARVEX.LIN", lin);
        ASSERT_EQ(Load(), -1);
        EXPECT_EQ(std::memcmp(&TopTable, top.data(), TopSize), 0);
        EXPECT_EQ(std::memcmp(&LinerWall, lin.data(), LinSize), 0);
        EXPECT_TRUE(Bytes("QUARVEX.TOP") == top);
        EXPECT_TRUE(Bytes("QUARVEX.LIN") == lin);
        EXPECT_EQ(ScreenProblems(), "");
    }
}

// Names and authors with length bytes of 25 to 255, their fields full of one letter and
// the bytes beside them ('@' cells, the counts, the next entry) unlike any of it: the
// panel and the authors view show at most the 24 letters, never a byte from beside.
TEST_F(HostileDataFiles, LengthBytesPastTheFieldShowAtMost24Bytes) {
    const std::uint8_t lengths[] = {255, 25, 24, 200, 26, 254};
    TopTableRecord top{};
    for (int p = 1; p <= 6; ++p) {
        TopEntry& e = top.Entries[p - 1];
        e.Name.Len = lengths[p - 1];
        std::memset(e.Name.Text, 'a' + p, sizeof e.Name.Text);
        SetCount(e, 0x140 + p); // low byte 0x41-0x46, "A"-"F", in no name
    }
    LinerWallRecord wall{};
    for (int k = 1; k <= LinersOnWall; ++k) {
        LinerRecord& liner = wall.Liners[k - 1];
        liner.Author.Len = k % 2 == 1 ? 255 : static_cast<std::uint8_t>(24 + k);
        std::memset(liner.Author.Text, 'A' + k, sizeof liner.Author.Text);
        for (LinerCell& cell : liner.Cells) {
            cell = {'@', 7};
        }
    }
    WriteFile("QUARVEX.TOP", std::string(reinterpret_cast<const char*>(&top), sizeof top));
    WriteFile("QUARVEX.LIN", std::string(reinterpret_cast<const char*>(&wall), sizeof wall));
    ASSERT_EQ(Load(), -1);
    const std::string panel = fuzz::LocalOutputOf(DrawTopSix);
    const std::string authors = fuzz::LocalOutputOf(DrawAuthors);
    EXPECT_EQ(fuzz::TopSixProblem(panel), "") << fake::Escaped(panel);
    EXPECT_EQ(fuzz::AuthorsViewProblem(authors), "") << fake::Escaped(authors);
    EXPECT_EQ(authors.find('@'), std::string::npos);
    EXPECT_EQ(panel.find_first_of("ABCDEF"), std::string::npos); // no count's low byte
    EXPECT_EQ(fuzz::LocalOutputOf(DrawWall), fuzz::ExpectedWallView());
}

// Random records under fixed seeds, the length bytes mostly past the field and the counts
// of either sign: the load takes them as they are and the screens come out right.
TEST_F(HostileDataFiles, RandomRecordsLoadAndDrawRight) {
    for (const std::uint32_t seed : {7u, 8u, 9u}) {
        std::mt19937 rng(seed);
        for (int round = 1; round <= 20; ++round) {
            SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round));
            std::string top(TopSize, '\0');
            std::string lin(LinSize, '\0');
            for (char& c : top) {
                c = static_cast<char>(rng());
            }
            for (char& c : lin) {
                c = static_cast<char>(rng());
            }
            for (std::size_t p = 0; p < 6; ++p) {
                if (rng() % 3 == 0) {
                    top[p * 29] = static_cast<char>(rng() % 25); // a length within the field
                }
            }
            WriteFile("QUARVEX.TOP", top);
            WriteFile("QUARVEX.LIN", lin);
            ASSERT_EQ(Load(), -1);
            EXPECT_EQ(std::memcmp(&TopTable, top.data(), TopSize), 0);
            EXPECT_EQ(std::memcmp(&LinerWall, lin.data(), LinSize), 0);
            EXPECT_EQ(ScreenProblems(), "");
        }
    }
}

} // namespace
