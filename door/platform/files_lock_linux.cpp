// The lock that the nodes sharing a door folder and the sysop's tool take around a change of
// the shared files: a write lock on each of two lock files, taken in this order by everyone.
// The first is the one older doors lock too; the second keeps the lock while the first is
// deleted or replaced. A write lock needs a file opened for writing, and the door makes its
// lock files without access for others, so a user who can only read the folder can hold
// none of it; a read lock found on one (all an older, readable lock file lets a reader take)
// is no node's, and that file is made anew. The wait is bounded and looks at the end signals
// and at the caller's hook about ten times a second.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "door/platform/end_handling.h"
#include "door/platform/files.h"
#include "door/platform/files_linux.h"

constexpr long WaitSliceNs = 100'000'000; // the hook and the signals are looked at this often

static long LockHolder; // this process's number while it holds the lock (a child has its own)
static int KeeperFd = -1;

// The permission bits of a lock file the door makes: read and write for its owner, and for
// its group when the group may write the folder (and so may change the files anyway); none
// for others, who could otherwise open it and lock it.
static mode_t LockFileMode(const char* name) {
    char folder[FileNameCapacity];
    FolderOf(name, folder);
    struct stat dir;
    const bool groupWrites = stat(folder, &dir) == 0 && (dir.st_mode & S_IWGRP) != 0;
    return groupWrites ? 0660 : 0600;
}

// A lock file made where there was none: exclusively, never through a link, in its mode
// (less what the umask takes away) and given its folder's owner, so that a lock that root
// makes stays one the board can take.
static int MakeLockFile(const char* name, const char* place) {
    int fd;
    do {
        fd = openat(AT_FDCWD, name, O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                    LockFileMode(name));
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
        NoteNameMade(name);
        FileGiveFolderOwner(fd, name, place);
    }
    return fd;
}

