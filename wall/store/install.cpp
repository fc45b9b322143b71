// The record of an installation is QUARVEX.JNL in HomeDir: the new files' names, where each
// goes, its size and a checksum of its bytes. It is written before the first new file is
// made, so whoever finds it can always clean up: when every new file still there is whole
// and the ones missing are the first ones (already renamed), the renames are finished;
// otherwise the save had not got that far and its new files are removed.
#include "wall/store/install.h"

#include <stddef.h>
#include <string.h>

#include "door/base/text_rules.h"
#include "door/counted_string.h"
#include "door/platform/end_handling.h"
#include "door/platform/files.h"
#include "wall/store/wall_state.h"

struct __attribute__((packed)) InstallEntry {
    String255 Target; // the file replaced, a link's target resolved
    String255 Fresh;  // the new file beside it
    uint32_t Size;
    uint32_t Sum;
};

struct __attribute__((packed)) InstallRecord {
    uint8_t Magic[8];
    uint8_t Count;
    InstallEntry Entries[MaxInstallFiles];
    uint32_t Sum; // of every byte before it
};
static_assert(sizeof(InstallEntry) == 520);
static_assert(sizeof(InstallRecord) == 2093);

constexpr uint8_t InstallMagic[8] = {'P', 'L', 'N', 'T', 'H', 'I', 'N', '1'};

// On pages of their own: only a save, or a save's record found, touches them.
alignas(4096) static InstallRecord Record;
alignas(4096) static InstallRecord Found;
// How far this process's installation has come: what its end handler may still undo.
enum class Stage : uint8_t { Idle, Writing, Renaming };
static Stage Current = Stage::Idle;
static int Created; // new files made so far, in record order

// FNV-1a, 32 bits: enough to tell a whole file from a torn one.
static uint32_t SumOf(const void* bytes, size_t n, uint32_t sum = 2166136261u) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    for (size_t i = 0; i < n; ++i) {
        sum = (sum ^ p[i]) * 16777619u;
    }
    return sum;
}

static String255 RecordPath() {
    String255 path = HomeDir;
    StrAppend(path, InstallRecordName);
    return path;
}

static InstallEntry& EntryAt(InstallRecord& r, int k) { return r.Entries[k - 1]; }

static TextView FolderPart(const String255& path) {
    const TextView p = StrView(path);
    const size_t slash = p.rfind('/');
    return slash == TextView::npos ? TextView() : SubView(p, 0, slash);
}

// Each folder once, after the renames in it.
static void SyncFolders(const InstallRecord& r, const char* place) {
    for (int k = 1; k <= r.Count; ++k) {
        bool seen = false;
        for (int i = 1; i < k && !seen; ++i) {
            seen = FolderPart(r.Entries[i - 1].Target) == FolderPart(r.Entries[k - 1].Target);
        }
        if (!seen) {
            FileSyncFolder(r.Entries[k - 1].Target, place);
        }
    }
}

static void WriteAll(FileHandle handle, const void* bytes, uint32_t size, const char* place) {
    if (FileWrite(handle, bytes, size, place) != size) {
        RunError(ErrorShortWrite, place);
    }
}

static void InstallInPlace(const InstallFile* files, int count) {
    for (int k = 1; k <= count; ++k) {
        const InstallFile& f = files[k - 1];
        const char* place = f.Place;
        String255 target{};
        FileReplaceTarget(f.Path, target, place);
        const FileHandle handle = FileOpenInPlace(target, place);
        WriteAll(handle, f.Bytes, f.Size, place);
        FileTruncate(handle, f.Size, place);
        FileSync(handle, place);
        FileClose(handle, place);
    }
}

