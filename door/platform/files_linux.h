// What the Linux file services lend to the rest of the Linux layer: the one table that turns
// system errors into DOS error numbers, the case-blind lookup of a path's last part, and the
// small helpers the files of the file services share. Only door/platform/ includes this.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "door/counted_string.h"

// The operation that failed chooses the number an error without one of its own gets.
enum class FileOp : uint8_t { Open, Read, Write, Close };

// The DOS error number of errno `err` in operation `op`.
uint8_t DosErrorFor(int err, FileOp op);

constexpr size_t FileNameCapacity = 256;
// The name to use for `path`, zero-terminated: the path itself when it names something, else
// its last part in upper case when that names something (the first in byte order of all the
// spellings), else the first entry of its folder (in byte order) whose name equals the last
// part without regard to case, else the path as given. A folder's short names are read once in a
// run: a name this process makes or removes there is known, and a listed name that another process
// renamed or removed meanwhile shows when it is looked at, and the folder is read again. A name of
// a spelling of its own that another program makes where the folder had none is not seen (the
// door's own names are upper case, found before the folder is looked at).
void ResolveFileName(const String255& path, char (&name)[FileNameCapacity]);
// The same search for a `name` already found missing as it is spelt, so that a caller whose
// own call on the name is the test does not ask twice. True when another spelling was found
// (then in `name`); `name` is as it came otherwise. With `found`, what the look that found
// the name saw is put there; its st_nlink is 0 when the name came from a reading of the
// folder made for this call and nothing was looked at.
bool OtherSpelling(char (&name)[FileNameCapacity], struct stat* found = nullptr);

// The path as the system takes it: zero-terminated, cut at a zero byte inside it.
void PathText(const String255& path, char (&text)[FileNameCapacity]);
// The folder part of name, "." when it has none.
void FolderOf(const char* name, char (&folder)[FileNameCapacity]);
// The DOS error number of a failed open of name (3 when its folder is missing).
uint8_t OpenError(int err, const char* name);
// A file, folder or device opened by its path with close-on-exec, never taking a
// controlling terminal, retried on EINTR.
int OpenRetrying(const char* name, int flags);
// The monotonic time in nanoseconds, for the bounded waits of the lock and the log. The file
// services keep this clock of their own because the scripted stand-in, which replaces the
// layer's clock with a virtual one, uses them as they are: a wait for another process's
// lock must pass in real time.
int64_t FilesNowNs();

// What the folder's names read once say is at `name` as it is spelt: Absent when no name of
// the folder is spelt so, File when one is and the folder gave it as a regular file (not a
// link), Unknown otherwise (the folder not read, or holding more short names than are kept; a
// long name; a name of another kind or made since). With readIfNot, a folder not read yet is
// read now. For the looks of the start, which follow the reading within moments: what another
// program changes there meanwhile is not seen, and a look that must see it asks the system.
enum class Listed : uint8_t { Unknown, Absent, File };
Listed ListedAs(const char* name, bool readIfNot);

// What the layer's other files tell the name lookup: a name they made (created, renamed to)
// or removed, so the folder's names read once stay true.
void NoteNameMade(const char* name);
void NoteNameGone(const char* name);
// Gives a file this process has just made under name the owner and group of its folder, as
// far as this user may: what root makes in a board user's folder stays the board's. A change
// that fails ends with the report at `place`; with no place (the log, which must never end a
// visit) the file then stays as it was made.
void FileGiveFolderOwner(int handle, const char* name, const char* place);
