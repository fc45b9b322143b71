// The tool's changes: `delete` and `reset` on the wall, `rename` and `forget` on the tally. Each
// one takes the door's lock, reads both files again under it with the wall's own read, changes the
// records, writes both with the wall's safe save and lets the lock go, so a visit that saves
// meanwhile waits for it and builds on the result. The tally is always left sorted.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/sysop/sysop.h"
#include "wall/net/net_wall.h"
#include "wall/store/data_files.h"
#include "wall/store/file_names.h"
#include "wall/store/records.h"
#include "wall/tally.h"
#include "wall/visit_save.h"

// Both files must be there and whole before the lock is taken: a refusal then leaves the
// folder exactly as it was, without even a lock file.
static bool FilesUsable() {
    return BothUsable(LookAtFile(WallFileName, nullptr, sizeof LinerWall),
                      LookAtFile(TallyFileName, nullptr, sizeof TopTable), "nothing changed");
}

void WhileLockWaits(std::int32_t holder, std::uint32_t) {
    static bool said;
    if (said) {
        return;
    }
    said = true;
    std::fprintf(stderr, "%s: waiting for the lock %s", ToolName, LockFileName);
    if (holder > 0) {
        std::fprintf(stderr, ", held by process %d", static_cast<int>(holder));
    }
    std::fprintf(stderr, " (at most %u s)\n", static_cast<unsigned>(FileLockWaitSeconds));
}

static void BeginChange(const char* place) {
    LockDataFiles(place, WhileLockWaits);
    ReadDataFiles(place);
}

static void EndChange(const char* place) {
    WriteDataFiles(place);
    UnlockDataFiles();
}

// What a change that finds nothing to do says; the files are not written.
static int NothingToChange(const std::string& why) {
    UnlockDataFiles();
    std::fprintf(stderr, "%s: %s; nothing changed\n", ToolName, why.c_str());
    return ExitRefused;
}

// A liner as a new wall holds it: "Nobody" (its other bytes zero) and 70 blank cells.
static LinerRecord NobodyLiner() {
    LinerRecord liner{};
    StrStore(liner.Author, "Nobody");
    for (int j = 1; j <= CellsPerLiner; ++j) {
        Cell(liner, j) = BlankCell;
    }
    return liner;
}

int DeleteCommand(int liner) {
    const char* place = "sysop delete";
    if (!FilesUsable()) {
        return ExitRefused;
    }
    std::string board;
    std::string msgId;
    const bool remote = LinerIsRemote(liner, board);
    const bool sent = !remote && LinerWasSent(liner, msgId);
    BeginChange(place);
    const std::string author = NameForTerminal(StrView(Liner(liner).Author));
    for (int k = liner; k >= 2; --k) {
        Liner(k) = Liner(k - 1); // the older liners move down one place
    }
    Liner(1) = NobodyLiner();
    EndChange(place);
    std::printf("deleted liner %d by \"%s\"\n", liner, author.c_str());
    if (remote) {
        std::printf("it came from %s: it is removed here only, the other boards keep it\n",
                    board.c_str());
    } else if (sent) {
        std::printf("it was sent to the other boards as %s: it is removed here only, they "
                    "keep it\n",
                    msgId.c_str());
    }
    return ExitDone;
}

static Name24 NameKey(const std::string& name) {
    Name24 key{};
    StrStore(key, name);
    return key;
}

// A freed entry is wholly zero: a forgotten name leaves none of its bytes in the file.
static void FreeEntry(TopEntry& e) { e = TopEntry{}; }

static std::int32_t Clamped(std::int64_t sum) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(sum, INT32_MIN, INT32_MAX));
}

// Every tally entry named OLD takes the name NEW (the whole name field rewritten, so
// nothing of OLD stays behind it). Then all entries named NEW become one: the first of them
// in table order keeps the sum of their counts and the others are freed, so an author who
// turns out to be one already in the tally keeps every liner of both.
// Returns the number of entries that were named OLD; `count` is the kept entry's liners.
static int RenameInTally(const Name24& oldKey, const Name24& newKey, std::int32_t& count,
                         int& merged) {
    int renamed = 0;
    for (int k = 1; k <= TopEntries; ++k) {
        if (StrEqual(Entry(k).Name, oldKey)) {
            Entry(k).Name = newKey;
            ++renamed;
        }
    }
    merged = 0;
    if (renamed == 0) {
        return 0;
    }
    int kept = 0;
    std::int64_t total = 0;
    for (int k = 1; k <= TopEntries; ++k) {
        if (StrEqual(Entry(k).Name, newKey)) {
            total += CountOf(Entry(k));
            if (kept == 0) {
                kept = k;
            } else {
                FreeEntry(Entry(k));
                ++merged;
            }
        }
    }
    SetCount(Entry(kept), Clamped(total));
    count = CountOf(Entry(kept));
    SortTopTable();
    return renamed;
}

// The liners written under OLD are shown as NEW's from now on; their cells stay.
static int RenameOnWall(const Name24& oldKey, const Name24& newKey) {
    int renamed = 0;
    for (int k = 1; k <= LinersOnWall; ++k) {
        if (StrEqual(Liner(k).Author, oldKey)) {
            Liner(k).Author = newKey;
            ++renamed;
        }
    }
    return renamed;
}

