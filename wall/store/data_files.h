// Loading and saving the data files in HomeDir, each read and written whole: QUARVEX.TOP and
// QUARVEX.LIN, and the files the one who saves describes to the store beside them.
#pragma once

#include "door/platform/files.h"

// The longest name the door makes in HomeDir: a new file beside a data file, with the
// largest process number and a serial ("QUARVEX.TOP.4194304-99999.NEW").
constexpr size_t LongestOwnName = 29;

// One data file: the record it holds in memory, read and written whole, and the copies of it
// the save needs. The store's own are the tally and the wall; the one who saves hands it the
// others (the network's) in its plan, so that the store knows nothing of their records.
struct DataFileRow {
    const char* Name; // in HomeDir
    void* Record;
    void* Loaded; // a whole copy as loaded, where the save needs one; else a digest is kept
    void* OnDisk; // the record as the disk has it at the save, read under the lock
    uint32_t Size;
    const char* LoadPlace; // of the run-time error report at the load, and at the save
    const char* SavePlace;
    void (*Defaults)(); // fills Record as a first load creates the file
    // A short file reads as zeros, its owner's to make again, where another ends the visit
    // with a short read.
    bool ShortMeansNone;
    bool (*InUse)(); // whether it is a data file of this run; nullptr for always
};

// What the one who loads and saves does inside the lock, handed to the load, the lock and
// the save, so that the store calls nothing above it.
struct StorePlan {
    // A save cut short was finished or undone from its record as the lock was taken.
    void (*Recovered)();
    // Another node saved the tally since the load: TopTable is now the disk's, and the rule
    // puts this visit's part back in.
    void (*MergeTally)();
    // After the merge and before the files are written, with each of MoreFiles' OnDisk
    // copies as the disk has it (or as loaded, where the disk has no whole record); and once
    // the files are in place.
    void (*BeforeWrite)();
    void (*AfterWrite)();
    // The data files after the tally and the wall, in the order they are written. A record
    // a save left that names any of them, in use in this run or not, is finished the same.
    const DataFileRow* MoreFiles;
    size_t MoreFileCount;
};
// The most files a plan adds: a save installs at most MaxInstallFiles.
constexpr size_t MostPlanFiles = 2;

void StoreLoad(const StorePlan& plan);
// The save, with `whileWaiting` (when not null) called as it waits for another node's lock,
// with the milliseconds waited: about ten times a second, from the wait's start to its end.
void StoreSave(const StorePlan& plan, void (*whileWaiting)(uint32_t waitedMs));

// The lock that creating and saving hold, over the plan's files (a save found cut short is
// finished or undone as it is taken, told to plan.Recovered, and then the result is true;
// `hook` is called while the lock is waited for); under it, a plain read of the files in use
// as they are (no creation), and the both-or-neither write of them, with the row of
// `alsoRecord` (when not null) in use or not, for a change that must keep that record.
// Failures end the program with the run-time error report at `place`.
bool StoreLock(const StorePlan& plan, const char* place, FileWaitHook hook);
void UnlockDataFiles();
void ReadDataFiles(const char* place);
void WriteDataFiles(const char* place, const void* alsoRecord = nullptr);
