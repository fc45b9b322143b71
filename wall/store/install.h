// Both-or-neither installation of the files of one save: every new file is written and made
// durable beside the file it replaces, the installation is recorded, and only then do the
// renames begin; a save cut short anywhere leaves all the old files or all the new ones,
// once the next holder of the lock has finished (or undone) what the record names.
#pragma once

#include <stdint.h>

#include "door/counted_string.h"

// The most files one save installs together.
constexpr int MaxInstallFiles = 4;

// One file of a save: the bytes of its whole new contents and where they go.
struct InstallFile {
    String255 Path; // as the door names it; a link there is followed to the file it leads to
    const void* Bytes;
    uint32_t Size;
    const char* Place; // of the report when an operation on this file fails
};

enum class InstallMode : uint8_t {
    Replace, // new files and renames: the folders take new files
    InPlace, // the files rewritten where they are: a folder that takes no new file
};

// Installs files[0..count) as one, under the lock. Failures end with the report at the
// file's place (the record's at the first file's); an ending before the first rename leaves
// no new file and no record behind.
void InstallFiles(const InstallFile* files, int count, InstallMode mode);
// Finishes or undoes an installation that a save cut short left recorded, under the lock;
// `files` are the files a save may install, as the door names them. A record that names
// anything else goes, and nothing it names is touched. True when there was a record; a
// folder at the record's name ends with error 5 at `place`.
bool FinishRecordedInstall(const String255* files, int count, const char* place);
// The end handler's part: the new files and the record of an installation that has not
// begun its renames are removed.
void AbandonInstall();
// The record's name in HomeDir.
constexpr const char* InstallRecordName = "QUARVEX.JNL";
