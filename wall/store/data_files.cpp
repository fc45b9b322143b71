// QUARVEX.TOP and QUARVEX.LIN, and the files a plan adds in use: created with their defaults
// when missing, read whole at the start of a visit, written whole at its end. Every failed
// file operation ends the program with the run-time error report.
//
// Several nodes share the files. A file is never rewritten in place while its folder takes
// new files: the new bytes of every file of a save go to new files beside them, and the save
// is installed both-or-neither (wall/store/install.h), so a crash or a kill leaves the old files or
// the new ones. Creating and saving hold the lock, and a save that finds another visit's save
// on disk applies this visit's liner to that.
#include "wall/store/data_files.h"

#include <string.h>

#include "door/door_state.h"
#include "door/end_chain.h"
#include "door/platform/end_handling.h"
#include "door/platform/files.h"
#include "wall/store/file_names.h"
#include "wall/store/install.h"
#include "wall/store/records.h"
#include "wall/store/wall_state.h"

LinerWallRecord LinerWall;
TopTableRecord TopTable;

// The records as they are on disk at the save, read under the lock, on pages of their own,
// so that a visit that does not save never touches them. The wall and the tally as loaded are
// kept as digests (LoadedDigests) only.
alignas(4096) static LinerWallRecord DiskWall;
alignas(4096) static TopTableRecord DiskTop;

static void DefaultTally() { TopTable = TopTableRecord{}; }

static void DefaultWall() {
    LinerWall = LinerWallRecord{};
    for (int k = 1; k <= LinersOnWall; ++k) {
        StrStore(Liner(k).Author, "Nobody");
        for (int j = 1; j <= CellsPerLiner; ++j) {
            Cell(Liner(k), j) = BlankCell;
        }
    }
}

// The tally first, then the wall: a failure on the first leaves the second untouched. The
// plan's files follow, in its order.
constexpr size_t TallyRow = 0;
constexpr size_t WallRow = 1;
constexpr size_t OwnRows = 2;
// clang-format off
static DataFileRow Files[MaxInstallFiles] = {
    {TallyFileName, &TopTable,  nullptr, &DiskTop,  sizeof TopTable,
     "load QUARVEX.TOP", "save QUARVEX.TOP", DefaultTally, false, nullptr},
    {WallFileName,  &LinerWall, nullptr, &DiskWall, sizeof LinerWall,
     "load QUARVEX.LIN", "save QUARVEX.LIN", DefaultWall,  false, nullptr},
};
// clang-format on
static size_t FileCount = OwnRows;

static_assert(OwnRows + MostPlanFiles == MaxInstallFiles);

// The plan's files after the store's own (a plan is held to MostPlanFiles where it is made).
static void TakeFiles(const StorePlan& plan) {
    FileCount = OwnRows;
    for (size_t i = 0; i < plan.MoreFileCount && i < MostPlanFiles; ++i) {
        Files[FileCount++] = plan.MoreFiles[i];
    }
}

// Every file of this run's plan, in use or not, in their order.
struct FileRun {
    const DataFileRow* First;
    size_t Count;
    const DataFileRow* begin() const { return First; }
    const DataFileRow* end() const { return First + Count; }
};

static FileRun AllFiles() { return {Files, FileCount}; }

static bool InUse(const DataFileRow& file) { return file.InUse == nullptr || file.InUse(); }

// Each record's digest as this visit loaded it: a save that reads another digest from the
// disk found another visit's save. The key is where this table lies, which the loader
// chooses anew for every run, so that no liner can be typed to match a digest on purpose;
// records that differ share a digest by chance once in 2^64.
static uint64_t LoadedDigests[MaxInstallFiles];

static uint64_t DigestStart(uint32_t size) {
    return reinterpret_cast<uintptr_t>(&LoadedDigests) ^ size;
}

