// A JAM message base as files: the header file (.jhr), the index (.jdx) and the text (.jdt),
// named by the base's path without an extension, read and written at offsets. The last-read
// file (.jlr) belongs to the readers: made empty with a new base, never opened otherwise.
// Writers lock the first byte of the header file, as every JAM tool does; what the records
// mean is the wall's business.
#pragma once

#include <stdint.h>

#include "door/counted_string.h"
#include "door/platform/files.h"

struct JamFiles {
    FileHandle Header = -1;
    FileHandle Index = -1;
    FileHandle Text = -1;
    bool Locked = false;
};

enum class JamOpenResult : uint8_t { Ok, Missing, NotRegular, NoAccess };
// Opens the three files for reading and writing, never through a link or into a FIFO or a
// device. Missing when the header file is not there (no base yet).
JamOpenResult JamOpen(const String255& base, JamFiles& files);
// Makes a base that is not there yet: the header file created exclusively and locked before
// `header` goes into it, the other three made when missing (an empty file) and never cut.
// False, with nothing written, when another program made the header file first.
bool JamCreate(const String255& base, const void* header, uint32_t size, JamFiles& files,
               const char* place);
// The write lock on the header file's first byte, tried again every 100 ms for `waitMs`;
// false when another program held it all that time. Closing any of this process's handles
// of the header file would drop it, so the header file is opened once, here.
bool JamLock(JamFiles& files, uint32_t waitMs);
void JamUnlock(JamFiles& files);
void JamClose(JamFiles& files);

// Up to n bytes at `at`; the count read (short at the end of the file).
uint32_t JamReadAt(FileHandle handle, uint64_t at, void* buf, uint32_t n, const char* place);
// n bytes at `at`, all of them, or the run-time error report (101 for a full disk).
void JamWriteAt(FileHandle handle, uint64_t at, const void* buf, uint32_t n, const char* place);
uint64_t JamFileSize(FileHandle handle, const char* place);

// True when the folder that holds the base can be read and added to, and the base's files
// that are there are regular files this process may read and write.
bool JamUsable(const String255& base);

// Seconds east of UTC of the local time at `utcSeconds` since 1970: JAM dates its messages
// in local time.
int32_t LocalUtcOffset(uint32_t utcSeconds);
