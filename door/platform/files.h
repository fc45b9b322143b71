// DOS file services. Every failure ends the program with the run-time error report for
// `place` (for instance "load QUARVEX.TOP"); only FileTryOpenRead answers with a flag.
// Names are matched without regard to case when the exact name is absent.
#pragma once

#include <cstdint>

#include "door/counted_string.h"

using FileHandle = int;

enum class FileMode : std::uint8_t { ReadOnly, ReadWrite };

// Makes a new, empty file or cuts an existing one to zero length; open for read and write.
FileHandle FileCreate(const String255& path, const char* place);
FileHandle FileOpen(const String255& path, FileMode mode, const char* place);
// Opens for reading; false (and no report) when that is not possible.
bool FileTryOpenRead(const String255& path, FileHandle& handle);
// One read or write of up to n bytes; the answer is the count moved (short at the end).
std::uint32_t FileRead(FileHandle handle, void* buf, std::uint32_t n, const char* place);
std::uint32_t FileWrite(FileHandle handle, const void* buf, std::uint32_t n, const char* place);
void FileClose(FileHandle handle, const char* place);

// Crash-safe replacement of a whole file, for data several nodes share.
// Flushes the file's data to the disk.
void FileSync(FileHandle handle, const char* place);
// Puts `from` in place of `to` in one step, then flushes the folder that holds them.
void FileReplace(const String255& from, const String255& to, const char* place);
// Gives the file the permission bits of `model`, when `model` exists.
void FileCopyMode(FileHandle handle, const String255& model, const char* place);
// Removes a file if it is there; never reports (it cleans up after a failure).
void FileRemove(const String255& path);

// An exclusive lock held on a lock file (created when missing) until FileUnlock or the
// end of the process; waits while another process holds it.
FileHandle FileLock(const String255& path, const char* place);
void FileUnlock(FileHandle handle);
