// The visit's load and save of the data files: the store's, handed what the visit does
// inside the lock (the log's warning for a save finished from its record, this caller's
// credit on a tally another node saved, the network's import and staged message).
#pragma once

#include <stdint.h>

#include "door/platform/files.h"

void LoadDataFiles();
void SaveDataFiles();
// The same save, with `whileWaiting` called as it waits for another node's lock, with the
// milliseconds waited: about ten times a second, from the wait's start to its end.
void SaveDataFilesWaiting(void (*whileWaiting)(uint32_t waitedMs));
// The store's lock, a save found cut short and finished or undone as it is taken written to
// the log (and then the result is true).
bool LockDataFiles(const char* place, FileWaitHook hook);
