// The visit log's file on disk and the wall clock it stamps lines with. Nothing here ever
// ends the program or waits for long: a log that cannot be written is left out.
#pragma once

#include <stdint.h>

#include "door/counted_string.h"

// Appends `line` (one whole line, its LF included) to the log at `path` in one write,
// so that lines of nodes writing at once never mix. When the line would take the log past
// `limit` bytes, the log first becomes `oldPath` (replacing it) and a new one begins; when
// that cannot be done (the lock not had in time, a folder that takes no new names), the
// line is left out, and the log never passes its limit.
// False when the line could not be written; the log is then as it was.
bool LogAppend(const String255& path, const String255& oldPath, TextView line, uint32_t limit);

// Where lines for the log at `path` would land, the log found as LogAppend finds it (its
// spelling in its folder aside, a link at its name never followed) and the files `first`,
// then `folder` with each of the `count` names behind it, as the door's opens find them (a
// link at their names followed): the index of the first of them (0 for `first`, k for the
// k-th name) that is the log's very file, or has its name in its folder but for the case
// (whichever of the two is made first is what the other's lookup then finds); LogIsAFolder
// when a folder is at the log's name; LogLandsElsewhere otherwise. The names are put together
// one at a time, so that the look holds one path at a time and not the list.
constexpr int LogIsAFolder = -2;
constexpr int LogLandsElsewhere = -1;
int LogLandsIn(const String255& path, const String255& first, const String255& folder,
               const char* const* names, int count);

// What the platform has to tell the sysop where standard error would show it to the caller
// (see StderrReachesTheCaller), and why a caller's line could not be opened, go here: the
// kit's log. Without a sink they go nowhere.
using LocalMessageSink = void (*)(TextView text);
void SetLocalMessageSink(LocalMessageSink sink);
