// `check`, and the plain look at a data file that every command starts with. A file is sound
// when it is exactly its record long and holds only what the door itself would have written:
// names of at most 24 bytes, colours 0-15, a tally in order of most liners with free entries
// at count 0 and used ones at 1 or more, each name once. Nothing here writes.
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "door/platform/files.h"
#include "door/text_file.h"
#include "tools/sysop/sysop.h"
#include "wall/store/data_files.h"
#include "wall/store/file_names.h"
#include "wall/store/install.h"
#include "wall/store/records.h"
#include "wall/store/wall_state.h"
#include "wall/visit_save.h"

constexpr int ProblemsShownPerFile = 20;
constexpr std::uint8_t HighestPcColor = 15;

String255 InHome(const char* name) {
    String255 path = HomeDir;
    StrAppend(path, name);
    return path;
}

FileLook LookAtFile(const char* name, void* record, std::uint32_t size) {
    const String255 path = InHome(name);
    FileLook look{false, false, 0, false};
    if (record != nullptr) {
        std::memset(record, 0, size);
    }
    FileHandle handle = -1;
    if (!FileTryOpenRead(path, handle)) {
        look.Present = FileExists(path);
        return look;
    }
    look.Present = true;
    const char* place = FilePlace("read", path);
    if (!FileIsRegular(handle)) {
        look.Special = true; // a pipe may never end, a device such as /dev/zero never does
        FileClose(handle, place);
        return look;
    }
    look.Readable = true;
    if (record != nullptr) {
        look.Size = FileRead(handle, record, size, place);
    }
    static std::uint8_t chunk[4096]; // the rest is only counted
    for (;;) {
        const std::uint32_t got = FileRead(handle, chunk, sizeof chunk, place);
        look.Size += got;
        if (got < sizeof chunk) {
            break;
        }
    }
    FileClose(handle, place);
    return look;
}

constexpr const char* SpecialFile =
    "is not a file (a pipe, a device or a link to one): the door stops on it with run-time "
    "error 5";

static std::string Folder() {
    return StrLength(HomeDir) == 0 ? std::string("the current folder")
                                   : std::string(StrView(HomeDir));
}

std::string WhyNotUsable(const char* name, const FileLook& look, std::uint32_t size) {
    const std::string file = std::string(ToolName) + ": " + name;
    if (!look.Present) {
        return file + " is not in " + Folder() + " (the door makes it at its first visit)";
    }
    if (look.Special) {
        return file + " " + SpecialFile;
    }
    if (!look.Readable) {
        return file + " cannot be read";
    }
    if (look.Size < size) {
        return file + " is " + std::to_string(look.Size) + " bytes, not " + std::to_string(size) +
               ": the door stops on it with run-time error 100";
    }
    return "";
}

bool BothUsable(const FileLook& wall, const FileLook& tally, const char* outcome) {
    bool usable = true;
    for (const std::string& why : {WhyNotUsable(WallFileName, wall, sizeof LinerWall),
                                   WhyNotUsable(TallyFileName, tally, sizeof TopTable)}) {
        if (!why.empty()) {
            std::fprintf(stderr, "%s; %s\n", why.c_str(), outcome);
            usable = false;
        }
    }
    return usable;
}

// The problems of one file, counted all and shown up to a limit.
struct Report {
    const char* File;
    int Problems;
};

// What the sysop can do about a problem, said under the first problem it mends; the same
// advice is not said again for the problems after it.
static std::set<std::string> AdviceGiven;

static void Problem(Report& report, const std::string& text, const std::string& advice) {
    ++report.Problems;
    if (report.Problems <= ProblemsShownPerFile) {
        std::printf("%s %s\n", report.File, text.c_str());
        if (AdviceGiven.insert(advice).second) {
            std::printf("  what to do: %s\n", advice.c_str());
        }
    }
}

static void EndReport(const Report& report) {
    if (report.Problems > ProblemsShownPerFile) {
        std::printf("%s: %d more problems not shown\n", report.File,
                    report.Problems - ProblemsShownPerFile);
    }
}