void InstallFiles(const InstallFile* files, int count, InstallMode mode) {
    if (mode == InstallMode::InPlace) {
        InstallInPlace(files, count);
        return;
    }
    const char* place = files[0].Place;
    Record = InstallRecord{};
    memcpy(Record.Magic, InstallMagic, sizeof InstallMagic);
    Record.Count = static_cast<uint8_t>(count);
    for (int k = 1; k <= count; ++k) {
        InstallEntry& e = EntryAt(Record, k);
        FileReplaceTarget(files[k - 1].Path, e.Target, files[k - 1].Place);
        FileFreshName(e.Target, e.Fresh, files[k - 1].Place);
        e.Size = files[k - 1].Size;
        e.Sum = SumOf(files[k - 1].Bytes, e.Size);
    }
    Record.Sum = SumOf(&Record, offsetof(InstallRecord, Sum));

    Current = Stage::Writing;
    Created = 0;
    const String255 recordPath = RecordPath();
    const FileHandle record = FileCreateExclusive(recordPath, place);
    WriteAll(record, &Record, sizeof Record, place);
    FileHandle handles[MaxInstallFiles] = {};
    for (int k = 1; k <= count; ++k) {
        const InstallEntry& e = EntryAt(Record, k);
        const char* own = files[k - 1].Place;
        handles[k - 1] = FileCreateExclusive(e.Fresh, own);
        Created = k;
        FileCopyOwnership(handles[k - 1], e.Target, own);
        WriteAll(handles[k - 1], files[k - 1].Bytes, e.Size, own);
    }
    // Every file is on its way to the disk before the first flush waits, so that one commit
    // of the file system's journal can carry them all; each is still flushed before any
    // rename.
    FileStartSync(record);
    for (int k = 1; k <= count; ++k) {
        FileStartSync(handles[k - 1]);
    }
    for (int k = 1; k <= count; ++k) {
        FileSync(handles[k - 1], files[k - 1].Place);
        FileClose(handles[k - 1], files[k - 1].Place);
    }
    FileSync(record, place);
    FileClose(record, place);

    // From the first rename on, an ending leaves the record for the next holder to finish.
    Current = Stage::Renaming;
    for (int k = 1; k <= count; ++k) {
        FileInstall(EntryAt(Record, k).Fresh, EntryAt(Record, k).Target, files[k - 1].Place);
    }
    SyncFolders(Record, place);
    FileRemove(recordPath);
    Current = Stage::Idle;
}

void AbandonInstall() {
    if (Current != Stage::Writing) {
        return;
    }
    for (int k = 1; k <= Created; ++k) {
        FileRemove(EntryAt(Record, k).Fresh);
    }
    FileRemove(RecordPath());
    Current = Stage::Idle;
}

// Whether a new file is there (present) and holds exactly the bytes the record names.
static bool Whole(const InstallEntry& e, bool& present, const char* place) {
    present = false;
    FileHandle handle = -1;
    if (!FileTryOpenRead(e.Fresh, handle)) {
        return false;
    }
    present = true;
    alignas(4096) static uint8_t chunk[4096]; // one page, apart from the rest
    uint32_t sum = 2166136261u;
    uint64_t size = 0;
    bool regular = FileIsRegular(handle);
    while (regular) {
        const uint32_t got = FileRead(handle, chunk, sizeof chunk, place);
        sum = SumOf(chunk, got, sum);
        size += got;
        if (got < sizeof chunk) {
            break;
        }
    }
    FileClose(handle, place);
    return regular && size == e.Size && sum == e.Sum;
}

static bool AllDigits(TextView text) { return AllDecimalDigits(text.data(), text.size()); }

// Whether the entry's new file bears the name a save gives the new file beside its target:
// the target's own name, then ".", a process number, "-", a serial and ".NEW", so in the
// target's own folder and under a name that is no other file's of the door.
static bool NamedAsASaveNamesIt(const InstallEntry& e) {
    const TextView target = StrView(e.Target);
    const TextView fresh = StrView(e.Fresh);
    constexpr TextView tail = ".NEW";
    // A zero byte would end the name the system is given where the check does not see it.
    if (target.empty() || target.back() == '/' || target.find('\0') != TextView::npos ||
        !fresh.starts_with(target) || !fresh.ends_with(tail) ||
        fresh.size() < target.size() + 1 + tail.size() || fresh[target.size()] != '.') {
        return false;
    }
    const TextView middle =
        SubView(fresh, target.size() + 1, fresh.size() - target.size() - 1 - tail.size());
    const size_t dash = middle.find('-');
    return dash != TextView::npos && AllDigits(SubView(middle, 0, dash)) &&
           AllDigits(SubView(middle, dash + 1));
}

