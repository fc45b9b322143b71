// QUARVEX.TOP and QUARVEX.LIN: created with their defaults when missing, read whole at the
// start of a visit, written whole at its end. Each file operation ends the program with the
// run-time error report when it fails; the file not yet reached stays as it was.
#include "wall/data_files.h"

#include "door/platform/end_handling.h"
#include "door/platform/files.h"
#include "wall/main_flow.h"
#include "wall/records.h"

LinerWallRecord LinerWall;
TopTableRecord TopTable;

struct DataFile {
    const char* Name;
    void* Record;
    std::uint32_t Size;
    const char* LoadPlace;
    const char* SavePlace;
};

// The tally first, then the wall: a failure on the first leaves the second untouched.
static const DataFile DataFiles[] = {
    {"QUARVEX.TOP", &TopTable, sizeof TopTable, "load QUARVEX.TOP", "save QUARVEX.TOP"},
    {"QUARVEX.LIN", &LinerWall, sizeof LinerWall, "load QUARVEX.LIN", "save QUARVEX.LIN"},
};

static String255 DataPath(const DataFile& file) {
    String255 path = HomeDir;
    StrAppend(path, file.Name);
    return path;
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

static void WriteRecord(FileHandle handle, const DataFile& file, const char* place) {
    if (FileWrite(handle, file.Record, file.Size, place) != file.Size) {
        RunError(ErrorShortWrite, place);
    }
}

void LoadDataFiles() {
    for (const DataFile& file : DataFiles) {
        const String255 path = DataPath(file);
        if (!FileExists(path)) {
            const FileHandle created = FileCreate(path, file.LoadPlace);
            FillDefaults(file);
            WriteRecord(created, file, file.LoadPlace);
            FileClose(created, file.LoadPlace);
        }
        // A file just made is read back from the disk like any other.
        const FileHandle handle = FileOpen(path, FileMode::ReadWrite, file.LoadPlace);
        if (FileRead(handle, file.Record, file.Size, file.LoadPlace) != file.Size) {
            RunError(ErrorShortRead, file.LoadPlace);
        }
        FileClose(handle, file.LoadPlace);
    }
}

void SaveDataFiles() {
    for (const DataFile& file : DataFiles) {
        const FileHandle handle = FileCreate(DataPath(file), file.SavePlace);
        WriteRecord(handle, file, file.SavePlace);
        FileClose(handle, file.SavePlace);
    }
}
