// Loading and saving QUARVEX.TOP and QUARVEX.LIN in HomeDir, each read and written whole.
#pragma once

#include "door/platform/files.h"

// The longest name the door makes in HomeDir: a new file beside a data file, with the
// largest process number and a serial ("QUARVEX.TOP.4194304-99999.NEW").
constexpr size_t LongestOwnName = 29;

struct OriginRecord;
struct SeenRecord;

// What the one who loads and saves does inside the lock, handed to the load and the save, so
// that the store calls nothing above it.
struct StorePlan {
    // A save cut short was finished or undone from its record as the lock was taken.
    void (*Recovered)();
    // Another node saved the tally since the load: TopTable is now the disk's, and the rule
    // puts this visit's part back in.
    void (*MergeTally)();
    // With the network's files: after the merge and before the files are written, with the
    // origins and the seen record as the disk has them; and once the files are in place.
    void (*BeforeWrite)(const OriginRecord& originsOnDisk, const SeenRecord& seenOnDisk);
    void (*AfterWrite)();
};

void StoreLoad(const StorePlan& plan);
// The save, with `whileWaiting` (when not null) called as it waits for another node's lock,
// with the milliseconds waited: about ten times a second, from the wait's start to its end.
void StoreSave(const StorePlan& plan, void (*whileWaiting)(uint32_t waitedMs));

// The lock that creating and saving hold (a save found cut short is finished or undone as it
// is taken, and then the result is true; `hook` is called while the lock is waited for), a
// plain read of both files as they are (no creation), and the both-or-neither write of both.
// Failures end the program with the run-time error report at `place`.
bool StoreLock(const char* place, FileWaitHook hook);
void UnlockDataFiles();
void ReadDataFiles(const char* place);
// `withOrigins` writes QUARVEX.NET with the two, whatever the settings say now, for a change
// that must keep each liner's origin.
void WriteDataFiles(const char* place, bool withOrigins = false);
