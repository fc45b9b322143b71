// The names of the wall's own files in the door folder, for the door and the sysop's tool.
// (The install record's and the moderation marks' names stand with their records.)
#pragma once

constexpr const char* WallFileName = "QUARVEX.LIN";       // LinerWall
constexpr const char* TallyFileName = "QUARVEX.TOP";      // TopTable
constexpr const char* OriginsFileName = "QUARVEX.NET";    // NetOrigins, the liners' boards
constexpr const char* SeenFileName = "QUARVEX.SEE";       // NetSeen, what the import has seen
constexpr const char* LockFileName = "QUARVEX.LCK";       // the lock
constexpr const char* LockKeeperFileName = "QUARVEX.LK2"; // the lock's second file
constexpr const char* ScreenFileName = "QUARVEX.ANS";     // the background screen
