// The top-writers tally: who gets credited for a liner and where a new author goes, and the
// exchange sort with its order among equal counts and its two-move exchange.
#include "tests/unit/wall_fixture.h"

#include <random>

#include "tests/fuzz/models.h"
#include "wall/tally.h"

namespace {

using namespace wall;

class WallTallyTest : public WallTest {
  protected:
    static void Credit(std::string_view caller) {
        StrStore(DoorState.UserName, caller);
        CreditAuthor();
    }
};

// The table before, the caller, and the whole table after the credit and its sort.
void ExpectCredit(const char* name, const std::vector<Row>& before, const std::string& caller,
                  const std::vector<Row>& after) {
    SCOPED_TRACE(name);
    TopTable = TopTableRecord{};
    for (const Row& r : before) {
        SetEntry(r.entry, r.name, r.count);
    }
    StrStore(DoorState.UserName, caller);
    CreditAuthor();
    EXPECT_TRUE(TallyIs(after));
}

TEST_F(WallTallyTest, CreditAuthorCases) {
    ExpectCredit("a new table gives entry 1",
                 {
    },
                 "Jane Caller", {{1, "Jane Caller", 1}});
    ExpectCredit("the same author again rises above lower counts",
                 {
                     {1, "Ann",  1},
                     {2, "Bob",  1},
                     {3, "Jane", 1}
    },
                 "Jane", {{1, "Jane", 2}, {2, "Bob", 1}, {3, "Ann", 1}});
    ExpectCredit("case tells names apart",
                 {
                     {1, "JOHN", 3}
    },
                 "John", {{1, "JOHN", 3}, {2, "John", 1}});
    const std::string name24 = "ABCDEFGHIJKLMNOPQRSTUVWX";
    ExpectCredit("names alike in their first 24 characters are one author",
                 {
                     {1, name24, 1}
    },
                 name24 + "YZ", {{1, name24, 2}});
    ExpectCredit("a name held twice is credited twice",
                 {
                     {1, "Bo", 5},
                     {2, "Al", 2},
                     {3, "Al", 1}
    },
                 "Al", {{1, "Bo", 5}, {2, "Al", 3}, {3, "Al", 2}});
    ExpectCredit("a new author takes the first free entry",
                 {
                     {1, "Ann", 2},
                     {3, "Bob", 1}
    },
                 "Cy", {{1, "Ann", 2}, {2, "Cy", 1}, {3, "Bob", 1}});
    ExpectCredit("a count at the top of its range stays there",
                 {
                     {1, "Max", INT32_MAX}
    },
                 "Max", {{1, "Max", INT32_MAX}});
    ExpectCredit("a free entry's count does not make it an author",
                 {
                     {1, "", 4}
    },
                 "Jo", {{1, "Jo", 1}});
    ExpectCredit("an empty name credits nobody",
                 {
                     {1, "Ann", 2},
                     {2, "Bob", 1}
    },
                 "", {{1, "Ann", 2}, {2, "Bob", 1}});
}

TEST_F(WallTallyTest, EntryFiveHundredIsSearchedButNeverGivenAway) {
    for (int k = 1; k <= 499; ++k) {
        SetEntry(k, "Author" + std::to_string(k), 1);
    }
    const TopTableRecord full = TopTable;
    Credit("Author500");
    EXPECT_EQ(BytesOf(TopTable), BytesOf(full)) << "the 500th author is not counted";
    EXPECT_EQ(StrLength(Entry(500).Name), 0u);

    SetEntry(500, "Zed", 1);
    Credit("Zed");
    EXPECT_EQ(StrView(Entry(1).Name), "Zed");
    EXPECT_EQ(CountOf(Entry(1)), 2);
}

TEST_F(WallTallyTest, EmptyNameLeavesEveryFreeEntryAlone) {
    SetEntry(1, "Ann", 2);
    const TopTableRecord before = TopTable;
    Credit("");
    EXPECT_EQ(BytesOf(TopTable), BytesOf(before));
}

void ExpectSorted(const std::vector<Row>& before, const std::vector<Row>& after) {
    TopTable = TopTableRecord{};
    for (const Row& r : before) {
        SetEntry(r.entry, r.name, r.count);
    }
    SortTopTable();
    EXPECT_TRUE(TallyIs(after));
}

TEST_F(WallTallyTest, SortOrdersByCountTheWayTheExchangeSortDoes) {
    ExpectSorted(
        {
            {1, "W", 1},
            {2, "X", 1},
            {3, "Y", 2}
    },
        {{1, "Y", 2}, {2, "X", 1}, {3, "W", 1}});
    ExpectSorted(
        {
            {1, "W", 1},
            {2, "X", 3},
            {3, "Y", 2},
            {4, "Z", 3}
    },
        {{1, "X", 3}, {2, "Z", 3}, {3, "Y", 2}, {4, "W", 1}});
    // Below the free entries' zero counts, a negative count ends at the very bottom.
    ExpectSorted(
        {
            {1, "W", 0 },
            {2, "X", -1},
            {3, "Y", 5 },
            {4, "Z", 0 }
    },
        {{1, "Y", 5}, {2, "W", 0}, {3, "Z", 0}, {500, "X", -1}});
    ExpectSorted(
        {
            {1, "W", 2},
            {2, "X", 2},
            {3, "Y", 2}
    },
        {{1, "W", 2}, {2, "X", 2}, {3, "Y", 2}});
    ExpectSorted(
        {
            {1, "Lo", INT32_MIN},
            {2, "Hi", INT32_MAX}
    },
        {{1, "Hi", INT32_MAX}, {500, "Lo", INT32_MIN}});
}

TEST_F(WallTallyTest, ExchangeMovesOneEntryWholeAndTheOtherByNameAndCount) {
    StrStore(Entry(1).Name, "Al");
    SetCount(Entry(1), 1);
    StrStore(Entry(2).Name, "Bartholomew");
    SetCount(Entry(2), 2);
    const TopEntry bart = Entry(2);
    SortTopTable();
    EXPECT_EQ(BytesOf(Entry(1)), BytesOf(bart));
    // "Al" is stored over Bartholomew's bytes: length and two letters, the rest stays.
    EXPECT_SAME_BYTES(BytesOf(Entry(2)), std::string("\x02"
                                                     "Alrtholomew") +
                                             std::string(13, '\0') + std::string("\x01\0\0\0", 4));
}

TEST_F(WallTallyTest, ASecondSortExchangesNothing) {
    const char* names[] = {"Bartholomew", "Al", "Christopher", "Di", "Eve", "Fitzgerald"};
    const std::int32_t counts[] = {1, 3, 3, 2, 3, 1};
    for (int k = 1; k <= 6; ++k) {
        SetEntry(k, names[k - 1], counts[k - 1]);
    }
    SortTopTable();
    const TopTableRecord once = TopTable;
    SortTopTable();
    // An exchange of equal counts would show in the bytes behind the shorter names.
    EXPECT_EQ(BytesOf(TopTable), BytesOf(once));
    EXPECT_TRUE(TallyIs({
        {1, "Al",          3},
        {2, "Christopher", 3},
        {3, "Eve",         3},
        {4, "Di",          2},
        {5, "Bartholomew", 1},
        {6, "Fitzgerald",  1}
    }));
}

// The sort that skips passes must leave every byte as the sort with every pass does: random
// tables with random bytes behind and in the names (stray length bytes too), counts that tie
// a lot or hit the 32-bit ends, free entries, and sorted boards with one author moved up.
// tests/fuzz/fuzz_tally_sort.cpp goes on from here for as long as it is given.
TEST_F(WallTallyTest, SkippingPassesLeavesTheTableAsTheWholeSortDoes) {
    std::mt19937 rng(1222);
    const std::int32_t extremes[] = {INT32_MIN, INT32_MIN + 1, -1, 0, 1, INT32_MAX - 1, INT32_MAX};
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        auto* bytes = reinterpret_cast<std::uint8_t*>(&TopTable);
        for (std::size_t k = 0; k < sizeof TopTable; ++k) {
            bytes[k] = static_cast<std::uint8_t>(rng());
        }
        for (int i = 1; i <= TopEntries; ++i) {
            std::int32_t count = static_cast<std::int32_t>(rng());
            switch (round % 4) {
            case 0: count = static_cast<std::int32_t>(rng() % 5) - 2; break;
            case 1: count = extremes[rng() % 7]; break;
            case 2: count = static_cast<std::int32_t>(rng() % 1000); break;
            default: break;
            }
            SetCount(Entry(i), count);
            if (rng() % 8 == 0) {
                Entry(i).Name.Len = 0;
            }
        }
        if (round % 3 == 0) { // a kept board: in order, then one author moves up
            fuzz::ModelSortTopTable(TopTable);
            const int moved = 1 + static_cast<int>(rng() % TopEntries);
            SetCount(Entry(moved), CountOf(Entry(moved)) / 2 + CountOf(Entry(1)) / 2 + 1);
        }
        TopTableRecord expected = TopTable;
        fuzz::ModelSortTopTable(expected);
        SortTopTable();
        ASSERT_EQ(BytesOf(TopTable), BytesOf(expected));
    }
}

} // namespace
