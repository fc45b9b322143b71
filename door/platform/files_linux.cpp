// DOS file services on Linux files: create, open, read, write and close, with the last part
// of a name matched without regard to case when the exact name is absent, and every system
// error turned into a DOS error number through one table. From the rest of the layer only
// RunError is called here: these services never look at the console, the line or signals.
#include "door/platform/files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "door/platform/console.h"
#include "door/platform/end_handling.h"
#include "door/platform/files_linux.h"

// ---------------------------------------------------------------------------------------
// System errors as DOS error numbers

struct ErrnoRow {
    int Errno;
    uint8_t Dos;
};

constexpr ErrnoRow ErrnoTable[] = {
    {ENOENT,       2              }, // file not found; a missing folder on the way: 3
    {ENOTDIR,      3              }, // path not found: a part on the way is not a folder
    {ENAMETOOLONG, 3              },
    {ELOOP,        3              },
    {EMFILE,       4              }, // too many open files, ours
    {ENFILE,       4              }, // too many open files, the system's
    {EACCES,       5              }, // access denied
    {EPERM,        5              },
    {EROFS,        5              }, // read-only file system
    {EISDIR,       5              }, // a directory where a file is wanted
    {ETXTBSY,      5              }, // a running program's file
    {EBADF,        6              }, // invalid handle
    {ENOSPC,       ErrorShortWrite}, // the disk is full
    {EDQUOT,       ErrorShortWrite},
    {EFBIG,        ErrorShortWrite},
};

// The fault number of an operation for an error the table does not name (EIO and the like).
static uint8_t OperationFault(FileOp op) {
    switch (op) {
    case FileOp::Open: return 5;
    case FileOp::Read: return 30;
    case FileOp::Write: return 29;
    case FileOp::Close: return 29; // close reports a write the system had put off
    }
    return 29;
}

uint8_t DosErrorFor(int err, FileOp op) {
    for (const ErrnoRow& row : ErrnoTable) {
        if (row.Errno == err) {
            return row.Dos;
        }
    }
    return OperationFault(op);
}

// ---------------------------------------------------------------------------------------
// Names

// The path as the system takes it: zero-terminated, cut at a zero byte inside it.
void PathText(const String255& path, char (&text)[FileNameCapacity]) {
    const size_t len = StrLength(path);
    memcpy(text, path.Text, len);
    text[len] = '\0';
}

// The folder part of name, "." when it has none.
void FolderOf(const char* name, char (&folder)[FileNameCapacity]) {
    const char* slash = strrchr(name, '/');
    if (slash == nullptr) {
        strcpy(folder, ".");
    } else if (slash == name) {
        strcpy(folder, "/");
    } else {
        const auto len = static_cast<size_t>(slash - name);
        memcpy(folder, name, len);
        folder[len] = '\0';
    }
}

// Something is there when the stat finds it, or fails for another reason than its absence.
// `seen` tells whether `st` holds what the stat found.
static bool NamesSomething(const char* name, struct stat& st, bool& seen) {
    seen = stat(name, &st) == 0;
    return seen || errno != ENOENT;
}

static bool NamesSomething(const char* name) {
    struct stat st;
    bool seen = false;
    return NamesSomething(name, st, seen);
}

static bool SameIgnoringCase(const char* a, const char* b) {
    for (;; ++a, ++b) {
        const char ca = (*a >= 'a' && *a <= 'z') ? static_cast<char>(*a - 'a' + 'A') : *a;
        const char cb = (*b >= 'a' && *b <= 'z') ? static_cast<char>(*b - 'a' + 'A') : *b;
        if (ca != cb) {
            return false;
        }
        if (ca == '\0') {
            return true;
        }
    }
}

// The names of one folder, read once: a folder is scanned at most once in a run, and the names
// the door itself makes or removes there keep the list true. What another program does there
// afterwards shows when the list is used: a name it holds that the looks just before found
// missing, or that is gone when looked at, means the folder changed, and it is read again.
// Only names of up to thirteen bytes are kept (DOS's own names and the door's, the log's old
// copy among them); a longer one is always looked up in the folder itself, and so is every
// name of a folder with more short names than fit.
constexpr size_t ShortName = 13;
constexpr size_t ScannedNames = 128;
static_assert(ScannedNames % 8 == 0, "a whole byte of Regular bits for every eight names");
struct ScannedFolder {
    bool Used;
    bool Complete; // every short name of the folder is in Names
    char Folder[FileNameCapacity];
    size_t Count;
    char Names[ScannedNames][ShortName + 1];
    // A bit for each name the folder gave as a regular file (not a link); none for one made since.
    uint8_t Regular[ScannedNames / 8];
};
// The door's own folder and the BBS's. A visit usually reads one folder only (the BBS's drop
// file is found as spelt), so the second slot lies on pages of its own, which such a visit
// never touches, and not among the records every visit writes.
static ScannedFolder FirstScanned;
alignas(4096) static ScannedFolder SecondScanned;
static ScannedFolder* const Scanned[] = {&FirstScanned, &SecondScanned};

