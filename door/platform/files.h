// DOS file services. Every failure ends the program with the run-time error report for
// `place` (for instance "load QUARVEX.TOP"); only FileTryOpenRead answers with a flag.
// Names are matched without regard to case when the exact name is absent.
#pragma once

#include <stdint.h>

#include "door/counted_string.h"

using FileHandle = int;

enum class FileMode : uint8_t { ReadOnly, ReadWrite };

// Makes a new, empty file or cuts an existing one to zero length; open for read and write.
FileHandle FileCreate(const String255& path, const char* place);
FileHandle FileOpen(const String255& path, FileMode mode, const char* place);
// Opens for reading without blocking; false (and no report) when nothing there opens: a
// missing name, no access, a folder. A pipe or a device opens here; FileOpen refuses it.
bool FileTryOpenRead(const String255& path, FileHandle& handle);
// The same, with whether it opened a regular file and its size then, from the look that the
// open takes anyway.
bool FileTryOpenRead(const String255& path, FileHandle& handle, bool& regular, uint32_t& size);
// What FileOpenFound found at a name.
enum class FileFound : uint8_t { Nothing, File, Folder, Special, BrokenLink, NoAccess };
// Opens a regular file for reading, its name matched as FileOpen matches it, and otherwise
// tells what is there without opening it (an open of a FIFO or a device can wait or act):
// nothing, a folder, a FIFO, device or socket, a link that leads nowhere or round in a loop,
// or a file this user may not reach. `handle` and `size` are set for File alone.
FileFound FileOpenFound(const String255& path, FileHandle& handle, uint32_t& size);
// True when the handle is a regular file (not a pipe, a device or a socket).
bool FileIsRegular(FileHandle handle);
// One read or write of up to n bytes; the answer is the count moved (short at the end).
uint32_t FileRead(FileHandle handle, void* buf, uint32_t n, const char* place);
uint32_t FileWrite(FileHandle handle, const void* buf, uint32_t n, const char* place);
void FileClose(FileHandle handle, const char* place);
// Removes exactly this name if it is there; never reports (it cleans up after a failure).
void FileRemove(const String255& path);
// True when something is there under exactly this name (a link too): the door's own names,
// which it never spells otherwise.
bool FileIsThere(const String255& path);
// True when a folder is under exactly this name (not through a link).
bool FileIsFolder(const String255& path);

// ---------------------------------------------------------------------------------------
// Replacing whole files that several nodes share. Every file here is opened without
// blocking and only a regular file is taken; anything else ends with error 5.

