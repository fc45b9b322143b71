// The visit's one line in the log: who came, on which line, how the visit ended and what
// became of the liner. Written by an end handler, so every ending after the set-up has it.
#pragma once

struct VisitLogRecord {
    bool Completed;  // RunDoor reached its normal end
    bool LinerSaved; // the save of the written liner is done
};

extern VisitLogRecord VisitLog;

// Points the log at the file the settings name (in the door's folder unless the name is a
// full path) and hooks the visit's line into the end of the program.
void StartVisitLog();
