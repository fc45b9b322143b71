// QUARVEX.TOP and QUARVEX.LIN: created with their defaults when missing, read whole at the
// start of a visit, written whole at its end. Every failed file operation ends the program
// with the run-time error report.
//
// Several nodes share the files. A file is never rewritten in place while its folder takes
// new files: the new bytes of every file of a save go to new files beside them, and the save
// is installed both-or-neither (wall/install.h), so a crash or a kill leaves the old files or
// the new ones. Creating and saving hold the lock, and a save that finds another visit's save
// on disk applies this visit's liner to that.
#include "wall/data_files.h"

#include <cstring>
#include <span>

#include "door/door_state.h"
#include "door/platform/end_handling.h"
#include "door/platform/files.h"
#include "wall/install.h"
#include "wall/net_flow.h"
#include "wall/net_seen.h"
#include "wall/records.h"
#include "wall/tally.h"
#include "wall/visit_log.h"
#include "wall/wall_state.h"

LinerWallRecord LinerWall;
TopTableRecord TopTable;

// The records as this visit loaded them, to tell whether another visit saved since.
static LinerWallRecord LoadedWall;
static TopTableRecord LoadedTop;
// The records as they are on disk at the save, read under the lock; and the origins, for the
// network alone. On pages of their own, so that a visit that does not save never touches
// them.
alignas(4096) static LinerWallRecord DiskWall;
alignas(4096) static TopTableRecord DiskTop;
alignas(4096) static OriginRecord LoadedOrigins;
alignas(4096) static OriginRecord DiskOrigins;
alignas(4096) static SeenRecord LoadedSeen;
alignas(4096) static SeenRecord DiskSeen;

struct DataFile {
    const char* Name;
    void* Record;
    void* Loaded;
    void* OnDisk;
    std::uint32_t Size;
    const char* LoadPlace;
    const char* SavePlace;
};

// The tally first, then the wall: a failure on the first leaves the second untouched. The
// third and fourth, where each liner came from and what the import has seen, are data files
// only when the network is on; the fourth is the network's to make again from the echo area
// when it is not whole (its load then gives the defaults).
// clang-format off
static const DataFile DataFiles[] = {
    {"QUARVEX.TOP", &TopTable,   &LoadedTop,     &DiskTop,     sizeof TopTable,
     "load QUARVEX.TOP", "save QUARVEX.TOP"},
    {"QUARVEX.LIN", &LinerWall,  &LoadedWall,    &DiskWall,    sizeof LinerWall,
     "load QUARVEX.LIN", "save QUARVEX.LIN"},
    {"QUARVEX.NET", &NetOrigins, &LoadedOrigins, &DiskOrigins, sizeof NetOrigins,
     "load QUARVEX.NET", "save QUARVEX.NET"},
    {"QUARVEX.SEE", &NetSeen,    &LoadedSeen,    &DiskSeen,    sizeof NetSeen,
     "load QUARVEX.SEE", "save QUARVEX.SEE"},
};
constexpr std::size_t NetworkFiles = 2;
// clang-format on

static std::span<const DataFile> ActiveFiles() {
    return {DataFiles, NetworkOn() ? std::size(DataFiles) : std::size(DataFiles) - NetworkFiles};
}

constexpr const char* LockName = "QUARVEX.LCK";
constexpr const char* LockPlace = "lock QUARVEX.LCK";

// How this visit's save installs its files, decided at the load.
static InstallMode SaveMode = InstallMode::Replace;
// Where each data file's new bytes would go, as the load found it (the save looks again
// under the lock).
static String255 LoadTargets[std::size(DataFiles)];

static String255 InHome(const char* name) {
    String255 path = HomeDir;
    StrAppend(path, name);
    return path;
}

static FileHandle LockHandle = -1;
static EndHandler SavedEndHandler;

// Runs when the program ends while the lock is held: no new file is left behind unless the
// installation had begun its renames, and the lock is let go.
static void WriteEndHandler() {
    AbandonInstall();
    FileUnlock(LockHandle);
    LockHandle = -1;
    SetEndHandler(SavedEndHandler);
}

bool LockDataFiles(const char* place, FileWaitHook hook) {
    SavedEndHandler = GetEndHandler();
    SetEndHandler(WriteEndHandler);
    LockHandle = FileLock(InHome(LockName), LockPlace, hook);
    if (!FinishRecordedInstall(place)) {
        return false;
    }
    LogSaveRecovered();
    return true;
}

void UnlockDataFiles() {
    FileUnlock(LockHandle);
    LockHandle = -1;
    SetEndHandler(SavedEndHandler);
}

