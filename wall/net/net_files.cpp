// The network's two data files described for the store. The store reads, writes and merges
// nothing of them but bytes; what they mean stays here. No system calls here.
#include "wall/net/net_files.h"

#include "wall/net/net_config.h"
#include "wall/store/file_names.h"

// The records as this visit loaded them and as the disk has them at the save, on pages of
// their own: a visit without the network never touches them.
alignas(4096) static OriginRecord LoadedOrigins;
alignas(4096) OriginRecord OriginsOnDisk;
alignas(4096) static SeenRecord LoadedSeen;
alignas(4096) SeenRecord SeenOnDisk;

// What the import has seen is the network's to make again from the echo area when it is not
// whole: its load then gives the defaults, and a short file reads as none.
static void StartSeen() { NetSeen = SeenRecord{}; }

// clang-format off
const DataFileRow NetDataFiles[2] = {
    {OriginsFileName, &NetOrigins, &LoadedOrigins, &OriginsOnDisk, sizeof NetOrigins,
     "load QUARVEX.NET", "save QUARVEX.NET", StartOrigins, false, NetworkOn},
    {SeenFileName,    &NetSeen,    &LoadedSeen,    &SeenOnDisk,    sizeof NetSeen,
     "load QUARVEX.SEE", "save QUARVEX.SEE", StartSeen,    true,  NetworkOn},
};
// clang-format on
