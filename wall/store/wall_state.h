// The wall's own globals, which the visit, the data files, the editor and the sysop's tool
// share, and the presence test they use. All of it is zero when the program starts.
#pragma once

#include "door/counted_string.h"

// The folder of the program's own file, separator kept: where the data files live.
extern String255 HomeDir;
// RA with one trailing separator: the folder of DOOR.SYS.
extern String255 RaDir;
// Set by the editor when the caller ends a liner; it decides whether the visit saves.
extern bool LinerWritten;

// True when the path names a file that is there: not a folder, not a volume label.
bool FileExists(const String255& path);