// Where the bytes that replace `path` go: the file under its own spelling, or the regular
// file that a link there leads to (its own folder then takes the new file). False when
// nothing is there (target is then `path` as spelled). A link that leads nowhere or to
// anything but a regular file ends with the report.
bool FileReplaceTarget(const String255& path, String255& target, const char* place);
// The same look without a report: false where FileReplaceTarget would end with one.
bool FileTryReplaceTarget(const String255& path, String255& target);
// False when something is at `fresh` that no save of `target` leaves there: anything but a
// regular file of one name, or, in a folder with the sticky bit, a file whose owner owns
// neither `target` nor the folder (and so could not have put it in place himself). True when
// nothing is there.
bool FileFreshFileSound(const String255& fresh, const String255& target);
// A name for the new file that is to replace `target`, beside it: the target's name with
// this process's number and a serial, so that no other writer can have it.
void FileFreshName(const String255& target, String255& fresh, const char* place);
// Creates `path` exclusively for reading and writing: never through a link and never over
// anything; what holds the name already (a leftover, a planted link or pipe) is removed
// first, once.
FileHandle FileCreateExclusive(const String255& path, const char* place);
// Gives the file the owner, group and permission bits of `model`, when `model` exists, and
// else the owner and group of the folder `model` would be in. An owner that this user may
// not give stays this user's.
void FileCopyOwnership(FileHandle handle, const String255& model, const char* place);
// Flushes the file's data to the disk.
void FileSync(FileHandle handle, const char* place);
// Starts writing the file's data to the disk without waiting for it; FileSync still waits.
// Never reports: it only lets the writes of several files overlap.
void FileStartSync(FileHandle handle);
// Puts `from` in place of `to` in one step (a rename; the folder is not flushed).
void FileInstall(const String255& from, const String255& to, const char* place);
// Flushes the folder that holds `path`, so the renames in it last.
void FileSyncFolder(const String255& path, const char* place);
// True when the folder that holds `path` can take a new file (and lose one).
bool FileFolderTakesNewFiles(const String255& path);
// False when a file is at `path` that the user who owns its folder may not write (a file
// left by root in a board user's folder); true otherwise, a missing file included. `owner`
// receives the folder owner's user number.
bool FileFolderOwnerCanWrite(const String255& path, uint32_t& owner);
// What a walk of a path's links found.
struct LinkWalk {
    String255 Resolved; // the path with every link followed, when all of it is there; else empty
    String255 Link;     // the first link refused, and its owner's user number
    uint32_t Owner;
};
// False when a link on the way to `path` (at its name, in a folder part of it, or in the text
// of another link) leads to a file or folder that the link's own owner may not write, as the
// kernel's protected links refuse to follow one planted in a folder that others can write.
// What is not there, or is not a link, passes.
bool FileLinksOwnersMayWrite(const String255& path, LinkWalk& walk);
// Opens an existing regular file for writing in place, never through a link (a save's
// target is one already): the save of a folder that takes no new file, and a recorded new
// file flushed before it is put in place.
FileHandle FileOpenInPlace(const String255& path, const char* place);
// Cuts the file behind handle to n bytes.
void FileTruncate(FileHandle handle, uint32_t n, const char* place);

// ---------------------------------------------------------------------------------------
// The lock that every node and the sysop's tool take around a change of the shared files.

// How long a lock may be waited for before the wait ends with ErrorLockNotFree.
constexpr uint32_t FileLockWaitSeconds = 30;
// The DOS error number of a lock that stayed taken for the whole wait: a lock violation.
constexpr uint8_t ErrorLockNotFree = 33;
// Called while the lock is waited for: once when the wait begins and about ten times a
// second after that, with the process that holds the lock (0 when the system cannot tell)
// and the milliseconds waited so far. It may end the program (a caller who hung up).
using FileWaitHook = void (*)(int32_t holder, uint32_t waitedMs);

// The two lock files and the places of their reports: `Path` (QUARVEX.LCK), which older
// doors lock as well, and `Keeper`, which holds the lock while the first is deleted.
struct LockFileNames {
    String255 Path;
    const char* Place; // also the place of a wait that outlasts its bound
    String255 Keeper;
    const char* KeeperPlace;
};

// An exclusive lock: a write lock on each lock file in turn (each made, exclusively and
// without access for others, when missing), until FileUnlock or the end of the process. A
// write lock needs the file opened for writing, so only a user who may write a lock file can
// hold the lock; a read lock found on one is a reader's, and that file is made anew. A lock
// file deleted or replaced while the lock was waited for is taken again under its new name,
// and either one holds the lock while the other is gone. The wait is bounded by
// FileLockWaitSeconds and ends the program at once on a hang-up, terminate or break signal.
// Taking it twice in one process is a fault of the program and ends it.
FileHandle FileLock(const LockFileNames& names, FileWaitHook hook);
// Ends with the report when FileLock could not open a lock file: one that does not open for
// reading and writing, or a missing first one in a folder that takes no new file (the
// keeper is then done without).
void FileLockProbe(const LockFileNames& names);
// False when the lock file's name holds what FileLock refuses: a link, a pipe, a device or a
// folder. A missing lock file is usable (it is made).
bool FileLockUsable(const String255& path);
void FileUnlock(FileHandle handle);
