// The visit log on Linux. A line goes out in one write() on a descriptor opened with
// O_APPEND, so the lines of nodes that end at once land one after the other, never inside
// each other. The turn-over to the old copy happens under an flock() on the log itself:
// a node that waited for the lock and then finds another file under the name opens that
// one. Nothing here ends the program, and no wait for the lock is longer than 0.2 s.
#include "door/platform/log_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "door/platform/files_linux.h"
#include "door/platform/platform_linux.h"

// A node that cannot have the lock within this time writes without it (the line still goes
// in whole) and leaves the turn-over to a later line.
constexpr long LockWaitNs = 200'000'000;

// Opens the log to append, making it when missing: no link followed, and never a FIFO or a
// device that would hold the visit up. A log this process makes belongs to the folder's
// owner, as the data files do: one that root made in the board's folder would otherwise be
// closed to every later visit of the board's own user.
static int OpenLog(const char* name) {
    constexpr int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK;
    int fd = OpenRetrying(name, flags);
    if (fd < 0 && errno == ENOENT) {
        fd = OpenRetrying(name, flags | O_CREAT | O_EXCL);
        if (fd >= 0) {
            NoteNameMade(name);
            FileGiveFolderOwner(fd, name, nullptr);
        } else if (errno == EEXIST) {
            fd = OpenRetrying(name, flags); // another node made it in between
        }
    }
    if (fd < 0) {
        return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}

static bool TakeLock(int fd, std::int64_t deadline) {
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            return true;
        }
        if ((errno != EWOULDBLOCK && errno != EINTR) || FilesNowNs() > deadline) {
            return false;
        }
        const timespec pause{0, 1'000'000};
        nanosleep(&pause, nullptr);
    }
}

// True when fd is still the file the name leads to.
static bool StillNamed(int fd, const char* name) {
    struct stat opened {};
    struct stat named {};
    return fstat(fd, &opened) == 0 && lstat(name, &named) == 0 && opened.st_dev == named.st_dev &&
           opened.st_ino == named.st_ino;
}

// Whether the line fits under the limit. A line into an empty log always does, so that a
// line longer than the limit still goes in, alone.
static bool Fits(int fd, std::string_view line, std::uint32_t limit) {
    struct stat st {};
    return fstat(fd, &st) == 0 &&
           (st.st_size == 0 || static_cast<std::uint64_t>(st.st_size) + line.size() <= limit);
}

// The whole line in one write, or nothing: a short write (a full disk) is cut back off.
static bool WriteWhole(int fd, std::string_view line, bool locked) {
    struct stat before {};
    const bool sized = locked && fstat(fd, &before) == 0;
    ssize_t put;
    do {
        put = write(fd, line.data(), line.size());
    } while (put < 0 && errno == EINTR);
    if (put == static_cast<ssize_t>(line.size())) {
        return true;
    }
    if (put > 0 && sized) {
        (void)!ftruncate(fd, before.st_size);
    }
    return false;
}

bool LogAppend(const String255& path, const String255& oldPath, std::string_view line,
               std::uint32_t limit) {
    char name[FileNameCapacity];
    char oldName[FileNameCapacity];
    ResolveFileName(path, name);
    ResolveFileName(oldPath, oldName);
    const std::int64_t deadline = FilesNowNs() + LockWaitNs;
    for (;;) {
        const int fd = OpenLog(name);
        if (fd < 0) {
            return false;
        }
        // Without the lock there is no turn-over: a line that does not fit is left out.
        if (!TakeLock(fd, deadline)) {
            const bool written = Fits(fd, line, limit) && WriteWhole(fd, line, false);
            close(fd);
            return written;
        }
        if (!StillNamed(fd, name)) {
            close(fd); // another node turned the log over while this one waited
            if (FilesNowNs() > deadline) {
                const int named = OpenLog(name);
                const bool written =
                    named >= 0 && Fits(named, line, limit) && WriteWhole(named, line, false);
                if (named >= 0) {
                    close(named);
                }
                return written;
            }
            continue;
        }
        // A folder that takes no new names (or a new log that cannot be made) leaves the log
        // full: the line is left out rather than taking the log past its limit.
        int target = fd;
        if (!Fits(fd, line, limit)) {
            target = rename(name, oldName) == 0 ? OpenLog(name) : -1;
            if (target < 0) {
                close(fd);
                return false;
            }
        }
        const bool written = WriteWhole(target, line, target == fd);
        if (target != fd) {
            close(target);
        }
        close(fd); // and with it the lock
        return written;
    }
}

static LocalMessageSink Sink;

void SetLocalMessageSink(LocalMessageSink sink) { Sink = sink; }

void LogLocalMessage(std::string_view text) {
    if (Sink != nullptr) {
        Sink(text);
    }
}
