// The visit from start to end, and the wall's own globals.
#pragma once

#include "door/counted_string.h"

extern String255 HomeDir;
extern String255 RaDir;
extern bool LinerWritten;

bool FileExists(const String255& path);
[[noreturn]] void RunDoor();
