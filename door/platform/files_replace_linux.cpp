// Whole files replaced in one step, as the nodes that share a door folder need them: where
// the new bytes go (through a link to the file it leads to), new files under names of this
// process's own, created exclusively, the owner and mode of the file replaced, the rename
// and the flushes, and the save in place of a folder that takes no new file.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "door/counted_string.h"
#include "door/platform/end_handling.h"
#include "door/platform/files.h"
#include "door/platform/files_linux.h"

// `place` with a few words on what was wrong, for the report (which ends the visit: the text
// lies on a page of its own, not among the records every visit writes).
static const char* PlaceWith(const char* place, const char* why) {
    alignas(4096) static char text[200];
    snprintf(text, sizeof text, "%s (%s)", place, why);
    return text;
}

static void StoreName(String255& out, const char* name, const char* place) {
    const size_t len = strlen(name);
    if (len > sizeof out.Text) {
        RunError(ErrorPathNotFound, PlaceWith(place, "path too long"));
    }
    out = String255{};
    StrStore(out, TextView(name, len));
}

// The regular file the link `name` leads to, in `out`: 0, or the DOS error number with `why`
// a few words on it. Apart from FindTarget and never inlined, so that the room realpath needs
// is taken on the stack only where a data file is a link.
[[gnu::noinline]] static uint8_t LinkTarget(const char* name, char (&out)[FileNameCapacity],
                                            const char*& why) {
    char resolved[PATH_MAX];
    if (realpath(name, resolved) == nullptr) {
        why = "a link that leads nowhere";
        return errno == ENOENT ? 2 : 3;
    }
    struct stat st;
    if (stat(resolved, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "a link to something that is not a file";
        return 5;
    }
    const size_t len = strlen(resolved);
    if (len >= sizeof out) {
        why = "path too long";
        return ErrorPathNotFound;
    }
    memcpy(out, resolved, len + 1);
    return 0;
}

// Where the bytes that replace `path` go, without a report: 0 with `out` the file to replace
// (or, when nothing is there, the name as spelt) and `found` whether it is there; otherwise
// the DOS error number, with `why` a few words on it or null.
static uint8_t FindTarget(const String255& path, char (&out)[FileNameCapacity], bool& found,
                          const char*& why) {
    char name[FileNameCapacity];
    PathText(path, name); // as spelt first: the lstat is the test, other spellings only after
    struct stat st;
    int err = 0;
    found = false;
    why = nullptr;
    if (lstat(name, &st) != 0) {
        err = errno;
        if (err == ENOENT && OtherSpelling(name)) {
            err = lstat(name, &st) == 0 ? 0 : errno;
        }
    }
    if (err != 0) {
        if (err != ENOENT) {
            return OpenError(err, name);
        }
        memcpy(out, name, sizeof name);
        return 0;
    }
    if (S_ISREG(st.st_mode)) {
        memcpy(out, name, sizeof name);
        found = true;
        return 0;
    }
    if (!S_ISLNK(st.st_mode)) {
        return 5; // a folder, a pipe, a device: never a data file
    }
    // The file the link leads to is replaced in its own folder; the link stays a link.
    const uint8_t linked = LinkTarget(name, out, why);
    found = linked == 0;
    return linked;
}

bool FileReplaceTarget(const String255& path, String255& target, const char* place) {
    char out[FileNameCapacity];
    bool found = false;
    const char* why = nullptr;
    if (const uint8_t err = FindTarget(path, out, found, why); err != 0) {
        RunError(err, why != nullptr ? PlaceWith(place, why) : place);
    }
    StoreName(target, out, place);
    return found;
}

bool FileTryReplaceTarget(const String255& path, String255& target) {
    char out[FileNameCapacity];
    bool found = false;
    const char* why = nullptr;
    if (FindTarget(path, out, found, why) != 0 || strlen(out) > sizeof target.Text) {
        return false;
    }
    target = String255{};
    StrStore(target, TextView(out));
    return true;
}

bool FileFreshFileSound(const String255& fresh, const String255& target) {
    char name[FileNameCapacity];
    PathText(fresh, name);
    struct stat st;
    if (lstat(name, &st) != 0) {
        return errno == ENOENT;
    }
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1) {
        return false;
    }
    // In a folder with the sticky bit only a file's or the folder's owner may rename over a
    // file: a new file of anyone else is put in place by no one on its maker's behalf.
    char folder[FileNameCapacity];
    FolderOf(name, folder);
    struct stat dir;
    if (stat(folder, &dir) != 0) {
        return false;
    }
    if ((dir.st_mode & S_ISVTX) == 0 || st.st_uid == 0 || st.st_uid == dir.st_uid) {
        return true;
    }
    char replaced[FileNameCapacity];
    PathText(target, replaced);
    struct stat old;
    if (lstat(replaced, &old) != 0) {
        return errno == ENOENT;
    }
    return old.st_uid == st.st_uid;
}

