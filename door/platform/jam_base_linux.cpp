// A JAM base's files on Linux: opened with O_NOFOLLOW | O_NONBLOCK and checked with fstat,
// read and written with pread and pwrite, locked with an fcntl record lock on the first byte
// of the header file (the byte JAM tools lock, so a tosser and the door never write at once).
#include "door/platform/jam_base.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "door/platform/end_handling.h"
#include "door/platform/files_linux.h"

namespace {

constexpr const char* HeaderExt = ".jhr";
constexpr const char* IndexExt = ".jdx";
constexpr const char* TextExt = ".jdt";
constexpr const char* LastReadExt = ".jlr";

// Builds the NUL-ended file name. False when it does not fit (a 10-byte base needs 10 + 4 + 1 = 15
// bytes) or when the base holds a NUL, at which open() would stop reading and so lose the
// extension.
bool NameOf(const String255& base, const char* ext, char (&name)[FileNameCapacity]) {
    const size_t len = StrLength(base);
    const size_t extLen = strlen(ext);
    if (len + extLen + 1 > sizeof name) {
        return false;
    }
    memcpy(name, base.Text, len);
    memcpy(name + len, ext, extLen + 1);
    return memchr(name, '\0', len) == nullptr;
}

[[noreturn]] void Fail(int err, FileOp op, const char* place) {
    RunError(DosErrorFor(err, op), place);
}

// A file made with the mode a tosser gives its base's files (before the umask).
int CreateRetrying(const char* name, int flags) {
    for (;;) {
        const int fd = open(name, flags | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0666);
        if (fd >= 0 || errno != EINTR) {
            return fd;
        }
    }
}

// Sets `why` only on failure, so a caller that starts with Ok keeps Ok while the opens succeed. A
// name that cannot be built counts as Missing.
int OpenOne(const String255& base, const char* ext, int flags, JamOpenResult& why) {
    char name[FileNameCapacity];
    if (!NameOf(base, ext, name)) {
        why = JamOpenResult::Missing;
        return -1;
    }
    // O_NONBLOCK keeps the open from hanging on a FIFO. A link fails with ELOOP under O_NOFOLLOW
    // and so ends as NotRegular below.
    const int fd = OpenRetrying(name, flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        why = errno == ENOENT                                       ? JamOpenResult::Missing
              : errno == EACCES || errno == EROFS || errno == EPERM ? JamOpenResult::NoAccess
                                                                    : JamOpenResult::NotRegular;
        return -1;
    }
    struct stat st {};
    // The look is at the descriptor, not the name, so the file checked is the very file used
    // later.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        why = JamOpenResult::NotRegular;
        return -1;
    }
    return fd;
}

// Takes (F_WRLCK) or drops (F_UNLCK) the lock on the header file's first byte, never waiting.
int SetFirstByteLock(FileHandle header, short type) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    // When another process holds the byte this fails at once with EACCES or EAGAIN; the waiting is
    // done in JamLock.
    return fcntl(header, F_SETLK, &fl);
}

} // namespace

// Each file is opened only when the one before it was, so a Text of -1 stands for a failure at any
// of the three, and `why` is that failure's reason.
JamOpenResult JamOpen(const String255& base, JamFiles& files) {
    files = JamFiles{};
    JamOpenResult why = JamOpenResult::Ok;
    files.Header = OpenOne(base, HeaderExt, O_RDWR, why);
    if (files.Header >= 0) {
        files.Index = OpenOne(base, IndexExt, O_RDWR, why);
    }
    if (files.Index >= 0) {
        files.Text = OpenOne(base, TextExt, O_RDWR, why);
    }
    if (files.Text < 0) {
        // A header file without its index or text is a base cut short: not one to write to.
        if (files.Header >= 0 && why == JamOpenResult::Missing) {
            why = JamOpenResult::NotRegular;
        }
        JamClose(files);
        return why;
    }
    return JamOpenResult::Ok;
}

bool JamCreate(const String255& base, const void* header, uint32_t size, JamFiles& files,
               const char* place) {
    files = JamFiles{};
    char name[FileNameCapacity];
    if (!NameOf(base, HeaderExt, name)) {
        Fail(ENAMETOOLONG, FileOp::Open, place);
    }
    // O_EXCL lets one creator win; the others get EEXIST and return false without touching the
    // file.
    const int fd = CreateRetrying(name, O_RDWR | O_EXCL);
    if (fd < 0) {
        if (errno == EEXIST) {
            return false;
        }
        Fail(errno, FileOp::Open, place);
    }
    files.Header = fd;
    if (!JamLock(files, 0)) {
        JamClose(files);
        return false;
    }
    constexpr const char* Others[] = {IndexExt, TextExt, LastReadExt};
    for (const char* ext : Others) {
        char other[FileNameCapacity];
        // The extensions are all four characters long, so this name fits whenever the header
        // file's did.
        NameOf(base, ext, other);
        // Neither O_EXCL nor O_TRUNC: a file already there is opened with its contents kept.
        const int o = CreateRetrying(other, O_RDWR | O_NONBLOCK);
        if (o < 0) {
            // Kept before JamClose, whose close() calls may change errno.
            const int err = errno;
            JamClose(files);
            Fail(err, FileOp::Open, place);
        }
        // Comparing pointers is enough here, as the array holds these same constants.
        if (ext == IndexExt) {
            files.Index = o;
        } else if (ext == TextExt) {
            files.Text = o;
        } else {
            close(o);
        }
    }
    // Written last, once the other files exist. The lock is still held on return, so the caller
    // ends it with JamUnlock or JamClose.
    JamWriteAt(files.Header, 0, header, size, place);
    return true;
}

