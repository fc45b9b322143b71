// The lock that the nodes sharing a door folder and the sysop's tool take around a change of
// the shared files. Two locks, taken in this order by everyone: a record lock on the lock
// file, which works on network file systems too, and a lock on the folder itself, which no
// deletion of files can take away. The wait is bounded and looks at the end signals and at
// the caller's hook about ten times a second.
#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "door/platform/end_handling.h"
#include "door/platform/files.h"
#include "door/platform/files_linux.h"

constexpr long WaitSliceNs = 100'000'000; // the hook and the signals are looked at this often

static long LockHolder; // this process's number while it holds the lock (a child has its own)
static int FolderLockFd = -1;

// The lock file as it is found, or made when missing (its folder's owner then owns it, so a
// lock that root makes stays one the board can take): never through a link, and only a
// regular file. -1 with err set when it cannot be opened.
static int OpenLockFile(const char* name, int& err, const char* place) {
    for (int tries = 1; tries <= 100; ++tries) {
        int fd = OpenRetrying(name, O_RDWR | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0 && errno == ENOENT) {
            fd = OpenRetrying(name, O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_NONBLOCK);
            if (fd < 0 && errno == EEXIST) {
                continue; // made by another node in between: open that one
            }
            if (fd >= 0) {
                NoteNameMade(name);
                FileGiveFolderOwner(fd, name, place);
            }
        }
        if (fd < 0) {
            err = errno == ELOOP ? EACCES : errno; // a link at the lock's name is refused
            return -1;
        }
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            close(fd);
            err = EACCES;
            return -1;
        }
        return fd;
    }
    err = EACCES;
    return -1;
}

// True when name still names the file behind fd: a lock file deleted or replaced since it
// was opened guards nothing, and the lock is taken again on what the name names now.
static bool StillNamed(int fd, const String255& path) {
    char name[FileNameCapacity];
    ResolveFileName(path, name);
    struct stat held;
    struct stat named;
    return fstat(fd, &held) == 0 && lstat(name, &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

// The process that holds the record lock, 0 when none does or the system cannot tell.
static std::int32_t Holder(int fd) {
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    if (fcntl(fd, F_GETLK, &probe) != 0 || probe.l_type == F_UNLCK) {
        return 0;
    }
    return static_cast<std::int32_t>(probe.l_pid);
}

// A one-shot timer that interrupts a blocked lock call, so the wait comes back to look at
// the signals, the hook and the bound. Its signal does nothing else.
struct WaitTimer {
    bool Made;
    timer_t Id;
    struct sigaction Old;
};

static void OnWaitSlice(int) {}

static void StartTimer(WaitTimer& t) {
    struct sigaction act {};
    act.sa_handler = OnWaitSlice;
    sigemptyset(&act.sa_mask);
    act.sa_flags = 0; // no restart: the lock call comes back with EINTR
    sigaction(SIGRTMIN, &act, &t.Old);
    sigevent ev{};
    ev.sigev_notify = SIGEV_SIGNAL;
    ev.sigev_signo = SIGRTMIN;
    t.Made = timer_create(CLOCK_MONOTONIC, &ev, &t.Id) == 0;
}

static void ArmTimer(WaitTimer& t, long ns) {
    if (t.Made) {
        itimerspec when{};
        when.it_value.tv_nsec = ns;
        timer_settime(t.Id, 0, &when, nullptr);
    }
}

static void StopTimer(WaitTimer& t) {
    if (t.Made) {
        timer_delete(t.Id);
        t.Made = false;
    }
    sigaction(SIGRTMIN, &t.Old, nullptr);
}

// One attempt at one lock: true when taken; false when another process holds it (after a
// wait of at most one slice when `wait` is set). Any other failure ends with the report.
using TakeLock = int (*)(int fd, bool wait);

static int TakeRecordLock(int fd, bool wait) {
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    return fcntl(fd, wait ? F_SETLKW : F_SETLK, &whole);
}

static int TakeFolderLock(int fd, bool wait) { return flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)); }

struct LockWait {
    const char* Place;
    FileWaitHook Hook;
    std::int64_t Deadline;
    bool Begun;
    WaitTimer Timer;
};

static bool Busy(int err) { return err == EAGAIN || err == EACCES || err == EWOULDBLOCK; }

