// The visit log on Linux. A line goes out in one write() on a descriptor opened with
// O_APPEND, so the lines of nodes that end at once land one after the other, never inside
// each other. The turn-over to the old copy happens under an flock() on the log itself:
// a node that waited for the lock and then finds another file under the name opens that
// one. Nothing here ends the program, and no wait for the lock is longer than 0.2 s.
#include "door/platform/log_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "door/platform/files_linux.h"
#include "door/platform/platform_linux.h"

// A node that cannot have the lock within this time writes without it (the line still goes
// in whole) and leaves the turn-over to a later line.
constexpr long LockWaitNs = 200'000'000;

constexpr int LogFlags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK;

// Makes the log, as nobody else has in between. A log this process makes belongs to the
// folder's owner, as the data files do: one that root made in the board's folder would
// otherwise be closed to every later visit of the board's own user.
// Another node may make the log in between, and with a small limit even turn that one over
// before this open: each round that finds the name gone again follows a turn-over another
// node made, so a few rounds always end.
constexpr int MakeLogRounds = 64;

static int MakeLog(const char* name) {
    for (int round = 0; round < MakeLogRounds; ++round) {
        int fd = OpenRetrying(name, LogFlags | O_CREAT | O_EXCL);
        if (fd >= 0) {
            NoteNameMade(name);
            FileGiveFolderOwner(fd, name, nullptr);
            return fd;
        }
        if (errno != EEXIST) {
            return -1;
        }
        fd = OpenRetrying(name, LogFlags); // another node made it in between
        if (fd >= 0 || errno != ENOENT) {
            return fd;
        }
    }
    return -1;
}

// The log's descriptor when it is a regular file, never a FIFO or a device that would hold
// the visit up; `st` is what the look found. -1 otherwise.
static int RegularLog(int fd, struct stat& st) {
    if (fd < 0) {
        return -1;
    }
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}

// Opens the log to append, making it when missing; no link is followed.
static int OpenLog(const char* name, struct stat& st) {
    int fd = OpenRetrying(name, LogFlags);
    if (fd < 0 && errno == ENOENT) {
        fd = MakeLog(name);
    }
    return RegularLog(fd, st);
}

// The log under the name as spelt, else under another spelling already there, else made as
// spelt: the open itself is the first look, so a log that is there costs no other call.
static int OpenLogFound(char (&name)[FileNameCapacity], struct stat& st) {
    int fd = OpenRetrying(name, LogFlags);
    bool missing = fd < 0 && errno == ENOENT;
    if (missing && OtherSpelling(name)) {
        fd = OpenRetrying(name, LogFlags);
        missing = fd < 0 && errno == ENOENT;
    }
    return RegularLog(missing ? MakeLog(name) : fd, st);
}