static bool IsRegular(const ScannedFolder& f, size_t i) {
    return (f.Regular[i / 8] >> (i % 8) & 1) != 0;
}

static void SetRegular(ScannedFolder& f, size_t i, bool regular) {
    const auto bit = static_cast<uint8_t>(1u << (i % 8));
    f.Regular[i / 8] =
        static_cast<uint8_t>(regular ? f.Regular[i / 8] | bit : f.Regular[i / 8] & ~bit);
}

static ScannedFolder* ScannedFolderOf(const char* folder) {
    for (ScannedFolder* f : Scanned) {
        if (f->Used && strcmp(f->Folder, folder) == 0) {
            return f;
        }
    }
    return nullptr;
}

// Hands each name of the folder (with its entry's type) to each() until it answers false; false
// when the folder does not open. The names are read with getdents64 into a buffer on the stack:
// opendir would bring malloc in for a buffer of its own (three calls and a page of heap at its
// first use).
template <typename Each> static bool EachName(const char* folder, Each each) {
    const int fd = OpenRetrying(folder, O_RDONLY | O_DIRECTORY | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    alignas(dirent64) char entries[1024]; // a few dozen names a call: the stack stays shallow
    bool more = true;
    while (more) {
        const ssize_t got = getdents64(fd, reinterpret_cast<dirent64*>(entries), sizeof entries);
        if (got <= 0) {
            break; // the end, or a folder that cannot be read on: what was read counts
        }
        for (ssize_t at = 0; more && at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
            more = each(entry->d_name, entry->d_type);
            at += entry->d_reclen;
        }
    }
    close(fd);
    return true;
}

// Reads the folder's short names into its own slot, or a free one (the first when none is).
static ScannedFolder* Scan(const char* folder) {
    ScannedFolder* slot = ScannedFolderOf(folder);
    for (ScannedFolder* f : Scanned) {
        if (slot == nullptr && !f->Used) {
            slot = f;
        }
    }
    slot = slot != nullptr ? slot : Scanned[0];
    *slot = ScannedFolder{};
    slot->Complete = true;
    strcpy(slot->Folder, folder);
    slot->Used = EachName(folder, [slot](const char* name, unsigned char type) {
        if (strlen(name) > ShortName) {
            return true;
        }
        if (slot->Count == ScannedNames) {
            slot->Complete = false;
            return false;
        }
        SetRegular(*slot, slot->Count, type == DT_REG);
        strcpy(slot->Names[slot->Count++], name);
        return true;
    });
    return slot->Used ? slot : nullptr;
}

// The best match so far: the first in byte order of the names equal to last without regard
// to case. A match has the length of last, so it fits where last stands.
struct Match {
    bool Found;
    char Best[FileNameCapacity];
};

static void Consider(Match& m, const char* candidate, const char* last) {
    if (SameIgnoringCase(candidate, last) && (!m.Found || strcmp(candidate, m.Best) < 0)) {
        strcpy(m.Best, candidate);
        m.Found = true;
    }
}

// The first name of the folder in byte order that equals last without regard to case, or
// nullptr. `fromList` tells whether the answer came from names read before this call; with
// `readAgain` the folder is read now whatever was read before.
static const char* FindIgnoringCase(const char* folder, const char* last, bool readAgain,
                                    bool& fromList) {
    static Match m;
    m = Match{};
    fromList = false;
    ScannedFolder* f = nullptr;
    if (strlen(last) <= ShortName) {
        f = readAgain ? nullptr : ScannedFolderOf(folder);
        fromList = f != nullptr;
        f = f != nullptr ? f : Scan(folder);
    }
    if (f != nullptr && f->Complete) {
        for (size_t i = 0; i < f->Count; ++i) {
            Consider(m, f->Names[i], last);
        }
    } else {
        fromList = false;
        EachName(folder, [last](const char* name, unsigned char) {
            Consider(m, name, last);
            return true;
        });
    }
    return m.Found ? m.Best : nullptr;
}

// The names read once of the folder that holds name, and name's last part; nullptr when
// that folder was not read.
static ScannedFolder* ScannedFolderOfName(const char* name, const char*& last) {
    char folder[FileNameCapacity];
    FolderOf(name, folder);
    const char* slash = strrchr(name, '/');
    last = slash != nullptr ? slash + 1 : name;
    return ScannedFolderOf(folder);
}

void NoteNameMade(const char* name) {
    const char* last = nullptr;
    ScannedFolder* f = ScannedFolderOfName(name, last);
    if (f == nullptr || strlen(last) > ShortName) {
        return;
    }
    for (size_t i = 0; i < f->Count; ++i) {
        if (strcmp(f->Names[i], last) == 0) {
            return;
        }
    }
    if (f->Count == ScannedNames) {
        f->Complete = false;
        return;
    }
    SetRegular(*f, f->Count, false);
    strcpy(f->Names[f->Count++], last);
}

void NoteNameGone(const char* name) {
    const char* last = nullptr;
    ScannedFolder* f = ScannedFolderOfName(name, last);
    if (f == nullptr) {
        return;
    }
    for (size_t i = 0; i < f->Count; ++i) {
        if (strcmp(f->Names[i], last) == 0) {
            --f->Count;
            if (i != f->Count) {
                strcpy(f->Names[i], f->Names[f->Count]); // the last takes its place
                SetRegular(*f, i, IsRegular(*f, f->Count));
            }
            return;
        }
    }
}

Listed ListedAs(const char* name, bool readIfNot) {
    const char* last = nullptr;
    ScannedFolder* f = ScannedFolderOfName(name, last);
    if (strlen(last) > ShortName) {
        return Listed::Unknown;
    }
    if (f == nullptr && readIfNot) {
        char folder[FileNameCapacity];
        FolderOf(name, folder);
        f = Scan(folder);
    }
    if (f == nullptr) {
        return Listed::Unknown;
    }
    for (size_t i = 0; i < f->Count; ++i) {
        if (strcmp(f->Names[i], last) == 0) {
            return IsRegular(*f, i) ? Listed::File : Listed::Unknown;
        }
    }
    return f->Complete ? Listed::Absent : Listed::Unknown;
}

// The last part of name in upper case, in place.
static void UpperLastPart(char* last) {
    for (char* c = last; *c != '\0'; ++c) {
        if (*c >= 'a' && *c <= 'z') {
            *c = static_cast<char>(*c - 'a' + 'A');
        }
    }
}

// Whether a match from names read before still holds. Another program may have renamed or
// removed the file since: a match that is one of the spellings just found missing, or that
// is gone when looked at, says the folder changed. What the look saw goes to `found`.
static bool StillThere(const char (&name)[FileNameCapacity], const char* last, const char* match,
                       const char (&tried)[2][FileNameCapacity], struct stat* found) {
    for (const char* t : tried) {
        if (strcmp(match, t) == 0) {
            return false;
        }
    }
    char look[FileNameCapacity];
    strcpy(look, name);
    strcpy(look + (last - name), match);
    struct stat st;
    bool seen = false;
    if (!NamesSomething(look, st, seen)) {
        return false;
    }
    if (found != nullptr && seen) {
        *found = st;
    }
    return true;
}

// The upper-case spelling of the last part, then its folder (read once a run).
bool OtherSpelling(char (&name)[FileNameCapacity], struct stat* found) {
    if (found != nullptr) {
        found->st_nlink = 0; // nothing seen yet: a found file has a link at least
    }
    char* slash = strrchr(name, '/');
    char* last = slash != nullptr ? slash + 1 : name;
    if (*last == '\0') {
        return false;
    }
    // The upper-case spelling, which DOS programs write and the door's own names have, is
    // tried before the folder is read: it is also the first in byte order of all the
    // spellings, so it is the one the folder would give. Any other spelling (a Linux
    // board's lower-case one among them) is the first in byte order of the folder's names.
    char tried[2][FileNameCapacity];
    strcpy(tried[0], last);
    UpperLastPart(last);
    strcpy(tried[1], last);
    struct stat st;
    bool seen = false;
    if (strcmp(last, tried[0]) != 0 && NamesSomething(name, st, seen)) {
        if (found != nullptr && seen) {
            *found = st;
        }
        return true; // a spelling the first look did not already try
    }
    strcpy(last, tried[0]);
    // The folder part is used as it is written.
    char folder[FileNameCapacity];
    FolderOf(name, folder);
    bool fromList = false;
    const char* match = FindIgnoringCase(folder, last, false, fromList);
    if (match != nullptr && fromList) {
        if (StillThere(name, last, match, tried, found)) {
            strcpy(last, match);
            return true;
        }
        match = FindIgnoringCase(folder, last, true, fromList); // the folder changed
    }
    if (match == nullptr || strcmp(match, tried[0]) == 0) {
        return false;
    }
    strcpy(last, match);
    return true;
}

void ResolveFileName(const String255& path, char (&name)[FileNameCapacity]) {
    PathText(path, name);
    if (name[0] == '\0' || NamesSomething(name)) {
        return;
    }
    OtherSpelling(name);
}

constexpr uint8_t FileAttrReadOnly = 0x01;
constexpr uint8_t FileAttrArchive = 0x20;

// The name as spelt is asked first, and only a name missing as spelt is looked for under
// its other spellings: a file the door names as it is written costs the one call that uses it.
static bool LookAt(const String255& path, char (&name)[FileNameCapacity], struct stat& st) {
    PathText(path, name);
    if (stat(name, &st) != 0) {
        if (errno != ENOENT || !OtherSpelling(name, &st)) {
            return false;
        }
        if (st.st_nlink == 0 && stat(name, &st) != 0) { // found in the folder's list only
            return false;
        }
    }
    return true;
}

bool GetFileAttr(const String255& path, uint8_t& attr) {
    char name[FileNameCapacity];
    struct stat st;
    if (!LookAt(path, name, st)) {
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        attr = FileAttrDirectory;
    } else {
        // A device or other special file counts as a file.
        attr =
            faccessat(AT_FDCWD, name, W_OK, AT_EACCESS) == 0 ? FileAttrArchive : FileAttrReadOnly;
    }
    return true;
}

bool FileIsPresent(const String255& path) {
    char name[FileNameCapacity];
    struct stat st;
    return LookAt(path, name, st) && !S_ISDIR(st.st_mode);
}

// True when the folder part of name is missing or is not a folder: ENOENT then means
// "path not found" rather than "file not found".
static bool FolderMissing(const char* name) {
    char folder[FileNameCapacity];
    FolderOf(name, folder);
    struct stat st;
    return stat(folder, &st) != 0 || !S_ISDIR(st.st_mode);
}

uint8_t OpenError(int err, const char* name) {
    if (err == ENOENT && FolderMissing(name)) {
        return 3;
    }
    return DosErrorFor(err, FileOp::Open);
}

int64_t FilesNowNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

// ---------------------------------------------------------------------------------------
// Opening

// openat rather than open: one C library follows an open with O_CLOEXEC by an fcntl that
// sets the flag again, a call more for every file; its openat goes straight to the kernel.
int OpenRetrying(const char* name, int flags) {
    int fd;
    do {
        fd = openat(AT_FDCWD, name, flags | O_CLOEXEC | O_NOCTTY, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Opens name without blocking: a pipe or a device at a file's name is refused with access
// denied rather than waited on, and a directory is never a file. The answer is the handle,
// or -1 with err set.
static int OpenFile(const char* name, int flags, int& err) {
    const int fd = OpenRetrying(name, flags | O_NONBLOCK);
    if (fd < 0) {
        err = errno;
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        err = EISDIR; // access denied: not a file the door keeps bytes in
        return -1;
    }
    return fd;
}

FileHandle FileCreate(const String255& path, const char* place) {
    char name[FileNameCapacity];
    ResolveFileName(path, name); // an existing file of another spelling is cut, not doubled
    int err = 0;
    const int fd = OpenFile(name, O_CREAT | O_TRUNC | O_RDWR, err);
    if (fd < 0) {
        RunError(OpenError(err, name), place);
    }
    NoteNameMade(name);
    return fd;
}

FileHandle FileOpen(const String255& path, FileMode mode, const char* place) {
    char name[FileNameCapacity];
    PathText(path, name); // as spelt first, as GetFileAttr asks
    const int flags = mode == FileMode::ReadOnly ? O_RDONLY : O_RDWR;
    int err = 0;
    int fd = OpenFile(name, flags, err);
    if (fd < 0 && err == ENOENT && OtherSpelling(name)) {
        fd = OpenFile(name, flags, err);
    }
    if (fd < 0) {
        RunError(OpenError(err, name), place);
    }
    return fd;
}

bool FileTryOpenRead(const String255& path, FileHandle& handle) {
    bool regular = false;
    uint32_t size = 0;
    return FileTryOpenRead(path, handle, regular, size);
}

bool FileTryOpenRead(const String255& path, FileHandle& handle, bool& regular, uint32_t& size) {
    char name[FileNameCapacity];
    PathText(path, name); // as spelt first, as GetFileAttr asks
    int fd = OpenRetrying(name, O_RDONLY | O_NONBLOCK);
    if (fd < 0 && errno == ENOENT && OtherSpelling(name)) {
        fd = OpenRetrying(name, O_RDONLY | O_NONBLOCK);
    }
    if (fd < 0) {
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        close(fd);
        return false;
    }
    regular = S_ISREG(st.st_mode);
    size = st.st_size < 0xFFFFFFFF ? static_cast<uint32_t>(st.st_size) : 0xFFFFFFFF;
    handle = fd;
    return true;
}

FileFound FileOpenFound(const String255& path, FileHandle& handle, uint32_t& size) {
    char name[FileNameCapacity];
    PathText(path, name); // as spelt first, as GetFileAttr asks
    struct stat st;
    bool seen = stat(name, &st) == 0;
    int err = seen ? 0 : errno;
    if (!seen && err == ENOENT && OtherSpelling(name, &st)) {
        seen = st.st_nlink != 0 || stat(name, &st) == 0; // found in the folder's list only
        err = seen ? 0 : errno;
    }
    if (!seen) {
        // A name the folder's list lacks is no link either: the list holds every entry.
        struct stat link;
        if (err == ELOOP ||
            (err == ENOENT && ListedAs(name, false) != Listed::Absent && lstat(name, &link) == 0)) {
            return FileFound::BrokenLink;
        }
        return err == ENOENT ? FileFound::Nothing : FileFound::NoAccess;
    }
    if (S_ISDIR(st.st_mode)) {
        return FileFound::Folder;
    }
    if (!S_ISREG(st.st_mode)) {
        return FileFound::Special;
    }
    const int fd = OpenRetrying(name, O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        return errno == ENOENT ? FileFound::Nothing : FileFound::NoAccess;
    }
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) { // replaced since the look
        close(fd);
        return FileFound::Special;
    }
    size = st.st_size < 0xFFFFFFFF ? static_cast<uint32_t>(st.st_size) : 0xFFFFFFFF;
    handle = fd;
    return FileFound::File;
}

bool FileIsRegular(FileHandle handle) {
    struct stat st;
    return fstat(handle, &st) == 0 && S_ISREG(st.st_mode);
}

// ---------------------------------------------------------------------------------------
// Moving bytes

uint32_t FileRead(FileHandle handle, void* buf, uint32_t n, const char* place) {
    auto* bytes = static_cast<uint8_t*>(buf);
    uint32_t done = 0;
    while (done < n) {
        const ssize_t got = read(handle, bytes + done, n - done);
        if (got > 0) {
            done += static_cast<uint32_t>(got);
        } else if (got == 0) {
            break; // the end of the file: the caller sees a short count
        } else if (errno != EINTR) {
            RunError(DosErrorFor(errno, FileOp::Read), place);
        }
    }
    return done;
}

uint32_t FileWrite(FileHandle handle, const void* buf, uint32_t n, const char* place) {
    const auto* bytes = static_cast<const uint8_t*>(buf);
    uint32_t done = 0;
    while (done < n) {
        const ssize_t put = write(handle, bytes + done, n - done);
        if (put > 0) {
            done += static_cast<uint32_t>(put);
        } else if (put == 0) {
            break;
        } else if (errno == EINTR) {
            continue;
        } else if (DosErrorFor(errno, FileOp::Write) == ErrorShortWrite) {
            break; // a full disk: the caller sees a short count
        } else {
            RunError(DosErrorFor(errno, FileOp::Write), place);
        }
    }
    return done;
}

void FileClose(FileHandle handle, const char* place) {
    // On Linux the descriptor is gone even when close is interrupted: no retry.
    if (close(handle) != 0 && errno != EINTR) {
        RunError(DosErrorFor(errno, FileOp::Close), place);
    }
}

void FileRemove(const String255& path) {
    char name[FileNameCapacity];
    PathText(path, name); // exactly this name: a cleanup never removes a look-alike
    if (unlink(name) == 0) {
        NoteNameGone(name);
    }
}

bool FileIsThere(const String255& path) {
    char name[FileNameCapacity];
    PathText(path, name);
    struct stat st;
    return lstat(name, &st) == 0;
}

bool FileIsFolder(const String255& path) {
    char name[FileNameCapacity];
    PathText(path, name);
    struct stat st;
    return lstat(name, &st) == 0 && S_ISDIR(st.st_mode);
}
