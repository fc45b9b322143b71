// The echo area's folder on Linux: names listed with readdir, messages read through
// O_NOFOLLOW | O_NONBLOCK and fstat (a link, FIFO or device is never read), new messages
// written under a dot name and then renamed to a free number without replacing anything.
#include "door/platform/msg_area.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "door/base/text_rules.h"
#include "door/platform/end_handling.h"
#include "door/platform/files_linux.h"

static void FolderText(const String255& folder, char (&text)[FileNameCapacity]) {
    const size_t len = StrLength(folder);
    memcpy(text, folder.Text, len);
    text[len] = '\0';
}

// "N.msg" with N decimal, no sign, no leading zero, within 32 bits.
static bool MessageNumber(const char* name, uint32_t& number) {
    size_t i = 0;
    while (IsDecimalDigit(name[i])) {
        ++i;
    }
    uint32_t v = 0;
    if (name[0] == '0' || !ParseDecimal(name, i, UINT32_MAX, v) || v == 0) {
        return false;
    }
    if (name[i] != '.' || strcasecmp(name + i + 1, "msg") != 0) {
        return false;
    }
    number = v;
    return true;
}

// The name AreaStage gives a message: a dot, so that no tosser reads it, and mkstemp's six.
static bool StagedName(const char* name) {
    constexpr char Prefix[] = ".plinthar-";
    return strncmp(name, Prefix, sizeof Prefix - 1) == 0 && strlen(name) == sizeof Prefix - 1 + 6;
}

// Calls `each` with every name in the folder; false when the folder cannot be read.
template <typename Each> static bool ForEachName(const char* dir, Each each) {
    DIR* d = opendir(dir);
    if (d == nullptr) {
        return false;
    }
    while (const dirent* e = readdir(d)) {
        each(e->d_name);
    }
    closedir(d);
    return true;
}

bool AreaList(const String255& folder, AreaVisitor visit, void* context, bool* staged) {
    char dir[FileNameCapacity];
    FolderText(folder, dir);
    return ForEachName(dir, [&](const char* name) {
        uint32_t number = 0;
        if (MessageNumber(name, number)) {
            visit(number, context);
        } else if (staged != nullptr && StagedName(name)) {
            *staged = true;
        }
    });
}

// The area's folder, held open through one look: every message is then opened and looked
// at relative to it. Outside a look each call opens the folder for itself.
static DIR* HeldDir = nullptr;
static char HeldDirName[FileNameCapacity];

void AreaHold(const String255& folder) {
    AreaRelease();
    char dir[FileNameCapacity];
    FolderText(folder, dir);
    HeldDir = opendir(dir);
    if (HeldDir != nullptr) {
        snprintf(HeldDirName, sizeof HeldDirName, "%s", dir);
    }
}

void AreaRelease() {
    if (HeldDir != nullptr) {
        closedir(HeldDir);
        HeldDir = nullptr;
    }
}

static bool Held(const char* dir) { return HeldDir != nullptr && strcmp(HeldDirName, dir) == 0; }

// The folder's descriptor: the held one, or one opened for the caller to close (`own`).
static int FolderFd(const char* dir, bool& own) {
    own = !Held(dir);
    return own ? OpenRetrying(dir, O_RDONLY | O_DIRECTORY) : dirfd(HeldDir);
}