static void FillDefaults(const DataFile& file) {
    if (file.Record == &TopTable) {
        TopTable = TopTableRecord{};
        return;
    }
    if (file.Record == &NetOrigins) {
        NetOrigins = OriginRecord{};
        std::memcpy(NetOrigins.Magic, OriginMagic, sizeof OriginMagic);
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
        std::memset(record, 0, file.Size);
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

// In a folder path this long the names the door makes would be cut to the same name.
static void CheckNamesFit() {
    if (StrLength(HomeDir) + LongestOwnName > sizeof(HomeDir.Text)) {
        RunError(3, DataFiles[0].LoadPlace);
    }
}

// Before the caller types: the save must be able to take the lock and to write. A folder
// that takes no new file is saved in place (the data files opened for writing at the load).
static void CheckSaveCanSucceed() {
    FileLockProbe(InHome(LockName), LockPlace);
    SaveMode = InstallMode::Replace;
    if (!FileFolderTakesNewFiles(InHome(InstallRecordName))) {
        SaveMode = InstallMode::InPlace;
    }
    const bool homeTakesNewFiles = SaveMode == InstallMode::Replace;
    for (const DataFile& file : ActiveFiles()) {
        const String255& target = LoadTargets[static_cast<std::size_t>(&file - DataFiles)];
        // A target in the door's own folder has that folder's answer already.
        const std::string_view name = StrView(target);
        const bool inHome = name.starts_with(StrView(HomeDir)) &&
                            SubView(name, StrLength(HomeDir)).find('/') == std::string_view::npos;
        if (!(inHome ? homeTakesNewFiles : FileFolderTakesNewFiles(target))) {
            SaveMode = InstallMode::InPlace;
        }
    }
}

// A caller who hangs up while another node holds the lock ends the visit, nothing saved:
// at the load (the line is open by then) as at the save.
static void WhileLockWaits(std::int32_t) {
    if (!DoorState.LocalMode) {
        CheckCarrier();
    }
}

static void CreateWithDefaults(const DataFile& file) {
    FillDefaults(file);
    const InstallFile row{InHome(file.Name), file.Record, file.Size, file.LoadPlace};
    InstallFiles(&row, 1, InstallMode::Replace);
}

void LoadDataFiles() {
    CheckNamesFit();
    if (FileIsThere(InHome(InstallRecordName))) {
        // A save cut short: the lock's holder finishes or undoes it.
        LockDataFiles(DataFiles[0].LoadPlace, WhileLockWaits);
        UnlockDataFiles();
    }
    for (const DataFile& file : ActiveFiles()) {
        String255& target = LoadTargets[static_cast<std::size_t>(&file - DataFiles)];
        target = String255{};
        if (!FileReplaceTarget(InHome(file.Name), target, file.LoadPlace)) {
            // Two nodes may start at once: the second finds the first one's file.
            LockDataFiles(file.LoadPlace, WhileLockWaits);
            if (!FileReplaceTarget(InHome(file.Name), target, file.LoadPlace)) {
                CreateWithDefaults(file);
            }
            UnlockDataFiles();
        }
        // A file just made is read back from the disk like any other. Read and write
        // access, so that a file the door could not save refuses the visit at once.
        ReadWhole(file, file.Record, FileMode::ReadWrite, file.LoadPlace);
        std::memcpy(file.Loaded, file.Record, file.Size);
    }
    CheckSaveCanSucceed();
}

// Another visit saved since this one loaded: its wall scrolls by one more and this
// caller's liner goes to the bottom; the caller is credited in its tally.
static void MergeWall() {
    const LinerRecord mine = Liner(LinersOnWall);
    LinerWall = DiskWall;
    for (int k = 1; k <= LinersOnWall - 1; ++k) {
        Liner(k) = Liner(k + 1);
    }
    std::memcpy(Liner(LinersOnWall).Cells, mine.Cells, sizeof mine.Cells);
    StrStore(Liner(LinersOnWall).Author, StrView(DoorState.UserName));
}

static void MergeTally() {
    TopTable = DiskTop;
    CreditAuthor();
    SortTopTable();
}

void ReadDataFiles(const char* place) {
    for (const DataFile& file : ActiveFiles()) {
        ReadWhole(file, file.Record, FileMode::ReadOnly, place);
        std::memcpy(file.Loaded, file.Record, file.Size);
    }
}

// The files of one save, in the order they are written and renamed. `place` stands for the
// sysop's tool; a visit names each file's own.
static void InstallRecords(std::span<const DataFile> files, InstallMode mode, const char* place) {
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
    const std::span<const DataFile> files =
        withOrigins && !NetworkOn() ? std::span<const DataFile>(DataFiles, std::size(DataFiles) - 1)
                                    : ActiveFiles();
    InstallRecords(files, inPlace ? InstallMode::InPlace : InstallMode::Replace, place);
}

void SaveDataFiles() {
    LockDataFiles(DataFiles[0].SavePlace, WhileLockWaits);
    for (const DataFile& file : ActiveFiles()) {
        // A file gone or no longer a whole record: as if no other node had saved.
        if (!TryReadWhole(file, file.OnDisk, file.SavePlace)) {
            std::memcpy(file.OnDisk, file.Loaded, file.Size);
        }
    }
    if (std::memcmp(&DiskWall, &LoadedWall, sizeof DiskWall) != 0) {
        MergeWall();
    }
    if (std::memcmp(&DiskTop, &LoadedTop, sizeof DiskTop) != 0) {
        MergeTally();
    }
    if (NetworkOn()) {
        NetBeforeWrite(DiskOrigins, DiskSeen, true);
    }
    InstallRecords(ActiveFiles(), SaveMode, nullptr);
    if (NetworkOn()) {
        NetAfterWrite();
    }
    UnlockDataFiles();
}
