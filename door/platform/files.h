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