static int OpenIn(const char* dir, const char* name, int flags, mode_t mode = 0) {
    bool own = false;
    const int dfd = FolderFd(dir, own);
    if (dfd < 0) {
        return -1;
    }
    int fd;
    do {
        fd = openat(dfd, name, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (own) {
        const int saved = errno;
        close(dfd);
        errno = saved;
    }
    return fd;
}

static uint64_t Nanoseconds(const timespec& t) {
    return t.tv_sec < 0
               ? 0
               : static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
}

static AreaFileStamp StampOf(const struct stat& st) {
    uint64_t h = 0xcbf29ce484222325ull;
    const auto mix = [&h](uint64_t v) {
        for (int i = 0; i < 8; ++i) {
            h ^= (v >> (8 * i)) & 0xFF;
            h *= 0x100000001b3ull;
        }
    };
    mix(static_cast<uint64_t>(st.st_dev));
    mix(static_cast<uint64_t>(st.st_ino));
    mix(static_cast<uint64_t>(st.st_size));
    mix(Nanoseconds(st.st_mtim));
    mix(Nanoseconds(st.st_ctim));
    AreaFileStamp s{};
    s.Key = h == 0 ? 1 : h; // 0 stands for "none" in the records that keep stamps
    s.ChangedNs = Nanoseconds(st.st_ctim);
    s.Size = st.st_size > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(st.st_size);
    s.ModifiedSeconds = st.st_mtime < 0 ? 0 : static_cast<uint32_t>(st.st_mtime);
    return s;
}

bool AreaScan(const String255& folder, AreaScanVisitor visit, void* context, bool* staged) {
    char dir[FileNameCapacity];
    FolderText(folder, dir);
    DIR* d = Held(dir) ? HeldDir : opendir(dir);
    if (d == nullptr) {
        return false;
    }
    rewinddir(d);
    const int dfd = dirfd(d);
    while (const dirent* e = readdir(d)) {
        uint32_t number = 0;
        if (MessageNumber(e->d_name, number)) {
            // A link, FIFO or device at a message's name is given too, for the reader to
            // pass over and say so; a name gone since the listing is not.
            struct stat st {};
            if (fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                visit(number, StampOf(st), context);
            }
        } else if (staged != nullptr && StagedName(e->d_name)) {
            *staged = true;
        }
    }
    if (d != HeldDir) {
        closedir(d);
    }
    return true;
}

bool AreaFolderStamp(const String255& folder, AreaFileStamp& stamp) {
    char dir[FileNameCapacity];
    FolderText(folder, dir);
    struct stat st {};
    if (stat(dir, &st) != 0) {
        return false;
    }
    stamp = StampOf(st);
    return true;
}

bool AreaStatMessage(const String255& folder, uint32_t number, AreaFileStamp& stamp) {
    char dir[FileNameCapacity];
    FolderText(folder, dir);
    bool own = false;
    const int dfd = FolderFd(dir, own);
    if (dfd < 0) {
        return false;
    }
    bool found = false;
    static constexpr bool Spellings[] = {false, true}; // N.msg, then N.MSG
    for (const bool upper : Spellings) {
        char name[32];
        snprintf(name, sizeof name, upper ? "%u.MSG" : "%u.msg", number);
        struct stat st {};
        if (!found && fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            stamp = StampOf(st);
            found = S_ISREG(st.st_mode);
            break;
        }
    }
    if (own) {
        close(dfd);
    }
    return found;
}

uint64_t AreaClockNs() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return Nanoseconds(ts);
}

// The whole of an open message (closed here), or why not; fd < 0 is a failed open.
static AreaReadResult ReadOpened(int fd, uint8_t* buf, size_t cap, size_t& size,
                                 AreaFileStamp* stamp = nullptr) {
    if (fd < 0) {
        return errno == ENOENT ? AreaReadResult::Missing : AreaReadResult::NotRegular;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return AreaReadResult::NotRegular;
    }
    if (stamp != nullptr) {
        *stamp = StampOf(st);
    }
    if (static_cast<uint64_t>(st.st_size) > cap) {
        close(fd);
        return AreaReadResult::TooLarge;
    }
    size = 0;
    while (size < cap) {
        const ssize_t n = read(fd, buf + size, cap - size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            close(fd);
            return AreaReadResult::NotRegular;
        }
        if (n == 0) {
            break;
        }
        size += static_cast<size_t>(n);
    }
    // A file that grew past the bound while it was read is not one of ours either.
    uint8_t extra = 0;
    const bool grew = size == cap && read(fd, &extra, 1) > 0;
    close(fd);
    return grew ? AreaReadResult::TooLarge : AreaReadResult::Ok;
}

AreaReadResult AreaReadStamped(const String255& folder, uint32_t number, uint8_t* buf, size_t cap,
                               size_t& size, AreaFileStamp& stamp) {
    char dir[FileNameCapacity];
    FolderText(folder, dir);
    char name[32];
    snprintf(name, sizeof name, "%u.msg", number);
    int fd = OpenIn(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0 && errno == ENOENT) {
        snprintf(name, sizeof name, "%u.MSG", number);
        fd = OpenIn(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    }
    return ReadOpened(fd, buf, cap, size, &stamp);
}

AreaReadResult AreaRead(const String255& folder, uint32_t number, uint8_t* buf, size_t cap,
                        size_t& size, uint32_t& modified) {
    AreaFileStamp stamp{};
    const AreaReadResult got = AreaReadStamped(folder, number, buf, cap, size, stamp);
    modified = stamp.ModifiedSeconds;
    return got;
}

[[noreturn]] static void Fail(int err, FileOp op, const char* place) {
    RunError(DosErrorFor(err, op), place);
}

void AreaStage(const String255& folder, const uint8_t* bytes, size_t size, AreaStaged& staged,
               const char* place) {
    char dir[FileNameCapacity];
    FolderText(folder, dir);
    staged.Held = false;
    snprintf(staged.Name, sizeof staged.Name, "%s/.plinthar-XXXXXX", dir);
    const int fd = mkstemp(staged.Name);
    if (fd < 0) {
        Fail(errno, FileOp::Open, place);
    }
    staged.Held = true;
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            const int err = n < 0 ? errno : ENOSPC;
            close(fd);
            AreaDiscard(staged);
            Fail(err, FileOp::Write, place);
        }
        done += static_cast<size_t>(n);
    }
    // Readable by the tosser, whoever runs it: the folder's own permissions guard it.
    if (fchmod(fd, 0644) != 0 || fsync(fd) != 0) {
        const int err = errno;
        close(fd);
        AreaDiscard(staged);
        Fail(err, FileOp::Write, place);
    }
    if (close(fd) != 0) {
        const int err = errno;
        AreaDiscard(staged);
        Fail(err, FileOp::Close, place);
    }
}