bool JamLock(JamFiles& files, uint32_t waitMs) {
    // Widened to 64 bits before multiplying, as 32 bits would overflow past 4294 ms. With waitMs
    // 250 the tries fall at about 0, 100, 200 and 300 ms, and the last one gives up; with 0 a held
    // lock fails on the first try.
    const int64_t until = FilesNowNs() + static_cast<int64_t>(waitMs) * 1000000;
    for (;;) {
        if (SetFirstByteLock(files.Header, F_WRLCK) == 0) {
            files.Locked = true;
            return true;
        }
        if (errno == EINTR) {
            continue;
        }
        // Only EACCES and EAGAIN mean that another process has the lock; any other error would not
        // pass with waiting.
        if ((errno != EACCES && errno != EAGAIN) || FilesNowNs() >= until) {
            return false;
        }
        const timespec pause{0, 100 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}

void JamUnlock(JamFiles& files) {
    if (!files.Locked) {
        return;
    }
    SetFirstByteLock(files.Header, F_UNLCK);
    files.Locked = false;
}

void JamClose(JamFiles& files) {
    // The header file goes last because closing it drops the lock, which thus covers the other two
    // until they are closed. Handles of -1 are skipped, so a half-opened or already closed set is
    // fine.
    FileHandle* const handles[] = {&files.Text, &files.Index, &files.Header};
    for (FileHandle* h : handles) {
        if (*h >= 0) {
            close(*h);
        }
        *h = -1;
    }
    files.Locked = false;
}

// Loops because pread may return less than asked before the end. Asking for 1024 bytes at 0 of a
// 1000-byte file gets 1000, then 0, and returns 1000.
uint32_t JamReadAt(FileHandle handle, uint64_t at, void* buf, uint32_t n, const char* place) {
    uint32_t done = 0;
    while (done < n) {
        const ssize_t got =
            pread(handle, static_cast<char*>(buf) + done, n - done, static_cast<off_t>(at + done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            Fail(errno, FileOp::Read, place);
        }
        if (got == 0) {
            break;
        }
        done += static_cast<uint32_t>(got);
    }
    return done;
}

void JamWriteAt(FileHandle handle, uint64_t at, const void* buf, uint32_t n, const char* place) {
    uint32_t done = 0;
    while (done < n) {
        const ssize_t put = pwrite(handle, static_cast<const char*>(buf) + done, n - done,
                                   static_cast<off_t>(at + done));
        if (put < 0 && errno == EINTR) {
            continue;
        }
        // ENOSPC and EFBIG are let through to the next check, which reports them as 101.
        if (put < 0 && errno != ENOSPC && errno != EFBIG) {
            Fail(errno, FileOp::Write, place);
        }
        // Zero counts as a failure too, or the loop would never end. Bytes written by earlier
        // rounds stay in the file.
        if (put <= 0) {
            RunError(101, place); // a full disk or a file-size limit: a short write
        }
        done += static_cast<uint32_t>(put);
    }
}

uint64_t JamFileSize(FileHandle handle, const char* place) {
    struct stat st {};
    if (fstat(handle, &st) != 0) {
        Fail(errno, FileOp::Read, place);
    }
    return static_cast<uint64_t>(st.st_size);
}

// Looks by name and opens nothing, so it cannot drop a record lock this process holds on the
// header file.
bool JamUsable(const String255& base) {
    char name[FileNameCapacity];
    if (!NameOf(base, HeaderExt, name)) {
        return false;
    }
    char folder[FileNameCapacity];
    FolderOf(name, folder);
    struct stat st {};
    if (stat(folder, &st) != 0 || !S_ISDIR(st.st_mode) || access(folder, R_OK | W_OK | X_OK) != 0) {
        return false;
    }
    constexpr const char* Files[] = {HeaderExt, IndexExt, TextExt};
    for (const char* ext : Files) {
        NameOf(base, ext, name);
        // lstat sees a link as a link, which then fails the regular-file test, in line with the
        // O_NOFOLLOW opens.
        if (lstat(name, &st) != 0) {
            if (errno == ENOENT) {
                continue;
            }
            return false;
        }
        if (!S_ISREG(st.st_mode) || access(name, R_OK | W_OK) != 0) {
            return false;
        }
    }
    return true;
}

// The offset in force at that moment, summer time included: 3600 in winter and 7200 in summer for
// Central Europe, negative west of Greenwich. A time that cannot be converted gives 0, as if local
// time were UTC.
int32_t LocalUtcOffset(uint32_t utcSeconds) {
    const time_t t = utcSeconds;
    struct tm local {};
    if (localtime_r(&t, &local) == nullptr) {
        return 0;
    }
    return static_cast<int32_t>(local.tm_gmtoff);
}