// QUARVEX.NET, where a network wall keeps each liner's board, date and MSGID, names the
// liner by a fingerprint of its author and cells. Read under the lock and matched to the
// wall as the door matches it; false when there is no whole one (no network, or no visit
// with it yet), and then there is nothing to keep.
static bool ReadOriginsUnderLock() {
    OriginRecord known{};
    const FileLook net = LookAtFile(OriginsFileName, &known, sizeof known);
    if (!net.Present || net.Special || !net.Readable || net.Size < sizeof known ||
        std::memcmp(known.Magic, OriginMagic, sizeof OriginMagic) != 0) {
        return false;
    }
    AttachOrigins(known);
    return true;
}

// An author's new name, in the tally and on the wall's liners alike, so the authors view
// and the panel keep telling the same story. A renamed liner keeps its origin on a network
// wall: its entry in QUARVEX.NET takes the liner's new fingerprint.
int RenameCommand(const std::string& oldName, const std::string& newName) {
    const char* place = "sysop rename";
    if (!FilesUsable()) {
        return ExitRefused;
    }
    const Name24 oldKey = NameKey(oldName);
    const Name24 newKey = NameKey(newName);
    BeginChange(place);
    const bool origins = ReadOriginsUnderLock();
    std::int32_t count = 0;
    int merged = 0;
    const bool inTally = RenameInTally(oldKey, newKey, count, merged) > 0;
    const int liners = RenameOnWall(oldKey, newKey);
    if (!inTally && liners == 0) {
        return NothingToChange("no \"" + NameForTerminal(oldName) +
                               "\" in the tally or on the wall");
    }
    if (origins && liners > 0) {
        FollowChangedLiners();
        WriteDataFiles(place, &NetOrigins); // QUARVEX.NET too, the network on or off
        UnlockDataFiles();
    } else {
        EndChange(place);
    }
    std::printf("renamed \"%s\" to \"%s\": ", NameForTerminal(oldName).c_str(),
                NameForTerminal(newName).c_str());
    if (inTally) {
        std::printf("%d liners", static_cast<int>(count));
        if (merged > 0) {
            std::printf(", %d entries merged into one", merged + 1);
        }
    } else {
        std::printf("not in the tally");
    }
    std::printf("; %d on the wall\n", liners);
    return ExitDone;
}

// Every entry of that name is freed; the sort then moves the free entries below the
// authors who still count.
int ForgetCommand(const std::string& name) {
    const char* place = "sysop forget";
    if (!FilesUsable()) {
        return ExitRefused;
    }
    const Name24 key = NameKey(name);
    BeginChange(place);
    int forgotten = 0;
    std::int64_t total = 0;
    for (int k = 1; k <= TopEntries; ++k) {
        if (StrEqual(Entry(k).Name, key)) {
            total += CountOf(Entry(k));
            FreeEntry(Entry(k));
            ++forgotten;
        }
    }
    if (forgotten == 0) {
        return NothingToChange("no \"" + NameForTerminal(name) + "\" in the tally");
    }
    SortTopTable();
    EndChange(place);
    std::printf("forgot \"%s\": %lld liners\n", NameForTerminal(name).c_str(),
                static_cast<long long>(total));
    return ExitDone;
}

// The wall as a first visit makes it; the tally too, or the tally read again under the lock.
// A wall the door would stop on (short, unreadable) is what a reset mends, so only a name
// that no file can replace (a pipe, a device) is refused; a tally that is kept must be whole.
int ResetCommand(bool tally) {
    const char* place = "sysop reset";
    const FileLook wall = LookAtFile(WallFileName, nullptr, 0);
    const FileLook top = LookAtFile(TallyFileName, nullptr, 0);
    std::string why;
    if (wall.Special) {
        why = WhyNotUsable(WallFileName, wall, sizeof LinerWall);
    } else if (tally && top.Special) {
        why = WhyNotUsable(TallyFileName, top, sizeof TopTable);
    } else if (!tally) {
        why = WhyNotUsable(TallyFileName, top, sizeof TopTable);
        why += why.empty() ? "" : "; reset --tally starts it afresh as well";
    }
    if (!why.empty()) {
        std::fprintf(stderr, "%s; nothing changed\n", why.c_str());
        return ExitRefused;
    }
    LockDataFiles(place, WhileLockWaits);
    int authors = 0;
    if (tally) {
        TopTable = TopTableRecord{};
    } else {
        const FileLook kept = LookAtFile(TallyFileName, &TopTable, sizeof TopTable);
        if (!WhyNotUsable(TallyFileName, kept, sizeof TopTable).empty()) {
            return NothingToChange(std::string(TallyFileName) +
                                   " is no longer whole under the lock");
        }
        for (int k = 1; k <= TopEntries; ++k) {
            authors += StrLength(Entry(k).Name) != 0 ? 1 : 0;
        }
    }
    for (int k = 1; k <= LinersOnWall; ++k) {
        Liner(k) = NobodyLiner();
    }
    EndChange(place);
    if (tally) {
        std::printf("emptied the wall (13 liners by \"Nobody\") and the tally\n");
    } else {
        std::printf("emptied the wall (13 liners by \"Nobody\"); the tally kept, %d author%s\n",
                    authors, authors == 1 ? "" : "s");
    }
    return ExitDone;
}