// "1 cell", "3 cells".
static std::string Counted(int n, const char* what) {
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

static std::string Quoted(const Name24& name) {
    return "\"" + NameForTerminal(StrView(name)) + "\"";
}

// The command that starts the report's data file afresh, as a first visit leaves it.
static std::string ResetOf(const Report& report) {
    return std::string(ToolName) + " reset" +
           (std::string_view(report.File) == TallyFileName ? " --tally" : "");
}

static std::string FromBackup(const Report& report) {
    return "put back your copy of it, or start it afresh with " + ResetOf(report);
}

// The size line, and a problem when the size is not the record's. True when the record can
// be checked: the door reads the first record of a file that is at least that long.
static bool CheckSize(Report& report, const FileLook& look, std::uint32_t size,
                      const char* whatIsIn) {
    if (!look.Present) {
        Problem(report, "is missing (the door makes it at its first visit)",
                "put back your copy of it, or let the next visit make it empty");
        return false;
    }
    if (look.Special) {
        Problem(report, SpecialFile,
                "remove it (rm " + std::string(StrView(InHome(report.File))) + "), then " +
                    FromBackup(report));
        return false;
    }
    if (!look.Readable) {
        Problem(report, "cannot be read",
                "give the board's user read and write access to it (chown, chmod)");
        return false;
    }
    std::printf("%s: %llu bytes%s%s\n", report.File, static_cast<unsigned long long>(look.Size),
                look.Size >= size ? ", " : "", look.Size >= size ? whatIsIn : "");
    if (look.Size < size) {
        Problem(report,
                "is shorter than its " + std::to_string(size) +
                    " bytes: the door stops on it with run-time error 100",
                FromBackup(report));
        return false;
    }
    if (look.Size > size) {
        Problem(report,
                "is longer than its " + std::to_string(size) + " bytes: the door reads the first " +
                    std::to_string(size) + " and drops the rest at its next save",
                "nothing: the next save writes the record alone");
    }
    return true;
}

static void CheckWall(Report& report) {
    for (int k = 1; k <= LinersOnWall; ++k) {
        const std::string where = "liner " + std::to_string(k);
        if (Liner(k).Author.Len > NameLimit) {
            Problem(report,
                    where + ": author length " + std::to_string(Liner(k).Author.Len) +
                        " is above 24",
                    std::string(ToolName) + " delete N removes liner N");
        }
        int offColour = 0;
        int first = 0;
        for (int j = 1; j <= CellsPerLiner; ++j) {
            if (Cell(Liner(k), j).Color > HighestPcColor) {
                ++offColour;
                first = first == 0 ? j : first;
            }
        }
        if (offColour > 0) {
            Problem(report,
                    where + ": " + Counted(offColour, "cell") +
                        " with a colour above 15 (the first: cell " + std::to_string(first) +
                        ", colour " + std::to_string(Cell(Liner(k), first).Color) + ")",
                    std::string(ToolName) + " delete N removes liner N");
        }
    }
}

static void CheckTally(Report& report) {
    for (int k = 1; k <= TopEntries; ++k) {
        const TopEntry& e = Entry(k);
        const std::string where = "entry " + std::to_string(k);
        const std::int32_t count = CountOf(e);
        if (e.Name.Len > NameLimit) {
            Problem(report, where + ": name length " + std::to_string(e.Name.Len) + " is above 24",
                    "no name can be typed to match it: " + ResetOf(report) +
                        " starts the tally afresh");
        }
        if (StrLength(e.Name) == 0 && count != 0) {
            Problem(report, where + ": free (no name) but its count is " + std::to_string(count),
                    "no name can be typed to match it: " + ResetOf(report) +
                        " starts the tally afresh");
        }
        if (StrLength(e.Name) != 0 && count <= 0) {
            Problem(report,
                    where + " " + Quoted(e.Name) + ": count " + std::to_string(count) +
                        ", but an author has at least one liner",
                    std::string(ToolName) + " forget NAME frees the entry");
        }
        if (k > 1 && count > CountOf(Entry(k - 1))) {
            Problem(report,
                    where + ": count " + std::to_string(count) + " is above entry " +
                        std::to_string(k - 1) + "'s: the tally is not in order of most liners",
                    "the next save sorts it; " + std::string(ToolName) +
                        " rename NAME NAME (any author to the same name) sorts it now");
        }
        for (int i = 1; i < k && StrLength(e.Name) != 0; ++i) {
            if (StrEqual(Entry(i).Name, e.Name)) {
                Problem(report,
                        where + " " + Quoted(e.Name) + ": the same name as entry " +
                            std::to_string(i) + "; the door credits both",
                        std::string(ToolName) +
                            " rename NAME NAME makes them one entry with the sum of their liners");
                break;
            }
        }
    }
}

static int UsedEntries() {
    int used = 0;
    for (int k = 1; k <= TopEntries; ++k) {
        used += StrLength(Entry(k).Name) != 0 ? 1 : 0;
    }
    return used;
}

// A save cut short leaves the record of its installation: under the door's lock it is
// finished (every new file whole) or undone, as the next visit would do.
static void FinishCutSave(Report& record) {
    const String255 path = InHome(InstallRecordName);
    if (!FileIsThere(path)) {
        return;
    }
    if (FileIsFolder(path)) {
        Problem(record, "is a folder: the door stops on it at the load with run-time error 5",
                "remove it (rmdir " + std::string(StrView(path)) + ", or rm -r)");
        return;
    }
    const bool found = LockDataFiles("sysop check", WhileLockWaits);
    UnlockDataFiles();
    if (found) {
        std::printf("note: a save that was cut short is finished (or undone where it had not "
                    "written all its files)\n");
    }
}

// A data file or the lock that the folder's owner (the board's user, as a rule) cannot
// write stops every visit with error 5: what a change made as root would leave.
static void CheckWritable(Report& report) {
    std::uint32_t owner = 0;
    if (!FileFolderOwnerCanWrite(InHome(report.File), owner)) {
        Problem(report,
                "cannot be written by the folder's owner (user " + std::to_string(owner) +
                    "): visits as that user stop with run-time error 5",
                "give it to that user: chown " + std::to_string(owner) + " " +
                    std::string(StrView(InHome(report.File))));
    }
}

int CheckCommand() {
    std::printf("door folder: %s\n", Folder().c_str());
    Report record{InstallRecordName, 0};
    FinishCutSave(record);
    Report wall{WallFileName, 0};
    const FileLook wallLook = LookAtFile(WallFileName, &LinerWall, sizeof LinerWall);
    if (CheckSize(wall, wallLook, sizeof LinerWall, "13 liners")) {
        CheckWall(wall);
    }
    CheckWritable(wall);
    EndReport(wall);

    Report tally{TallyFileName, 0};
    const FileLook tallyLook = LookAtFile(TallyFileName, &TopTable, sizeof TopTable);
    const std::string authors = Counted(UsedEntries(), "author");
    if (CheckSize(tally, tallyLook, sizeof TopTable, authors.c_str())) {
        CheckTally(tally);
    }
    CheckWritable(tally);
    EndReport(tally);

    int problems = record.Problems + wall.Problems + tally.Problems;
    for (const char* name : {LockFileName, LockKeeperFileName}) {
        Report lock{name, 0};
        if (!FileLockUsable(InHome(lock.File))) {
            Problem(lock,
                    "is not a plain file (a link, a pipe or a device): the door stops on it "
                    "with run-time error 5",
                    "remove it (rm " + std::string(StrView(InHome(lock.File))) +
                        "): the next visit or change makes a new one");
        }
        CheckWritable(lock);
        problems += lock.Problems;
    }

    if (problems == 0) {
        std::printf("sound\n");
        return ExitDone;
    }
    std::printf("not sound: %s\n", Counted(problems, "problem").c_str());
    return ExitRefused;
}
