// QUARVEX.TOP and QUARVEX.LIN: created with their defaults when missing, read whole at the
// start of a visit, written whole at its end. Every failed file operation ends the program
// with the run-time error report.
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
#include "wall/net/net_config.h"
#include "wall/net/net_seen.h"
#include "wall/store/install.h"
#include "wall/store/records.h"
#include "wall/store/wall_state.h"

LinerWallRecord LinerWall;
TopTableRecord TopTable;

// The records as they are on disk at the save, read under the lock; and the origins as this
// visit loaded them, for the network alone. On pages of their own, so that a visit that
// does not save never touches them. The wall and the tally as loaded are kept as digests
// (LoadedDigests) only.
alignas(4096) static LinerWallRecord DiskWall;
alignas(4096) static TopTableRecord DiskTop;
alignas(4096) static OriginRecord LoadedOrigins;
alignas(4096) static OriginRecord DiskOrigins;
alignas(4096) static SeenRecord LoadedSeen;
alignas(4096) static SeenRecord DiskSeen;

struct DataFile {
    const char* Name;
    void* Record;
    void* Loaded; // a whole copy as loaded, where the save needs one (the origins)
    void* OnDisk;
    uint32_t Size;
    const char* LoadPlace;
    const char* SavePlace;
};

// The tally first, then the wall: a failure on the first leaves the second untouched. The
// third and fourth, where each liner came from and what the import has seen, are data files
// only when the network is on; the fourth is the network's to make again from the echo area
// when it is not whole (its load then gives the defaults).
// clang-format off
static const DataFile DataFiles[] = {
    {"QUARVEX.TOP", &TopTable,   nullptr,        &DiskTop,     sizeof TopTable,
     "load QUARVEX.TOP", "save QUARVEX.TOP"},
    {"QUARVEX.LIN", &LinerWall,  nullptr,        &DiskWall,    sizeof LinerWall,
     "load QUARVEX.LIN", "save QUARVEX.LIN"},
    {"QUARVEX.NET", &NetOrigins, &LoadedOrigins, &DiskOrigins, sizeof NetOrigins,
     "load QUARVEX.NET", "save QUARVEX.NET"},
    {"QUARVEX.SEE", &NetSeen,    &LoadedSeen,    &DiskSeen,    sizeof NetSeen,
     "load QUARVEX.SEE", "save QUARVEX.SEE"},
};
constexpr size_t NetworkFiles = 2;
// clang-format on

// Each record's digest as this visit loaded it: a save that reads another digest from the
// disk found another visit's save. The key is where this table lies, which the loader
// chooses anew for every run, so that no liner can be typed to match a digest on purpose;
// records that differ share a digest by chance once in 2^64.
static uint64_t LoadedDigests[CountOf(DataFiles)];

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

static size_t IndexOf(const DataFile& file) { return static_cast<size_t>(&file - DataFiles); }

// What the save needs to know of a record as loaded.
static void NoteLoaded(const DataFile& file) {
    LoadedDigests[IndexOf(file)] = Digest(file.Record, file.Size);
    if (file.Loaded != nullptr) {
        memcpy(file.Loaded, file.Record, file.Size);
    }
}

// The first Count of DataFiles, in their order: all of them, or the few a save writes.
struct FileRun {
    const DataFile* First;
    size_t Count;
    const DataFile* begin() const { return First; }
    const DataFile* end() const { return First + Count; }
};

static FileRun ActiveFiles() {
    return {DataFiles, NetworkOn() ? CountOf(DataFiles) : CountOf(DataFiles) - NetworkFiles};
}

constexpr const char* LockName = "QUARVEX.LCK";
constexpr const char* LockPlace = "lock QUARVEX.LCK";
constexpr const char* KeeperName = "QUARVEX.LK2";
constexpr const char* KeeperPlace = "lock QUARVEX.LK2";

// How this visit's save installs its files, decided at the load.
static InstallMode SaveMode = InstallMode::Replace;
// Where each data file's new bytes would go, as the load found it (the save looks again
// under the lock).
static String255 LoadTargets[CountOf(DataFiles)];

static String255 InHome(const char* name) {
    String255 path = HomeDir;
    StrAppend(path, name);
    return path;
}