static void KeepHighest(uint32_t number, void* context) {
    auto& highest = *static_cast<uint32_t*>(context);
    highest = number > highest && number <= AreaHighestNumber ? number : highest;
}

bool AreaHighestListed(const String255& folder, uint32_t& highest) {
    highest = 0;
    return AreaList(folder, KeepHighest, &highest);
}

// The kernel's rename that never replaces, called directly: not every C library has a
// wrapper for it.
static bool RenameNoReplace(const char* from, const char* to) {
    return syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0;
}

uint32_t AreaPublish(const String255& folder, AreaStaged& staged, uint32_t lowest,
                     const char* place) {
    char dir[FileNameCapacity];
    FolderText(folder, dir);
    for (int attempt = 0; attempt < 100; ++attempt) {
        uint32_t highest = 0;
        if (!AreaHighestListed(folder, highest)) {
            Fail(errno, FileOp::Open, place);
        }
        uint32_t number = highest + 1;
        if (number < lowest) {
            number = lowest;
        }
        char target[FileNameCapacity + 16];
        snprintf(target, sizeof target, "%s/%u.msg", dir, number);
        // Never over a message a tosser has just put there: the next number is tried.
        if (RenameNoReplace(staged.Name, target)) {
            staged.Held = false;
            return number;
        }
        if (errno == EINVAL || errno == ENOSYS) {
            // A file system without the no-replace rename: a hard link does the same.
            if (link(staged.Name, target) == 0) {
                unlink(staged.Name);
                staged.Held = false;
                return number;
            }
        }
        if (errno != EEXIST) {
            const int err = errno;
            AreaDiscard(staged);
            Fail(err, FileOp::Write, place);
        }
    }
    AreaDiscard(staged);
    Fail(EEXIST, FileOp::Write, place);
}

void AreaDiscard(AreaStaged& staged) {
    if (staged.Held) {
        unlink(staged.Name);
        staged.Held = false;
    }
}

bool AreaListStaged(const String255& folder, StagedVisitor visit, void* context) {
    char dir[FileNameCapacity];
    FolderText(folder, dir);
    return ForEachName(dir, [&](const char* name) {
        if (StagedName(name)) {
            AreaStaged staged{};
            snprintf(staged.Name, sizeof staged.Name, "%s/%s", dir, name);
            staged.Held = true;
            visit(staged, context);
        }
    });
}

AreaReadResult AreaReadStaged(const AreaStaged& staged, uint8_t* buf, size_t cap, size_t& size) {
    return ReadOpened(OpenRetrying(staged.Name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK), buf, cap,
                      size);
}

bool AreaUsable(const String255& folder) {
    char dir[FileNameCapacity];
    FolderText(folder, dir);
    struct stat st {};
    return stat(dir, &st) == 0 && S_ISDIR(st.st_mode) && access(dir, R_OK | W_OK | X_OK) == 0;
}

// Seconds since 1970 to a UTC date and time by the Gregorian rule, worked out here: the C
// library's gmtime_r loads the local time zone on its first call (a file read and the heap's
// first pages) though UTC needs none. Days are counted from 0000-03-01, so that the leap day
// ends a year: an era of 400 years is 146097 days, a century 36524, four years 1461.
void CalendarFromSeconds(int64_t t, CalendarTime& out) {
    constexpr int64_t DaysPerEra = 146097;
    constexpr int64_t DaysFromMarchOfYear0 = 719468; // 0000-03-01 to 1970-01-01
    int64_t days = t / 86400;
    int64_t rest = t % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    const int64_t z = days + DaysFromMarchOfYear0;
    const int64_t era = (z >= 0 ? z : z - (DaysPerEra - 1)) / DaysPerEra;
    const int64_t dayOfEra = z - era * DaysPerEra; // 0 to 146096
    const int64_t yearOfEra =                      // 0 to 399
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / (DaysPerEra - 1)) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t monthFromMarch = (5 * dayOfYear + 2) / 153; // 0 (March) to 11
    const int64_t month = monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9;
    out.Year = static_cast<uint16_t>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
    out.Month = static_cast<uint8_t>(month);
    out.Day = static_cast<uint8_t>(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
    out.Hour = static_cast<uint8_t>(rest / 3600);
    out.Minute = static_cast<uint8_t>(rest / 60 % 60);
    out.Second = static_cast<uint8_t>(rest % 60);
}

void CalendarNow(CalendarTime& now, uint32_t& seconds) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    CalendarFromSeconds(ts.tv_sec, now);
    seconds = static_cast<uint32_t>(ts.tv_sec);
}
