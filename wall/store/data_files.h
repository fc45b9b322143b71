// Loading and saving QUARVEX.TOP and QUARVEX.LIN in HomeDir, each read and written whole.
#pragma once

#include "door/platform/files.h"

// The longest name the door makes in HomeDir: a new file beside a data file, with the
// largest process number and a serial ("QUARVEX.TOP.4194304-99999.NEW").
constexpr std::size_t LongestOwnName = 29;

void LoadDataFiles();
void SaveDataFiles();
// The same save, with `whileWaiting` called as it waits for another node's lock, with the
// milliseconds waited: about ten times a second, from the wait's start to its end.
void SaveDataFilesWaiting(void (*whileWaiting)(std::uint32_t waitedMs));

// For the sysop's tool: the lock that creating and saving hold (a save found cut short is
// finished or undone as it is taken, and then the result is true; `hook` is called while the
// lock is waited for), a plain read of both files as they are (no creation), and the
// both-or-neither write of both. Failures end the program with the run-time error report at
// `place`.
bool LockDataFiles(const char* place, FileWaitHook hook);
void UnlockDataFiles();
void ReadDataFiles(const char* place);
// `withOrigins` writes QUARVEX.NET with the two, whatever the settings say now, for a change
// that must keep each liner's origin.
void WriteDataFiles(const char* place, bool withOrigins = false);
