// QUARVEX.TOP and QUARVEX.LIN: created with their defaults when missing, read whole at the
// start of a visit, written whole at its end. Every failed file operation ends the program
// with the run-time error report.
//
// Several nodes share the files. A file is never rewritten in place: its new bytes go to a
// file beside it, flushed, which then replaces the old one in one step, so a crash or a
// kill leaves either the old bytes or the new. Creating and saving hold the lock file, and
// a save that finds another visit's save on disk applies this visit's liner to that.
#include "wall/data_files.h"

#include <cstring>

#include "door/door_state.h"
#include "door/platform/end_handling.h"
#include "door/platform/files.h"
#include "wall/main_flow.h"
#include "wall/records.h"
#include "wall/tally.h"

LinerWallRecord LinerWall;
TopTableRecord TopTable;

// The records as this visit loaded them, to tell whether another visit saved since.
static LinerWallRecord LoadedWall;
static TopTableRecord LoadedTop;
// The records as they are on disk at the save, read under the lock.
static LinerWallRecord DiskWall;
static TopTableRecord DiskTop;

struct DataFile {
    const char* Name;
    const char* NewName;
    void* Record;
    void* Loaded;
    void* OnDisk;
    std::uint32_t Size;
    const char* LoadPlace;
    const char* SavePlace;
};

// The tally first, then the wall: a failure on the first leaves the second untouched.
static const DataFile DataFiles[] = {
    {"QUARVEX.TOP", "QUARVEX.TOP.NEW", &TopTable,  &LoadedTop,  &DiskTop,  sizeof TopTable,
     "load QUARVEX.TOP", "save QUARVEX.TOP"},
    {"QUARVEX.LIN", "QUARVEX.LIN.NEW", &LinerWall, &LoadedWall, &DiskWall, sizeof LinerWall,
     "load QUARVEX.LIN", "save QUARVEX.LIN"},
};

static String255 InHome(const char* name) {
    String255 path = HomeDir;
    StrAppend(path, name);
    return path;
}

static FileHandle LockHandle = -1;
static EndHandler SavedEndHandler;

// Runs when the program ends while the files are being written: no new file is left
// behind, and the lock is let go.
static void WriteEndHandler() {
    for (const DataFile& file : DataFiles) {
        FileRemove(InHome(file.NewName));
    }
    FileUnlock(LockHandle);
    LockHandle = -1;
    SetEndHandler(SavedEndHandler);
}

void LockDataFiles(const char* place) {
    SavedEndHandler = GetEndHandler();
    SetEndHandler(WriteEndHandler);
    LockHandle = FileLock(InHome("QUARVEX.LCK"), place);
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
    LinerWall = LinerWallRecord{};
    for (int k = 1; k <= LinersOnWall; ++k) {
        StrStore(Liner(k).Author, "Nobody");
        for (int j = 1; j <= CellsPerLiner; ++j) {
            Cell(Liner(k), j) = BlankCell;
        }
    }
}

// The whole record to the file beside it, flushed, then in place of the old one.
static void WriteWhole(const DataFile& file, const char* place) {
    const String255 path = InHome(file.Name);
    const String255 fresh = InHome(file.NewName);
    const FileHandle handle = FileCreate(fresh, place);
    FileCopyMode(handle, path, place);
    if (FileWrite(handle, file.Record, file.Size, place) != file.Size) {
        RunError(ErrorShortWrite, place);
    }
    FileSync(handle, place);
    FileClose(handle, place);
    FileReplace(fresh, path, place);
}

static void ReadWhole(const DataFile& file, void* record, FileMode mode, const char* place) {
    const FileHandle handle = FileOpen(InHome(file.Name), mode, place);
    if (FileRead(handle, record, file.Size, place) != file.Size) {
        RunError(ErrorShortRead, place);
    }
    FileClose(handle, place);
}

void LoadDataFiles() {
    for (const DataFile& file : DataFiles) {
        if (!FileExists(InHome(file.Name))) {
            // Two nodes may start at once: the second finds the first one's file.
            LockDataFiles(file.LoadPlace);
            if (!FileExists(InHome(file.Name))) {
                FillDefaults(file);
                WriteWhole(file, file.LoadPlace);
            }
            UnlockDataFiles();
        }
        // A file just made is read back from the disk like any other. Read and write
        // access, so that a file the door could not save refuses the visit at once.
        ReadWhole(file, file.Record, FileMode::ReadWrite, file.LoadPlace);
        std::memcpy(file.Loaded, file.Record, file.Size);
    }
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
    for (const DataFile& file : DataFiles) {
        ReadWhole(file, file.Record, FileMode::ReadOnly, place);
        std::memcpy(file.Loaded, file.Record, file.Size);
    }
}

void WriteDataFiles(const char* place) {
    for (const DataFile& file : DataFiles) {
        WriteWhole(file, place);
    }
}

void SaveDataFiles() {
    LockDataFiles(DataFiles[0].SavePlace);
    for (const DataFile& file : DataFiles) {
        if (FileExists(InHome(file.Name))) {
            ReadWhole(file, file.OnDisk, FileMode::ReadOnly, file.SavePlace);
        } else {
            std::memcpy(file.OnDisk, file.Loaded, file.Size); // gone: write ours
        }
    }
    if (std::memcmp(&DiskWall, &LoadedWall, sizeof DiskWall) != 0) {
        MergeWall();
    }
    if (std::memcmp(&DiskTop, &LoadedTop, sizeof DiskTop) != 0) {
        MergeTally();
    }
    for (const DataFile& file : DataFiles) {
        WriteWhole(file, file.SavePlace);
    }
    UnlockDataFiles();
}