// The next n bytes into the digest h. Taken in pieces, every piece but the last is a
// multiple of 8 bytes, so that the pieces give the digest of the whole.
static uint64_t DigestAdd(uint64_t h, const void* piece, uint32_t n) {
    const auto* bytes = static_cast<const uint8_t*>(piece);
    uint32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t word = 0;
        memcpy(&word, bytes + i, 8);
        h = (h ^ word) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 29;
    }
    for (; i < n; ++i) {
        h = (h ^ bytes[i]) * 0x100000001B3ull;
    }
    return h;
}

static uint64_t DigestEnd(uint64_t h) { return h ^ (h >> 32); }

static uint64_t Digest(const void* record, uint32_t size) {
    return DigestEnd(DigestAdd(DigestStart(size), record, size));
}

static size_t IndexOf(const DataFileRow& file) { return static_cast<size_t>(&file - Files); }

// What the save needs to know of a record as loaded.
static void NoteLoaded(const DataFileRow& file) {
    LoadedDigests[IndexOf(file)] = Digest(file.Record, file.Size);
    if (file.Loaded != nullptr) {
        memcpy(file.Loaded, file.Record, file.Size);
    }
}

constexpr const char* LockPlace = "lock QUARVEX.LCK";
constexpr const char* KeeperPlace = "lock QUARVEX.LK2";

// How this visit's save installs its files, decided at the load.
static InstallMode SaveMode = InstallMode::Replace;
// Where each data file's new bytes would go, as the load found it (the save looks again
// under the lock).
static String255 LoadTargets[MaxInstallFiles];

static String255 InHome(const char* name) {
    String255 path = HomeDir;
    StrAppend(path, name);
    return path;
}

static LockFileNames LockFiles() {
    return {InHome(LockFileName), LockPlace, InHome(LockKeeperFileName), KeeperPlace};
}

static FileHandle LockHandle = -1;

// Runs when the program ends while the lock is held: no new file is left behind unless the
// installation had begun its renames, and the lock is let go.
static void WriteEndHandler() {
    AbandonInstall();
    FileUnlock(LockHandle);
    LockHandle = -1;
}
static EndLink WriteEnd{WriteEndHandler, nullptr};

static bool TakeLock(const StorePlan& plan, const char* place, FileWaitHook hook) {
    JoinEndChain(WriteEnd);
    LockHandle = FileLock(LockFiles(), hook);
    // Every file a save may install, those not in use too: a record left by a save with
    // the network on is finished the same with it off.
    String255 files[MaxInstallFiles];
    for (const DataFileRow& file : AllFiles()) {
        files[IndexOf(file)] = InHome(file.Name);
    }
    if (!FinishRecordedInstall(files, static_cast<int>(FileCount), place)) {
        return false;
    }
    plan.Recovered();
    return true;
}

bool StoreLock(const StorePlan& plan, const char* place, FileWaitHook hook) {
    TakeFiles(plan);
    return TakeLock(plan, place, hook);
}

void UnlockDataFiles() {
    FileUnlock(LockHandle);
    LockHandle = -1;
    LeaveEndChain(WriteEnd);
}

static void ReadWhole(const DataFileRow& file, void* record, FileMode mode, const char* place) {
    const FileHandle handle = FileOpen(InHome(file.Name), mode, place);
    if (FileRead(handle, record, file.Size, place) != file.Size) {
        if (!file.ShortMeansNone) {
            RunError(ErrorShortRead, place);
        }
        memset(record, 0, file.Size);
    }
    FileClose(handle, place);
}

// A read that never fails the save: false when no whole record could be read.
static bool TryReadWhole(const DataFileRow& file, void* record, const char* place) {
    FileHandle handle = -1;
    if (!FileTryOpenRead(InHome(file.Name), handle)) {
        return false;
    }
    const bool whole =
        FileIsRegular(handle) && FileRead(handle, record, file.Size, place) == file.Size;
    FileClose(handle, place);
    return whole;
}

