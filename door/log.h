// The visit log: one line per visit and the warnings of the door's parts, each line stamped
// with the date, the time and the node. Writing the log never stops a visit: a line that
// cannot be written is left out. No system calls here; the file is the platform's.
#pragma once

#include <stdint.h>

#include "door/counted_string.h"

struct DoorLogRecord {
    bool On;
    String255 Path;    // the log
    String255 OldPath; // its one old copy
    uint32_t Limit;    // bytes
};

extern DoorLogRecord DoorLog;

// Logs to `path` from now on, turning it over to `path` and ".1" at `limit` bytes; an empty
// path logs nothing.
void LogSetFile(const String255& path, uint32_t limit);

// A line for the log under construction: appends keep what fits, the rest is dropped.
struct LogLineRecord {
    char Text[480];
    uint16_t Len;
};
void LogPut(LogLineRecord& line, TextView text);
void LogPutNumber(LogLineRecord& line, int32_t n);
// `text` between double quotes, every byte outside printable ASCII (and '"', '\') as \xHH,
// so that no name or message can break the line or pass for another field. The quote is
// always closed: a text that does not fit is cut after a whole byte, its quote closed and
// "..." put after it, leaving room for LogWrite's date, time and node, the line end, and
// `reserve` characters of the fields that follow it.
void LogPutQuoted(LogLineRecord& line, TextView text, size_t reserve = 0);

// Writes "date time node=N " (UTC) and the line's fields as one whole line.
void LogWrite(const LogLineRecord& fields);
// One warning line: warning="text". For any part of the door that has something to say
// that a caller must not see.
void LogWarning(TextView text);
