// DOS file services on Linux files: create, open, read, write and close, with the last part
// of a name matched without regard to case when the exact name is absent, and every system
// error turned into a DOS error number through one table. From the rest of the layer only
// RunError is called here: these services never look at the console, the line or signals.
#include "door/platform/files.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

#include "door/platform/console.h"
#include "door/platform/end_handling.h"
#include "door/platform/files_linux.h"

// ---------------------------------------------------------------------------------------
// System errors as DOS error numbers

struct ErrnoRow {
    int Errno;
    std::uint8_t Dos;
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

static const ErrnoRow& ErrnoRowAt(std::size_t i) { return ErrnoTable[i - 1]; }

// The fault number of an operation for an error the table does not name (EIO and the like).
static std::uint8_t OperationFault(FileOp op) {
    switch (op) {
    case FileOp::Open: return 5;
    case FileOp::Read: return 30;
    case FileOp::Write: return 29;
    case FileOp::Close: return 29; // close reports a write the system had put off
    }
    return 29;
}

std::uint8_t DosErrorFor(int err, FileOp op) {
    for (std::size_t i = 1; i <= std::size(ErrnoTable); ++i) {
        if (ErrnoRowAt(i).Errno == err) {
            return ErrnoRowAt(i).Dos;
        }
    }
    return OperationFault(op);
}

// ---------------------------------------------------------------------------------------
// Names

// The path as the system takes it: zero-terminated, cut at a zero byte inside it.
static void PathText(const String255& path, char (&text)[FileNameCapacity]) {
    const std::size_t len = StrLength(path);
    std::memcpy(text, path.Text, len);
    text[len] = '\0';
}

// The folder part of name, "." when it has none.
static void FolderOf(const char* name, char (&folder)[FileNameCapacity]) {
    const char* slash = std::strrchr(name, '/');
    if (slash == nullptr) {
        std::strcpy(folder, ".");
    } else if (slash == name) {
        std::strcpy(folder, "/");
    } else {
        const auto len = static_cast<std::size_t>(slash - name);
        std::memcpy(folder, name, len);
        folder[len] = '\0';
    }
}

static bool NamesSomething(const char* name) {
    struct stat st;
    return stat(name, &st) == 0 || errno != ENOENT;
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

void ResolveFileName(const String255& path, char (&name)[FileNameCapacity]) {
    PathText(path, name);
    if (name[0] == '\0' || NamesSomething(name)) {
        return;
    }
    char* slash = std::strrchr(name, '/');
    char* last = slash != nullptr ? slash + 1 : name;
    if (*last == '\0') {
        return;
    }
    // The folder part is used as it is written.
    char folder[FileNameCapacity];
    FolderOf(name, folder);
    DIR* dir = opendir(folder);
    if (dir == nullptr) {
        return;
    }
    // A match has the length of the last part, so it fits where that part stands.
    char best[FileNameCapacity] = "";
    bool found = false;
    while (const dirent* entry = readdir(dir)) {
        if (SameIgnoringCase(entry->d_name, last) &&
            (!found || std::strcmp(entry->d_name, best) < 0)) {
            std::strcpy(best, entry->d_name);
            found = true;
        }
    }
    closedir(dir);
    if (found) {
        std::strcpy(last, best);
    }
}

constexpr std::uint8_t FileAttrReadOnly = 0x01;
constexpr std::uint8_t FileAttrArchive = 0x20;

bool GetFileAttr(const String255& path, std::uint8_t& attr) {
    char name[FileNameCapacity];
    ResolveFileName(path, name);
    struct stat st;
    if (stat(name, &st) != 0) {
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

// True when the folder part of name is missing or is not a folder: ENOENT then means
// "path not found" rather than "file not found".
static bool FolderMissing(const char* name) {
    char folder[FileNameCapacity];
    FolderOf(name, folder);
    struct stat st;
    return stat(folder, &st) != 0 || !S_ISDIR(st.st_mode);
}

static std::uint8_t OpenError(int err, const char* name) {
    if (err == ENOENT && FolderMissing(name)) {
        return 3;
    }
    return DosErrorFor(err, FileOp::Open);
}

// ---------------------------------------------------------------------------------------
// Opening

static int OpenRetrying(const char* name, int flags) {
    int fd;
    do {
        fd = open(name, flags | O_CLOEXEC | O_NOCTTY, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Opens name; a directory is never a file. The answer is the handle, or -1 with err set.
static int OpenFile(const char* name, int flags, int& err) {
    const int fd = OpenRetrying(name, flags);
    if (fd < 0) {
        err = errno;
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        close(fd);
        err = EISDIR;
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
    return fd;
}

FileHandle FileOpen(const String255& path, FileMode mode, const char* place) {
    char name[FileNameCapacity];
    ResolveFileName(path, name);
    int err = 0;
    const int fd = OpenFile(name, mode == FileMode::ReadOnly ? O_RDONLY : O_RDWR, err);
    if (fd < 0) {
        RunError(OpenError(err, name), place);
    }
    return fd;
}

bool FileTryOpenRead(const String255& path, FileHandle& handle) {
    char name[FileNameCapacity];
    ResolveFileName(path, name);
    int err = 0;
    const int fd = OpenFile(name, O_RDONLY, err);
    if (fd < 0) {
        return false;
    }
    handle = fd;
    return true;
}

// ---------------------------------------------------------------------------------------
// Moving bytes

std::uint32_t FileRead(FileHandle handle, void* buf, std::uint32_t n, const char* place) {
    auto* bytes = static_cast<std::uint8_t*>(buf);
    std::uint32_t done = 0;
    while (done < n) {
        const ssize_t got = read(handle, bytes + done, n - done);
        if (got > 0) {
            done += static_cast<std::uint32_t>(got);
        } else if (got == 0) {
            break; // the end of the file: the caller sees a short count
        } else if (errno != EINTR) {
            RunError(DosErrorFor(errno, FileOp::Read), place);
        }
    }
    return done;
}

std::uint32_t FileWrite(FileHandle handle, const void* buf, std::uint32_t n, const char* place) {
    const auto* bytes = static_cast<const std::uint8_t*>(buf);
    std::uint32_t done = 0;
    while (done < n) {
        const ssize_t put = write(handle, bytes + done, n - done);
        if (put > 0) {
            done += static_cast<std::uint32_t>(put);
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

// ---------------------------------------------------------------------------------------
// Replacing a whole file in one step, and the lock that several nodes share

void FileSync(FileHandle handle, const char* place) {
    int r;
    do {
        r = fsync(handle);
    } while (r != 0 && errno == EINTR);
    // EINVAL: a file that cannot be flushed (a pipe, a special file) has nothing to keep.
    if (r != 0 && errno != EINVAL) {
        RunError(DosErrorFor(errno, FileOp::Write), place);
    }
}

void FileReplace(const String255& from, const String255& to, const char* place) {
    char fromName[FileNameCapacity];
    char toName[FileNameCapacity];
    ResolveFileName(from, fromName);
    ResolveFileName(to, toName); // the file there under another spelling is the one replaced
    if (rename(fromName, toName) != 0) {
        RunError(OpenError(errno, toName), place);
    }
    char folder[FileNameCapacity];
    FolderOf(toName, folder);
    const int fd = OpenRetrying(folder, O_RDONLY | O_DIRECTORY);
    if (fd < 0) {
        RunError(OpenError(errno, folder), place);
    }
    int r;
    do {
        r = fsync(fd);
    } while (r != 0 && errno == EINTR);
    const int err = errno;
    close(fd);
    if (r != 0 && err != EINVAL) {
        RunError(DosErrorFor(err, FileOp::Write), place);
    }
}

void FileCopyMode(FileHandle handle, const String255& model, const char* place) {
    char name[FileNameCapacity];
    ResolveFileName(model, name);
    struct stat st;
    if (stat(name, &st) != 0) {
        return; // no model: the new file keeps the mode it was created with
    }
    if (fchmod(handle, st.st_mode & 07777) != 0) {
        RunError(DosErrorFor(errno, FileOp::Write), place);
    }
}

void FileRemove(const String255& path) {
    char name[FileNameCapacity];
    PathText(path, name); // exactly this name: a cleanup never removes a look-alike
    unlink(name);
}

FileHandle FileLock(const String255& path, const char* place) {
    char name[FileNameCapacity];
    ResolveFileName(path, name);
    int err = 0;
    const int fd = OpenFile(name, O_CREAT | O_RDWR, err);
    if (fd < 0) {
        RunError(OpenError(err, name), place);
    }
    // A record lock on the whole file: it belongs to the process, so it goes with the
    // process however that ends, and it works on network file systems. The tick interrupts
    // the wait; the wait goes on until the lock is ours.
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    while (fcntl(fd, F_SETLKW, &whole) != 0) {
        if (errno != EINTR) {
            RunError(DosErrorFor(errno, FileOp::Open), place);
        }
    }
    return fd;
}

void FileUnlock(FileHandle handle) {
    if (handle >= 0) {
        close(handle); // closing the lock file lets go of its lock
    }
}
