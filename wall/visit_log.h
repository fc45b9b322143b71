// The visit's one line in the log: who came, on which line, how the visit ended and what
// became of the liner. Written by an end handler, so every ending after the set-up has it.
#pragma once

#include "door/counted_string.h"

struct VisitLogRecord {
    bool Completed;  // RunDoor reached its normal end
    bool LinerSaved; // the save of the written liner is done
    bool NeedsAnsi;  // the caller's terminal is plain ASCII, told so and let go
};

extern VisitLogRecord VisitLog;

struct ImportReport;

// A warning line for an import that passed over messages that point to a fault somewhere
// (malformed, too large, unreadable, of a later format, dated ahead); duplicates, this
// board's own liners come back, old liners and the backlog are the network working.
void LogImportWarnings(const ImportReport& report);
// A warning line for a save that a visit or the tool left cut short and the lock's next
// holder finished or undid.
void LogSaveRecovered();

// From now on a refusal of the settings goes to the log as well: the one they name, when
// that is sound, else the default one.
void SendSettingsRefusalsToLog();
// Refuses a [log] file that is a folder, one of the door's own files or the program (at
// `program`), or too long for the door's folder. Then points the log at the file the settings name
// (in the door's folder unless the name is a full path) and hooks the visit's line into the end of
// the program.
void StartVisitLog(const String255& program);