// Takes one lock, waiting within the bound. A folder lock that the file system does not
// offer (some network file systems) is done without: the record lock still holds there.
static bool Take(LockWait& w, int fd, TakeLock take, std::int32_t holder) {
    if (take(fd, false) == 0) {
        return true;
    }
    if (!Busy(errno)) {
        if (take == TakeFolderLock && (errno == ENOLCK || errno == EBADF || errno == EINVAL)) {
            return true;
        }
        RunError(DosErrorFor(errno, FileOp::Open), w.Place);
    }
    if (!w.Begun) {
        w.Begun = true;
        w.Deadline = FilesNowNs() + static_cast<std::int64_t>(FileLockWaitSeconds) * 1'000'000'000;
        StartTimer(w.Timer);
    }
    for (;;) {
        ArmTimer(w.Timer, 0);
        EndIfAsked();
        if (w.Hook != nullptr) {
            w.Hook(holder);
        }
        const std::int64_t left = w.Deadline - FilesNowNs();
        if (left <= 0) {
            StopTimer(w.Timer);
            RunError(ErrorLockNotFree, w.Place);
        }
        ArmTimer(w.Timer, left < WaitSliceNs ? static_cast<long>(left) : WaitSliceNs);
        if (take(fd, true) == 0) {
            ArmTimer(w.Timer, 0);
            return true;
        }
        if (errno != EINTR && !Busy(errno)) {
            RunError(DosErrorFor(errno, FileOp::Open), w.Place);
        }
    }
}

FileHandle FileLock(const String255& path, const char* place, FileWaitHook hook) {
    if (LockHolder == static_cast<long>(getpid())) {
        RunError(ErrorLockNotFree, "lock taken twice in one process");
    }
    LockWait w{place, hook, 0, false, {}};
    for (;;) {
        char name[FileNameCapacity];
        ResolveFileName(path, name);
        int err = 0;
        const int fd = OpenLockFile(name, err, place);
        if (fd < 0) {
            RunError(OpenError(err, name), place);
        }
        char folder[FileNameCapacity];
        FolderOf(name, folder);
        const int dirFd = OpenRetrying(folder, O_RDONLY | O_DIRECTORY);
        if (dirFd < 0) {
            RunError(OpenError(errno, folder), place);
        }
        Take(w, fd, TakeRecordLock, Holder(fd));
        Take(w, dirFd, TakeFolderLock, Holder(fd));
        if (StillNamed(fd, path)) {
            if (w.Begun) {
                StopTimer(w.Timer);
            }
            LockHolder = static_cast<long>(getpid());
            FolderLockFd = dirFd;
            return fd;
        }
        close(dirFd);
        close(fd);
    }
}

void FileUnlock(FileHandle handle) {
    if (handle < 0) {
        return;
    }
    // The folder's lock goes first: whoever waits for the lock file then finds the folder
    // free as well.
    if (FolderLockFd >= 0) {
        close(FolderLockFd);
        FolderLockFd = -1;
    }
    close(handle); // closing the lock file lets go of its lock
    LockHolder = 0;
}

void FileLockProbe(const String255& path, const char* place) {
    char name[FileNameCapacity];
    PathText(path, name); // as spelt first: the open is the test, other spellings only after
    int fd = OpenRetrying(name, O_RDWR | O_NOFOLLOW | O_NONBLOCK);
    int err = fd < 0 ? errno : 0;
    if (err == ENOENT && OtherSpelling(name)) {
        fd = OpenRetrying(name, O_RDWR | O_NOFOLLOW | O_NONBLOCK);
        err = fd < 0 ? errno : 0;
    }
    if (fd >= 0) {
        const bool regular = FileIsRegular(fd);
        close(fd);
        if (!regular) {
            RunError(5, place);
        }
        return;
    }
    if (err != ENOENT) {
        RunError(OpenError(err == ELOOP ? EACCES : err, name), place);
    }
    if (!FileFolderTakesNewFiles(path)) {
        RunError(5, place);
    }
}

bool FileLockUsable(const String255& path) {
    char name[FileNameCapacity];
    ResolveFileName(path, name);
    struct stat st;
    return lstat(name, &st) != 0 || S_ISREG(st.st_mode);
}
