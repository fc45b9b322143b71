// The network wall in the visit: the settings it runs on, the import before the first
// screen, and the import and the outbound message inside the save's lock. With the
// network off (no settings) none of this runs and no file of it is touched.
#pragma once

#include "door/counted_string.h"
#include "wall/net/net_config.h"
#include "wall/net/net_message.h"
#include "wall/net/net_seen.h"
#include "wall/net/net_wall.h"

// Net from the [network] settings; a folder the door cannot use stops the door at start
// with one line naming the setting, before the caller's line is touched.
void NetConfigure();

// Before the first screen: takes in waiting liners under the data files' lock and writes
// the files when that changed anything. True when there were new messages.
bool NetImportAtStart(const char* place);

// Inside the save's lock, after the merge with other nodes' saves and before the files are
// written: the origins of the wall as it now stands (the disk's first, then what this visit
// knew), this visit's liner (liner 13) stamped and staged as a message for the tosser,
// waiting liners taken in from the seen record as the disk has it, and own liners written
// over sent again.
void NetBeforeWrite();
// After the files are in place: the staged message takes its number in the area.
void NetAfterWrite();
