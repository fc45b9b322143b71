// QUARVEX.NET and QUARVEX.SEE as data files of the store: the rows the one who saves hands
// it beside the wall and the tally, and the records as the disk has them at a save.
#pragma once

#include "wall/net/net_seen.h"
#include "wall/net/net_wall.h"
#include "wall/store/data_files.h"

// The origins, then what the import has seen; both in use while the network is on.
extern const DataFileRow NetDataFiles[2];
static_assert(CountOf(NetDataFiles) <= MostPlanFiles);

// Read under the save's lock before its BeforeWrite: each as the disk has it, or as this visit
// loaded it where the disk has no whole record.
extern OriginRecord OriginsOnDisk;
extern SeenRecord SeenOnDisk;