// The digest of the record on disk, read through a small buffer, so that a file no other
// visit saved (the usual save) touches no page of the disk's copy; false when no whole
// record could be read, as for TryReadWhole.
static bool DigestOnDisk(const DataFileRow& file, uint64_t& digest) {
    FileHandle handle = -1;
    bool regular = false;
    uint32_t size = 0;
    if (!FileTryOpenRead(InHome(file.Name), handle, regular, size)) {
        return false;
    }
    bool whole = regular && size >= file.Size;
    uint64_t h = DigestStart(file.Size);
    uint8_t piece[4096];
    for (uint32_t done = 0; whole && done < file.Size;) {
        const uint32_t left = file.Size - done;
        const uint32_t want = left < sizeof piece ? left : sizeof piece;
        const uint32_t got = FileRead(handle, piece, want, file.SavePlace);
        whole = got == want;
        h = DigestAdd(h, piece, got);
        done += got;
    }
    FileClose(handle, file.SavePlace);
    digest = DigestEnd(h);
    return whole;
}

// In a folder path this long the names the door makes would be cut to the same name.
static void CheckNamesFit() {
    if (StrLength(HomeDir) + LongestOwnName > sizeof(HomeDir.Text)) {
        RunError(ErrorPathNotFound, Files[TallyRow].LoadPlace);
    }
}

// Before the caller types: the save must be able to take the lock and to write. A folder
// that takes no new file is saved in place (the data files opened for writing at the load).
static void CheckSaveCanSucceed() {
    FileLockProbe(LockFiles());
    SaveMode = InstallMode::Replace;
    if (!FileFolderTakesNewFiles(InHome(InstallRecordName))) {
        SaveMode = InstallMode::InPlace;
    }
    const bool homeTakesNewFiles = SaveMode == InstallMode::Replace;
    for (const DataFileRow& file : AllFiles()) {
        if (!InUse(file)) {
            continue;
        }
        const String255& target = LoadTargets[IndexOf(file)];
        // A target in the door's own folder has that folder's answer already.
        const TextView name = StrView(target);
        const bool inHome = name.starts_with(StrView(HomeDir)) &&
                            SubView(name, StrLength(HomeDir)).find('/') == TextView::npos;
        if (!(inHome ? homeTakesNewFiles : FileFolderTakesNewFiles(target))) {
            SaveMode = InstallMode::InPlace;
        }
    }
}

// A caller who hangs up while another node holds the lock ends the visit, nothing saved:
// at the load (the line is open by then) as at the save.
static void WhileLockWaits(int32_t, uint32_t) {
    if (!DoorState.LocalMode) {
        CheckCarrier();
    }
}

// At the save, the visit's own part of the wait as well.
static void (*SaveWaitHook)(uint32_t waitedMs);
static void WhileSaveWaits(int32_t holder, uint32_t waitedMs) {
    WhileLockWaits(holder, waitedMs);
    SaveWaitHook(waitedMs);
}

static void CreateWithDefaults(const DataFileRow& file) {
    file.Defaults();
    const InstallFile row{InHome(file.Name), file.Record, file.Size, file.LoadPlace};
    InstallFiles(&row, 1, InstallMode::Replace);
}

void StoreLoad(const StorePlan& plan) {
    TakeFiles(plan);
    CheckNamesFit();
    if (FileIsThere(InHome(InstallRecordName))) {
        // A save cut short: the lock's holder finishes or undoes it.
        TakeLock(plan, "load QUARVEX.JNL", WhileLockWaits);
        UnlockDataFiles();
    }
    for (const DataFileRow& file : AllFiles()) {
        if (!InUse(file)) {
            continue;
        }
        String255& target = LoadTargets[IndexOf(file)];
        target = String255{};
        if (!FileReplaceTarget(InHome(file.Name), target, file.LoadPlace)) {
            // Two nodes may start at once: the second finds the first one's file.
            TakeLock(plan, file.LoadPlace, WhileLockWaits);
            if (!FileReplaceTarget(InHome(file.Name), target, file.LoadPlace)) {
                CreateWithDefaults(file);
            }
            UnlockDataFiles();
        }
        // A file just made is read back from the disk like any other. Read and write
        // access, so that a file the door could not save refuses the visit at once.
        ReadWhole(file, file.Record, FileMode::ReadWrite, file.LoadPlace);
        NoteLoaded(file);
    }
    CheckSaveCanSucceed();
}