void FileFreshName(const String255& target, String255& fresh, const char* place) {
    static unsigned serial;
    char name[FileNameCapacity];
    PathText(target, name);
    char full[FileNameCapacity + 40];
    snprintf(full, sizeof full, "%s.%ld-%u.NEW", name, static_cast<long>(getpid()), ++serial);
    StoreName(fresh, full, place);
}

FileHandle FileCreateExclusive(const String255& path, const char* place) {
    char name[FileNameCapacity];
    PathText(path, name);
    constexpr int flags = O_CREAT | O_EXCL | O_NOFOLLOW | O_RDWR | O_NONBLOCK;
    int fd = OpenRetrying(name, flags);
    if (fd < 0 && errno == EEXIST) {
        // Whatever holds the name (a leftover, a planted link or pipe) goes, and only the
        // name: unlink never follows a link.
        unlink(name);
        fd = OpenRetrying(name, flags);
    }
    if (fd < 0) {
        RunError(OpenError(errno, name), place);
    }
    NoteNameMade(name);
    return fd;
}

// Gives the file behind handle the owner and group in `want`. An owner that this user may
// not give stays this user's; the group alone is then given when this user is in it. 0, or
// the errno of a change this user may make that failed all the same.
static int GiveOwner(int handle, const struct stat& want, const struct stat& have) {
    if (want.st_uid == have.st_uid && want.st_gid == have.st_gid) {
        return 0;
    }
    if (fchown(handle, want.st_uid, want.st_gid) == 0) {
        return 0;
    }
    if (errno != EPERM) {
        return errno;
    }
    if (want.st_gid != have.st_gid && fchown(handle, static_cast<uid_t>(-1), want.st_gid) != 0 &&
        errno != EPERM) {
        return errno;
    }
    return 0;
}

void FileGiveFolderOwner(int handle, const char* name, const char* place) {
    char folder[FileNameCapacity];
    FolderOf(name, folder);
    struct stat dir;
    struct stat have;
    if (stat(folder, &dir) != 0 || fstat(handle, &have) != 0) {
        return;
    }
    const int err = GiveOwner(handle, dir, have);
    if (err != 0 && place != nullptr) {
        RunError(DosErrorFor(err, FileOp::Write), place);
    }
}

void FileCopyOwnership(FileHandle handle, const String255& model, const char* place) {
    char name[FileNameCapacity];
    PathText(model, name);
    struct stat want;
    struct stat have;
    if (stat(name, &want) != 0) {
        // No model: a file that root makes in a board user's folder is still the board's.
        FileGiveFolderOwner(handle, name, place);
        return;
    }
    if (fstat(handle, &have) != 0) {
        return;
    }
    // Owner first: a change of owner clears the set-user and set-group bits.
    if (const int err = GiveOwner(handle, want, have); err != 0) {
        RunError(DosErrorFor(err, FileOp::Write), place);
    }
    if ((have.st_mode & 07777) != (want.st_mode & 07777) || (want.st_mode & 06000) != 0) {
        if (fchmod(handle, want.st_mode & 07777) != 0) {
            RunError(DosErrorFor(errno, FileOp::Write), place);
        }
    }
}

static int SyncRetrying(int fd) {
    int r;
    do {
        r = fsync(fd);
    } while (r != 0 && errno == EINTR);
    // EINVAL: something that cannot be flushed (a special file) has nothing to keep.
    return r != 0 && errno == EINVAL ? 0 : r;
}

void FileSync(FileHandle handle, const char* place) {
    if (SyncRetrying(handle) != 0) {
        RunError(DosErrorFor(errno, FileOp::Write), place);
    }
}

void FileStartSync(FileHandle handle) { sync_file_range(handle, 0, 0, SYNC_FILE_RANGE_WRITE); }

void FileInstall(const String255& from, const String255& to, const char* place) {
    char fromName[FileNameCapacity];
    char toName[FileNameCapacity];
    PathText(from, fromName);
    PathText(to, toName);
    if (rename(fromName, toName) != 0) {
        RunError(OpenError(errno, toName), place);
    }
    NoteNameGone(fromName);
    NoteNameGone(toName); // a descriptor kept of the file replaced
    NoteNameMade(toName);
}

void FileSyncFolder(const String255& path, const char* place) {
    char name[FileNameCapacity];
    char folder[FileNameCapacity];
    PathText(path, name);
    FolderOf(name, folder);
    const int fd = OpenRetrying(folder, O_RDONLY | O_DIRECTORY);
    if (fd < 0) {
        RunError(OpenError(errno, folder), place);
    }
    const int r = SyncRetrying(fd);
    const int err = errno;
    close(fd);
    if (r != 0) {
        RunError(DosErrorFor(err, FileOp::Write), place);
    }
}

bool FileFolderTakesNewFiles(const String255& path) {
    char name[FileNameCapacity];
    char folder[FileNameCapacity];
    PathText(path, name);
    FolderOf(name, folder);
    return faccessat(AT_FDCWD, folder, W_OK | X_OK, AT_EACCESS) == 0;
}