static LockFileNames LockFiles() {
    return {InHome(LockName), LockPlace, InHome(KeeperName), KeeperPlace};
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

bool StoreLock(const char* place, FileWaitHook hook) {
    JoinEndChain(WriteEnd);
    LockHandle = FileLock(LockFiles(), hook);
    // Every file a save may install, the network's too: a record left by a save with the
    // network on is finished the same with it off.
    static_assert(CountOf(DataFiles) <= MaxInstallFiles);
    String255 files[CountOf(DataFiles)];
    for (size_t i = 0; i < CountOf(DataFiles); ++i) {
        files[i] = InHome(DataFiles[i].Name);
    }
    if (!FinishRecordedInstall(files, static_cast<int>(CountOf(files)), place)) {
        return false;
    }
    return true;
}

static void LockAndReport(const StorePlan& plan, const char* place, FileWaitHook hook) {
    if (StoreLock(place, hook)) {
        plan.Recovered();
    }
}

void UnlockDataFiles() {
    FileUnlock(LockHandle);
    LockHandle = -1;
    LeaveEndChain(WriteEnd);
}

static void FillDefaults(const DataFile& file) {
    if (file.Record == &TopTable) {
        TopTable = TopTableRecord{};
        return;
    }
    if (file.Record == &NetOrigins) {
        NetOrigins = OriginRecord{};
        memcpy(NetOrigins.Magic, OriginMagic, sizeof OriginMagic);
        return;
    }
    if (file.Record == &NetSeen) {
        NetSeen = SeenRecord{}; // the import makes it again from the area
        return;
    }
    LinerWall = LinerWallRecord{};
    for (int k = 1; k <= LinersOnWall; ++k) {
        StrStore(Liner(k).Author, "Nobody");
        for (int j = 1; j <= CellsPerLiner; ++j) {
            Cell(Liner(k), j) = BlankCell;
        }
    }
}

static void ReadWhole(const DataFile& file, void* record, FileMode mode, const char* place) {
    const FileHandle handle = FileOpen(InHome(file.Name), mode, place);
    if (FileRead(handle, record, file.Size, place) != file.Size) {
        if (file.Record != &NetSeen) {
            RunError(ErrorShortRead, place);
        }
        memset(record, 0, file.Size);
    }
    FileClose(handle, place);
}

// A read that never fails the save: false when no whole record could be read.
static bool TryReadWhole(const DataFile& file, void* record, const char* place) {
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
static bool DigestOnDisk(const DataFile& file, uint64_t& digest) {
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
        RunError(ErrorPathNotFound, DataFiles[0].LoadPlace);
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
    for (const DataFile& file : ActiveFiles()) {
        const String255& target = LoadTargets[static_cast<size_t>(&file - DataFiles)];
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

static void CreateWithDefaults(const DataFile& file) {
    FillDefaults(file);
    const InstallFile row{InHome(file.Name), file.Record, file.Size, file.LoadPlace};
    InstallFiles(&row, 1, InstallMode::Replace);
}

void StoreLoad(const StorePlan& plan) {
    CheckNamesFit();
    if (FileIsThere(InHome(InstallRecordName))) {
        // A save cut short: the lock's holder finishes or undoes it.
        LockAndReport(plan, "load QUARVEX.JNL", WhileLockWaits);
        UnlockDataFiles();
    }
    for (const DataFile& file : ActiveFiles()) {
        String255& target = LoadTargets[static_cast<size_t>(&file - DataFiles)];
        target = String255{};
        if (!FileReplaceTarget(InHome(file.Name), target, file.LoadPlace)) {
            // Two nodes may start at once: the second finds the first one's file.
            LockAndReport(plan, file.LoadPlace, WhileLockWaits);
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
    for (const DataFile& file : ActiveFiles()) {
        ReadWhole(file, file.Record, FileMode::ReadOnly, place);
        NoteLoaded(file);
    }
}

// The files of one save, in the order they are written and renamed. `place` stands for the
// sysop's tool; a visit names each file's own.
static void InstallRecords(FileRun files, InstallMode mode, const char* place) {
    InstallFile rows[MaxInstallFiles];
    int count = 0;
    for (const DataFile& file : files) {
        rows[count++] = InstallFile{InHome(file.Name), file.Record, file.Size,
                                    place != nullptr ? place : file.SavePlace};
    }
    InstallFiles(rows, count, mode);
}

void WriteDataFiles(const char* place, bool withOrigins) {
    const bool inPlace = !FileFolderTakesNewFiles(InHome(InstallRecordName));
    // The origins without the network: QUARVEX.NET alone, as the tool found it; what the
    // import has seen is the network's to write.
    const FileRun files =
        withOrigins && !NetworkOn() ? FileRun{DataFiles, CountOf(DataFiles) - 1} : ActiveFiles();
    InstallRecords(files, inPlace ? InstallMode::InPlace : InstallMode::Replace, place);
}

void StoreSave(const StorePlan& plan, void (*whileWaiting)(uint32_t waitedMs)) {
    SaveWaitHook = whileWaiting;
    LockAndReport(plan, DataFiles[0].SavePlace,
                  whileWaiting != nullptr ? WhileSaveWaits : WhileLockWaits);
    bool savedSince[CountOf(DataFiles)] = {};
    for (const DataFile& file : ActiveFiles()) {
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
    if (savedSince[1]) {
        MergeWall();
    }
    if (savedSince[0]) {
        MergeTally(plan);
    }
    if (NetworkOn()) {
        plan.BeforeWrite(DiskOrigins, DiskSeen);
    }
    InstallRecords(ActiveFiles(), SaveMode, nullptr);
    if (NetworkOn()) {
        plan.AfterWrite();
    }
    UnlockDataFiles();
}