// Another visit saved since this one loaded: its wall scrolls by one more and this
// caller's liner goes to the bottom; the plan credits the caller in its tally.
static void MergeWall() {
    const LinerRecord mine = Liner(LinersOnWall);
    LinerWall = DiskWall;
    for (int k = 1; k <= LinersOnWall - 1; ++k) {
        Liner(k) = Liner(k + 1);
    }
    memcpy(Liner(LinersOnWall).Cells, mine.Cells, sizeof mine.Cells);
    StrStore(Liner(LinersOnWall).Author, StrView(DoorState.UserName));
}

static void MergeTally(const StorePlan& plan) {
    TopTable = DiskTop;
    plan.MergeTally();
}

void ReadDataFiles(const char* place) {
    for (const DataFileRow& file : AllFiles()) {
        if (!InUse(file)) {
            continue;
        }
        ReadWhole(file, file.Record, FileMode::ReadOnly, place);
        NoteLoaded(file);
    }
}

// The files of one save, in the order they are written and renamed: those in use, and the
// one of `alsoRecord`. `place` stands for the sysop's tool; a visit names each file's own.
static void InstallRecords(const void* alsoRecord, InstallMode mode, const char* place) {
    InstallFile rows[MaxInstallFiles];
    int count = 0;
    for (const DataFileRow& file : AllFiles()) {
        if (InUse(file) || file.Record == alsoRecord) {
            rows[count++] = InstallFile{InHome(file.Name), file.Record, file.Size,
                                        place != nullptr ? place : file.SavePlace};
        }
    }
    InstallFiles(rows, count, mode);
}

void WriteDataFiles(const char* place, const void* alsoRecord) {
    const bool inPlace = !FileFolderTakesNewFiles(InHome(InstallRecordName));
    InstallRecords(alsoRecord, inPlace ? InstallMode::InPlace : InstallMode::Replace, place);
}

void StoreSave(const StorePlan& plan, void (*whileWaiting)(uint32_t waitedMs)) {
    TakeFiles(plan);
    SaveWaitHook = whileWaiting;
    TakeLock(plan, Files[TallyRow].SavePlace,
             whileWaiting != nullptr ? WhileSaveWaits : WhileLockWaits);
    bool savedSince[MaxInstallFiles] = {};
    for (const DataFileRow& file : AllFiles()) {
        if (!InUse(file)) {
            continue;
        }
        // A file gone or no longer a whole record: as if no other node had saved. The
        // disk's copy is read whole only where its digest is not the loaded one (under the
        // lock, nothing changes in between), or where the save needs it whole.
        if (file.Loaded == nullptr) {
            uint64_t digest = 0;
            savedSince[IndexOf(file)] = DigestOnDisk(file, digest) &&
                                        digest != LoadedDigests[IndexOf(file)] &&
                                        TryReadWhole(file, file.OnDisk, file.SavePlace);
        } else if (!TryReadWhole(file, file.OnDisk, file.SavePlace)) {
            memcpy(file.OnDisk, file.Loaded, file.Size);
        }
    }
    if (savedSince[WallRow]) {
        MergeWall();
    }
    if (savedSince[TallyRow]) {
        MergeTally(plan);
    }
    plan.BeforeWrite();
    InstallRecords(nullptr, SaveMode, nullptr);
    plan.AfterWrite();
    UnlockDataFiles();
}