// The lock file as it is found, or made when missing: never through a link, and only a
// regular file. One that others may read or write loses those bits where this user may
// change them. -1 with err set when it cannot be opened.
static int OpenLockFile(const char* name, int& err, const char* place) {
    for (int tries = 1; tries <= 100; ++tries) {
        int fd = OpenRetrying(name, O_RDWR | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0 && errno == ENOENT) {
            fd = MakeLockFile(name, place);
            if (fd < 0 && errno == EEXIST) {
                continue; // made by another node in between: open that one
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
        if ((st.st_mode & 0006) != 0) {
            fchmod(fd, st.st_mode & 07771);
        }
        return fd;
    }
    err = EACCES;
    return -1;
}

// True when name still names the file behind fd: a lock file deleted or replaced since it
// was opened guards nothing, and the lock is taken again on what the name names now.
static bool StillNamed(int fd, const char* name) {
    struct stat held;
    struct stat named;
    return fstat(fd, &held) == 0 && lstat(name, &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

// The kind of lock another process holds on the file (F_UNLCK when none or the system cannot
// tell), with its process number.
static short HeldAs(int fd, int32_t& holder) {
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    holder = 0;
    if (fcntl(fd, F_GETLK, &probe) != 0) {
        return F_UNLCK;
    }
    if (probe.l_type != F_UNLCK) {
        holder = static_cast<int32_t>(probe.l_pid);
    }
    return probe.l_type;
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

struct LockWait {
    const char* Place;
    FileWaitHook Hook;
    int64_t Begun; // when the wait began, 0 before it does
    WaitTimer Timer;
};

static bool Busy(int err) { return err == EAGAIN || err == EACCES || err == EWOULDBLOCK; }

static int TakeWriteLock(int fd, bool wait) {
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    return fcntl(fd, wait ? F_SETLKW : F_SETLK, &whole);
}

// A door only ever takes write locks: a read lock is a reader's, who could open the file.
// The file goes, if its name still names it, so that a new one is made without that access;
// false when it cannot go (a folder that loses no file), and the wait goes on.
static bool RemoveReadersFile(int fd, const char* name) {
    if (!StillNamed(fd, name) || unlink(name) != 0) {
        return false;
    }
    NoteNameGone(name);
    return true;
}

// The write lock on the lock file fd opened at name, waiting within the bound: true when
// taken, false when the file was a reader's and is gone (the caller opens the name again).
static bool TakeLockFile(LockWait& w, int fd, const char* name) {
    const int64_t bound = static_cast<int64_t>(FileLockWaitSeconds) * 1'000'000'000;
    for (bool wait = false;; wait = true) {
        if (TakeWriteLock(fd, wait) == 0) {
            ArmTimer(w.Timer, 0);
            return true;
        }
        if (!Busy(errno) && !(wait && errno == EINTR)) {
            RunError(DosErrorFor(errno, FileOp::Open), w.Place);
        }
        int32_t holder = 0;
        if (HeldAs(fd, holder) == F_RDLCK && RemoveReadersFile(fd, name)) {
            return false;
        }
        if (w.Begun == 0) {
            w.Begun = FilesNowNs();
            StartTimer(w.Timer);
        }
        ArmTimer(w.Timer, 0);
        EndIfAsked();
        const int64_t waited = FilesNowNs() - w.Begun;
        if (w.Hook != nullptr) {
            w.Hook(holder, static_cast<uint32_t>(waited / 1'000'000));
        }
        const int64_t left = bound - (FilesNowNs() - w.Begun);
        if (left <= 0) {
            StopTimer(w.Timer);
            RunError(ErrorLockNotFree, w.Place);
        }
        ArmTimer(w.Timer, left < WaitSliceNs ? static_cast<long>(left) : WaitSliceNs);
    }
}

// Opens the lock file at name (made when missing) and takes its lock: the handle, or -1 for
// a keeper that is missing in a folder that takes no new file, which nobody there can delete
// a lock file from either (the first lock file then holds alone). Ends with the report at
// `place` when the file cannot be opened.
static int LockOne(LockWait& w, const String255& path, const char* place, bool keeper) {
    for (;;) {
        char name[FileNameCapacity];
        ResolveFileName(path, name);
        int err = 0;
        const int fd = OpenLockFile(name, err, place);
        if (fd < 0) {
            struct stat st;
            if (keeper && lstat(name, &st) != 0 && errno == ENOENT &&
                !FileFolderTakesNewFiles(path)) {
                return -1;
            }
            RunError(OpenError(err, name), place);
        }
        if (TakeLockFile(w, fd, name)) {
            return fd;
        }
        close(fd);
    }
}

FileHandle FileLock(const LockFileNames& names, FileWaitHook hook) {
    if (LockHolder == static_cast<long>(getpid())) {
        RunError(ErrorLockNotFree, "lock taken twice in one process");
    }
    LockWait w{names.Place, hook, 0, {}};
    for (;;) {
        const int fd = LockOne(w, names.Path, names.Place, false);
        const int keeper = LockOne(w, names.Keeper, names.KeeperPlace, true);
        char name[FileNameCapacity];
        char keeperName[FileNameCapacity];
        ResolveFileName(names.Path, name);
        ResolveFileName(names.Keeper, keeperName);
        if (StillNamed(fd, name) && (keeper < 0 || StillNamed(keeper, keeperName))) {
            if (w.Begun != 0) {
                StopTimer(w.Timer);
            }
            LockHolder = static_cast<long>(getpid());
            KeeperFd = keeper;
            return fd;
        }
        if (keeper >= 0) {
            close(keeper);
        }
        close(fd);
    }
}

void FileUnlock(FileHandle handle) {
    if (handle < 0) {
        return;
    }
    // The keeper goes first: whoever waits for the first lock file then finds the keeper
    // free as well. Closing a lock file lets go of its lock.
    if (KeeperFd >= 0) {
        close(KeeperFd);
        KeeperFd = -1;
    }
    close(handle);
    LockHolder = 0;
}

// Ends with the report when the lock file at path does not open for reading and writing, or
// is missing where it cannot be made (a folder that takes no new file; a keeper may be).
static void ProbeOne(const String255& path, const char* place, bool keeper) {
    char name[FileNameCapacity];
    PathText(path, name); // as spelt first: the open is the test, other spellings only after
    int fd = OpenRetrying(name, O_RDWR | O_NOFOLLOW | O_NONBLOCK);
    int err = fd < 0 ? errno : 0;
    if (err == ENOENT && OtherSpelling(name)) {
        fd = OpenRetrying(name, O_RDWR | O_NOFOLLOW | O_NONBLOCK);
        err = fd < 0 ? errno : 0;
    }
    if (fd >= 0) {
        // Opened without following a link: a file the folder has just listed as a regular
        // one is one without a look of its own.
        const bool regular = ListedAs(name, false) == Listed::File || FileIsRegular(fd);
        close(fd);
        if (!regular) {
            RunError(ErrorAccessDenied, place);
        }
        return;
    }
    if (err != ENOENT) {
        RunError(OpenError(err == ELOOP ? EACCES : err, name), place);
    }
    if (!keeper && !FileFolderTakesNewFiles(path)) {
        RunError(ErrorAccessDenied, place);
    }
}

void FileLockProbe(const LockFileNames& names) {
    ProbeOne(names.Path, names.Place, false);
    ProbeOne(names.Keeper, names.KeeperPlace, true);
}

bool FileLockUsable(const String255& path) {
    char name[FileNameCapacity];
    ResolveFileName(path, name);
    struct stat st;
    return lstat(name, &st) != 0 || S_ISREG(st.st_mode);
}
