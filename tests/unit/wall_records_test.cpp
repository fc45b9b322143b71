// The data files' records as bytes: where each field lies inside the two file images, and
// the tally's counts as signed 32-bit numbers stored least significant byte first.
#include "tests/unit/wall_fixture.h"

namespace {

using wall::BytesOf;

// Offset of a field from the start of the record that holds it.
std::ptrdiff_t OffsetIn(const void* record, const void* field) {
    return static_cast<const char*>(field) - static_cast<const char*>(record);
}

TEST(WallRecords, NumberedAccessorsLandOnTheFileOffsets) {
    EXPECT_EQ(OffsetIn(&LinerWall, &Liner(1)), 0);
    EXPECT_EQ(OffsetIn(&LinerWall, &Liner(2)), 165);
    EXPECT_EQ(OffsetIn(&LinerWall, &Liner(13)), 1980);
    EXPECT_EQ(OffsetIn(&LinerWall, &Cell(Liner(1), 1).Ch), 25);
    EXPECT_EQ(OffsetIn(&LinerWall, &Cell(Liner(1), 1).Color), 26);
    EXPECT_EQ(OffsetIn(&LinerWall, &Cell(Liner(13), 70).Color), 2144);
    EXPECT_EQ(OffsetIn(&TopTable, &Entry(2)), 29);
    EXPECT_EQ(OffsetIn(&TopTable, &Entry(1).Count), 25);
    EXPECT_EQ(OffsetIn(&TopTable, &Entry(500)), 14471);
    EXPECT_EQ(OffsetIn(&TopTable, &Entry(500).Count), 14496);
}

TEST(WallRecords, CountIsLittleEndianAndSigned) {
    const struct {
        std::uint8_t bytes[4];
        std::int32_t value;
    } cases[] = {
        {{0xFF, 0xFF, 0xFF, 0xFF}, -1        },
        {{0x01, 0x00, 0x00, 0x00}, 1         },
        {{0x00, 0x01, 0x00, 0x00}, 256       },
        {{0x04, 0x03, 0x02, 0x01}, 0x01020304},
        {{0xFF, 0xFF, 0xFF, 0x7F}, INT32_MAX },
        {{0x00, 0x00, 0x00, 0x80}, INT32_MIN },
        {{0xFE, 0xFF, 0xFF, 0xFF}, -2        },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        TopEntry e{};
        std::memcpy(e.Count.Bytes, c.bytes, 4);
        EXPECT_EQ(CountOf(e), c.value);

        TopEntry written{};
        SetCount(written, c.value);
        EXPECT_EQ(std::memcmp(written.Count.Bytes, c.bytes, 4), 0);
        // Only the four count bytes change.
        EXPECT_EQ(BytesOf(written.Name), std::string(25, '\0'));
    }
}

} // namespace