// Whether user `uid` may write the file or folder `st` by its bits: root always, its owner
// by the owner's bit, a member of its group by the group's, anyone else by the others'.
static bool UserMayWrite(uid_t uid, const struct stat& st) {
    if (uid == 0) {
        return true;
    }
    if (st.st_uid == uid) {
        return (st.st_mode & S_IWUSR) != 0;
    }
    char buf[4096];
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(uid, &pw, buf, sizeof buf, &found) == 0 && found != nullptr) {
        gid_t groups[256];
        int count = 256;
        if (getgrouplist(pw.pw_name, pw.pw_gid, groups, &count) >= 0) {
            for (int i = 0; i < count; ++i) {
                if (groups[i] == st.st_gid) {
                    return (st.st_mode & S_IWGRP) != 0;
                }
            }
        }
    }
    return (st.st_mode & S_IWOTH) != 0;
}

bool FileFolderOwnerCanWrite(const String255& path, uint32_t& owner) {
    char name[FileNameCapacity];
    char folder[FileNameCapacity];
    ResolveFileName(path, name);
    FolderOf(name, folder);
    struct stat file;
    struct stat dir;
    if (stat(name, &file) != 0 || stat(folder, &dir) != 0) {
        return true;
    }
    owner = dir.st_uid;
    return UserMayWrite(dir.st_uid, file);
}

// The walk of a path as the kernel walks it, one part at a time, with each link's text put
// in place of the link, so a link inside a link's text or in a folder part is seen too.
// `at` never holds a link, so ".." is its last part taken off.
bool FileLinksOwnersMayWrite(const String255& path, LinkWalk& walk) {
    walk = LinkWalk{};
    constexpr int MostLinks = 40; // as the kernel's ELOOP
    char rest[2 * PATH_MAX];
    char at[PATH_MAX] = "";
    char text[FileNameCapacity];
    PathText(path, text);
    if (text[0] != '/' && getcwd(at, sizeof at) == nullptr) {
        return true; // the open that follows reports a folder that cannot be named
    }
    snprintf(rest, sizeof rest, "%s", text);
    int links = 0;
    const char* next = rest;
    while (*next != '\0') {
        while (*next == '/') {
            ++next;
        }
        const char* end = strchr(next, '/');
        const size_t len = end != nullptr ? static_cast<size_t>(end - next) : strlen(next);
        const TextView part(next, len);
        next += len;
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == "..") {
            char* slash = strrchr(at, '/');
            *(slash != nullptr ? slash : at) = '\0';
            continue;
        }
        char candidate[PATH_MAX];
        if (snprintf(candidate, sizeof candidate, "%s/%.*s", at, static_cast<int>(len),
                     part.data()) >= static_cast<int>(sizeof candidate)) {
            return true; // too long to open: the open reports it
        }
        struct stat st;
        if (lstat(candidate, &st) != 0) {
            // The last part may be found under another spelling, as the replace finds it.
            char other[FileNameCapacity];
            if (*next != '\0' || strlen(candidate) >= sizeof other) {
                return true;
            }
            snprintf(other, sizeof other, "%s", candidate);
            if (!OtherSpelling(other) || lstat(other, &st) != 0) {
                return true; // nothing there: a new file is made, never through a link
            }
            snprintf(candidate, sizeof candidate, "%s", other);
        }
        if (!S_ISLNK(st.st_mode)) {
            snprintf(at, sizeof at, "%s", candidate);
            continue;
        }
        struct stat leadsTo;
        if (++links > MostLinks || stat(candidate, &leadsTo) != 0) {
            return true; // a loop, or a link that leads nowhere: the replace refuses it
        }
        if (!UserMayWrite(st.st_uid, leadsTo)) {
            walk.Owner = st.st_uid;
            StrStore(walk.Link, TextView(candidate)); // cut to what the record holds
            return false;
        }
        char target[PATH_MAX];
        const ssize_t got = readlink(candidate, target, sizeof target - 1);
        if (got <= 0) {
            return true;
        }
        target[got] = '\0';
        char joined[2 * PATH_MAX];
        if (snprintf(joined, sizeof joined, "%s/%s", target, next) >=
            static_cast<int>(sizeof joined)) {
            return true;
        }
        snprintf(rest, sizeof rest, "%s", joined);
        next = rest;
        if (target[0] == '/') {
            at[0] = '\0';
        }
    }
    if (strlen(at) <= sizeof walk.Resolved.Text) {
        StrStore(walk.Resolved, TextView(at));
    }
    return true;
}

FileHandle FileOpenInPlace(const String255& path, const char* place) {
    char name[FileNameCapacity];
    PathText(path, name);
    const int fd = OpenRetrying(name, O_RDWR | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) {
        RunError(OpenError(errno == ELOOP ? EACCES : errno, name), place);
    }
    if (!FileIsRegular(fd)) {
        close(fd);
        RunError(ErrorAccessDenied, PlaceWith(place, "not a file"));
    }
    return fd;
}

void FileTruncate(FileHandle handle, uint32_t n, const char* place) {
    int r;
    do {
        r = ftruncate(handle, static_cast<off_t>(n));
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
        RunError(DosErrorFor(errno, FileOp::Write), place);
    }
}
