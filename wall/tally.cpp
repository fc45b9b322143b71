// The top-writers tally: the caller's entry goes up by one (a new author takes the first
// free entry of 1-499), and the exchange sort keeps the most liners first.
#include "wall/tally.h"

#include <cstdint>

#include "door/door_state.h"
#include "wall/records.h"

static bool IsFree(const TopEntry& e) { return StrLength(e.Name) == 0; }

// A count at the top of its range stays there instead of turning negative.
static void AddLiner(TopEntry& e) {
    const std::int32_t count = CountOf(e);
    if (count < INT32_MAX) {
        SetCount(e, count + 1);
    }
}

void CreditAuthor() { CreditName(StrView(DoorState.UserName)); }

void CreditName(std::string_view name) {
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

void SortTopTable() {
    for (int i = 1; i <= TopEntries; ++i) {
        for (int j = i; j <= TopEntries; ++j) {
            if (CountOf(Entry(i)) < CountOf(Entry(j))) {
                Exchange(i, j);
            }
        }
    }
}