// Whether the record names only files a save of this folder installs, as it would find them
// now (a link followed), each once, and every new file still there is one that save could
// have left. A record is a file whoever can write the folder can forge; held to this, the
// most it can make the lock's holder do is put such a new file in place of the data file it
// was made for, or remove it: never touch another file, and never put a link in place.
static bool NamesOnlyOwnFiles(const InstallRecord& r, const String255* files, int count) {
    String255 targets[MaxInstallFiles];
    bool open[MaxInstallFiles] = {}; // a target no entry has claimed yet
    count = count < MaxInstallFiles ? count : MaxInstallFiles;
    for (int i = 1; i <= count; ++i) {
        open[i - 1] = FileTryReplaceTarget(files[i - 1], targets[i - 1]);
    }
    for (int k = 1; k <= r.Count; ++k) {
        const InstallEntry& e = r.Entries[k - 1];
        int claimed = 0;
        for (int i = 1; i <= count && claimed == 0; ++i) {
            if (open[i - 1] && StrView(targets[i - 1]) == StrView(e.Target)) {
                claimed = i;
            }
        }
        if (claimed == 0 || !NamedAsASaveNamesIt(e) || !FileFreshFileSound(e.Fresh, e.Target)) {
            return false;
        }
        open[claimed - 1] = false;
    }
    return true;
}

bool FinishRecordedInstall(const String255* files, int count, const char* place) {
    const String255 recordPath = RecordPath();
    FileHandle handle = -1;
    if (!FileIsThere(recordPath)) {
        return false;
    }
    if (!FileTryOpenRead(recordPath, handle)) {
        // A folder cannot be removed as a record is, and no save could make its own.
        if (FileIsFolder(recordPath)) {
            RunError(ErrorAccessDenied, place);
        }
        return false;
    }
    Found = InstallRecord{};
    const bool sound =
        FileIsRegular(handle) && FileRead(handle, &Found, sizeof Found, place) == sizeof Found &&
        memcmp(Found.Magic, InstallMagic, sizeof InstallMagic) == 0 && Found.Count >= 1 &&
        Found.Count <= MaxInstallFiles && Found.Sum == SumOf(&Found, offsetof(InstallRecord, Sum));
    FileClose(handle, place);
    if (!sound || !NamesOnlyOwnFiles(Found, files, count)) {
        // Cut short while the record itself was written (no new file was made yet), or no
        // save's record at all: only the record goes.
        FileRemove(recordPath);
        return true;
    }
    bool present[MaxInstallFiles] = {};
    bool whole[MaxInstallFiles] = {};
    int first = 0; // the first new file still there
    for (int k = 1; k <= Found.Count; ++k) {
        whole[k - 1] = Whole(EntryAt(Found, k), present[k - 1], place);
        if (present[k - 1] && first == 0) {
            first = k;
        }
    }
    bool finish = first != 0;
    for (int k = first; finish && k <= Found.Count; ++k) {
        finish = present[k - 1] && whole[k - 1];
    }
    if (finish) {
        // All new files whole: the save had made them all; the renames it had not done yet
        // are done now, the new files flushed first.
        for (int k = first; k <= Found.Count; ++k) {
            const FileHandle fresh = FileOpenInPlace(EntryAt(Found, k).Fresh, place);
            FileSync(fresh, place);
            FileClose(fresh, place);
            FileInstall(EntryAt(Found, k).Fresh, EntryAt(Found, k).Target, place);
        }
        SyncFolders(Found, place);
    } else {
        for (int k = 1; k <= Found.Count; ++k) {
            FileRemove(EntryAt(Found, k).Fresh);
        }
    }
    FileRemove(recordPath);
    return true;
}
