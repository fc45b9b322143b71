// The top-writers tally: an author's entry goes up by one (a new author takes the first
// free entry of 1-499), and the exchange sort keeps the most liners first, skipping the
// passes that cannot exchange anything.
#include "wall/store/top_table.h"

#include <stdint.h>

#include "wall/store/records.h"

static bool IsFree(const TopEntry& e) { return StrLength(e.Name) == 0; }

// A count at the top of its range stays there instead of turning negative.
static void AddLiner(TopEntry& e) {
    const int32_t count = CountOf(e);
    if (count < INT32_MAX) {
        SetCount(e, count + 1);
    }
}

void CreditName(TextView name) {
    Name24 key{};
    StrStore(key, name);
    // A nameless caller (an empty line 10) would match every free entry and own none:
    // the liner stays on the wall, the tally is left alone.
    if (StrLength(key) == 0) {
        SortTopTable();
        return;
    }
    bool matched = false;
    for (int i = 1; i <= TopEntries; ++i) {
        if (StrEqual(Entry(i).Name, key)) {
            AddLiner(Entry(i));
            matched = true;
        }
    }
    if (!matched) {
        for (int i = 1; i <= TopEntriesForNewAuthors; ++i) {
            if (IsFree(Entry(i))) {
                StrStore(Entry(i).Name, StrView(key));
                SetCount(Entry(i), 1);
                break;
            }
        }
    }
    SortTopTable();
}

// Entry j moves whole into place i; the old entry i goes to place j as its name and count
// only, so the bytes behind a short name in place j keep what they held.
static void Exchange(int i, int j) {
    const TopEntry old = Entry(i);
    Entry(i) = Entry(j);
    StrStore(Entry(j).Name, StrView(old.Name));
    Entry(j).Count = old.Count;
}

// The counts as numbers, and Highest[i] the highest count in places i-500, by place number.
// On pages of their own: only the sort at a save touches them.
alignas(4096) static int32_t Counts[TopEntries + 1];
alignas(4096) static int32_t Highest[TopEntries + 2];

static void FindHighest(int from) {
    for (int i = TopEntries; i >= from; --i) {
        Highest[i] = i == TopEntries || Counts[i] > Highest[i + 1] ? Counts[i] : Highest[i + 1];
    }
}

// The exchange sort: for i = 1-500 and j = i-500, entries i and j are exchanged when the
// count of i is less than that of j. Pass i exchanges nothing when no place from i on holds
// a higher count than place i, so such a pass is skipped: the same exchanges happen in the
// same order, and the table ends byte for byte as the whole sort leaves it. In a table kept
// in order, where a liner moves one author up, nearly every pass is skipped.
void SortTopTable() {
    for (int i = 1; i <= TopEntries; ++i) {
        Counts[i] = CountOf(Entry(i));
    }
    FindHighest(1);
    for (int i = 1; i < TopEntries; ++i) {
        if (Counts[i] >= Highest[i]) {
            continue;
        }
        for (int j = i + 1; j <= TopEntries; ++j) {
            if (Counts[i] < Counts[j]) {
                Exchange(i, j);
                const int32_t moved = Counts[i];
                Counts[i] = Counts[j];
                Counts[j] = moved;
            }
        }
        // The pass left only lower counts behind i; finding the highest again lets more of
        // the later passes be skipped.
        FindHighest(i + 1);
    }
}