static bool TakeLock(int fd, int64_t deadline) {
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

// Whether a line fits under the limit in a log of `size` bytes. A line into an empty log
// always does, so that a line longer than the limit still goes in, alone.
static bool Fits(off_t size, TextView line, uint32_t limit) {
    return size == 0 || static_cast<uint64_t>(size) + line.size() <= limit;
}

// The same for the log as it is now, for a node that writes without the lock.
static bool FitsNow(int fd, TextView line, uint32_t limit) {
    struct stat st {};
    return fstat(fd, &st) == 0 && Fits(st.st_size, line, limit);
}

// The whole line in one write, or nothing: a short write (a full disk) is cut back off. The
// cut is made only under the lock, where no other node appends: the offset after the write
// less what it wrote is where the line began.
static bool WriteWhole(int fd, TextView line, bool locked) {
    ssize_t put;
    do {
        put = write(fd, line.data(), line.size());
    } while (put < 0 && errno == EINTR);
    if (put == static_cast<ssize_t>(line.size())) {
        return true;
    }
    if (put > 0 && locked) {
        const off_t end = lseek(fd, 0, SEEK_CUR);
        if (end >= put) {
            (void)!ftruncate(fd, end - put);
        }
    }
    return false;
}

// Turns the log over: it becomes the old copy (under the spelling of one already there), and
// a new log is made. The new one's descriptor, or -1 when the folder takes no new name.
static int TurnOver(const char* name, const String255& oldPath) {
    char oldName[FileNameCapacity];
    ResolveFileName(oldPath, oldName);
    if (rename(name, oldName) != 0) {
        return -1;
    }
    NoteNameMade(oldName); // the folder's names read once stay true
    struct stat st {};
    return OpenLog(name, st);
}

bool LogAppend(const String255& path, const String255& oldPath, TextView line, uint32_t limit) {
    char name[FileNameCapacity];
    PathText(path, name);
    const int64_t deadline = FilesNowNs() + LockWaitNs;
    for (;;) {
        struct stat opened {};
        const int fd = OpenLogFound(name, opened);
        if (fd < 0) {
            return false;
        }
        // Without the lock there is no turn-over: a line that does not fit is left out.
        if (!TakeLock(fd, deadline)) {
            const bool written = FitsNow(fd, line, limit) && WriteWhole(fd, line, false);
            close(fd);
            return written;
        }
        // Another node may have turned the log over between the open and the lock: the name
        // then leads to another file. What it leads to now also gives the size under the lock.
        struct stat named {};
        if (lstat(name, &named) != 0 || named.st_dev != opened.st_dev ||
            named.st_ino != opened.st_ino) {
            close(fd);
            if (FilesNowNs() > deadline) {
                struct stat st {};
                const int now = OpenLog(name, st);
                const bool written =
                    now >= 0 && FitsNow(now, line, limit) && WriteWhole(now, line, false);
                if (now >= 0) {
                    close(now);
                }
                return written;
            }
            continue;
        }
        // A folder that takes no new names (or a new log that cannot be made) leaves the log
        // full: the line is left out rather than taking the log past its limit.
        int target = fd;
        if (!Fits(named.st_size, line, limit)) {
            target = TurnOver(name, oldPath);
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

// The log's name as LogAppend finds it, and what is there, the name's own link not followed:
// false when nothing is.
static bool LookAtLog(char (&name)[FileNameCapacity], struct stat& st) {
    if (lstat(name, &st) == 0) {
        return true;
    }
    return errno == ENOENT && OtherSpelling(name) && lstat(name, &st) == 0;
}

// The last part of a name, past its folder's separator.
static const char* LastPart(const char* name) {
    const char* slash = strrchr(name, '/');
    return slash != nullptr ? slash + 1 : name;
}

// The folder of a name as the system has it (device and inode), looked at once for each
// folder spelt alike: the door's own files share one.
struct FolderSeen {
    char Name[FileNameCapacity];
    bool There;
    struct stat St;
};

static const FolderSeen& SeeFolder(const char* name, FolderSeen& cache) {
    char folder[FileNameCapacity];
    FolderOf(name, folder);
    if (strcmp(folder, cache.Name) != 0) {
        strcpy(cache.Name, folder);
        cache.There = stat(folder, &cache.St) == 0;
    }
    return cache;
}

// Whether `file` may lead to the log `log` found: a log of one link is one entry of one
// folder, which a file's name reaches only through a link at that name, or by being that very
// entry (which the comparison of the names finds). A name the folder has just listed as
// missing or as a regular file, no link, then needs no look of its own.
static bool MayLeadToLog(const char* file, const struct stat& log) {
    return log.st_nlink != 1 || ListedAs(file, true) == Listed::Unknown;
}

// The i-th file of LogLandsIn's list, as a path.
static void ListedFile(const String255& first, const String255& folder, const char* const* names,
                       int i, char (&file)[FileNameCapacity]) {
    if (i == 0) {
        PathText(first, file);
        return;
    }
    // As the counted string of the two would be: at most 255 bytes.
    size_t len = StrLength(folder);
    memcpy(file, folder.Text, len);
    for (const char* c = names[i - 1]; *c != '\0' && len < sizeof folder.Text; ++c) {
        file[len++] = *c;
    }
    file[len] = '\0';
}

int LogLandsIn(const String255& path, const String255& first, const String255& folder,
               const char* const* names, int count) {
    char log[FileNameCapacity];
    PathText(path, log);
    struct stat logSeen {};
    const bool logThere = LookAtLog(log, logSeen);
    if (logThere && S_ISDIR(logSeen.st_mode)) {
        return LogIsAFolder;
    }
    if (logThere && S_ISLNK(logSeen.st_mode)) {
        return LogLandsElsewhere; // the log is never written through a link
    }
    FolderSeen logFolder{};
    FolderSeen filesFolder{};
    for (int i = 0; i <= count; ++i) {
        char file[FileNameCapacity];
        ListedFile(first, folder, names, i, file);
        struct stat fileSeen {};
        if (logThere && MayLeadToLog(file, logSeen) && stat(file, &fileSeen) == 0 &&
            fileSeen.st_dev == logSeen.st_dev && fileSeen.st_ino == logSeen.st_ino) {
            return i;
        }
        if (strcasecmp(LastPart(log), LastPart(file)) != 0) {
            continue;
        }
        const FolderSeen& logIn = SeeFolder(log, logFolder);
        const FolderSeen& fileIn = SeeFolder(file, filesFolder);
        if (logIn.There && fileIn.There && logIn.St.st_dev == fileIn.St.st_dev &&
            logIn.St.st_ino == fileIn.St.st_ino) {
            return i;
        }
    }
    return LogLandsElsewhere;
}

static LocalMessageSink Sink;

void SetLocalMessageSink(LocalMessageSink sink) { Sink = sink; }

void LogLocalMessage(TextView text) {
    if (Sink != nullptr) {
        Sink(text);
    }
}
