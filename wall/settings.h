// plinthar.ini, the sysop's settings in the door's folder, read once at the start of a visit
// with libinih. Every setting the door knows is a row of one table (section, key, where
// the value goes, its default and its limits); a new section is a few more rows and a
// record for its values. Without the file every setting keeps its default.
#pragma once

#include <stdint.h>

#include "door/counted_string.h"
#include "door/platform/files.h"

// [log]: the line per visit and the warnings.
struct LogSettingsRecord {
    String255 File;   // a name in the door's folder or a full path; empty: no log
    uint32_t LimitKb; // the size at which the log turns over to one old copy
};

// [door]: what a visit may do.
struct DoorSettingsRecord {
    uint32_t IdleLimit;     // seconds without a key before the visit ends; 0: no limit
    String255 Door32Name;   // DOOR32.SYS: "real" (line 6) or "alias" (line 7) on the wall
    String255 Door32Socket; // DOOR32.SYS type 2: "auto", "telnet" or "plain"
    String255 Charset;      // the caller's character set: cp437, utf8 or auto
    String255 Keys;         // how the caller's keys are read; empty: as Charset turns out
};

// [network]: one wall with other boards through an FTN echo area. Empty area: no network.
struct NetworkSettingsRecord {
    String255 Area;    // the echo area's folder of *.msg, a full path
    String255 Address; // this board's FTN address, zone:net/node[.point]
    String255 Board;   // the board's name as other boards' callers see it
    String255 Tag;     // the echo tag, as the tosser names the area
    String255 Origin;  // the origin line's text
    String255 Format;  // "msg" (a folder of *.msg) or "jam" (a JAM base), in any case
};

struct SettingsRecord {
    LogSettingsRecord Log;
    DoorSettingsRecord Door;
    NetworkSettingsRecord Network;
};

extern SettingsRecord Settings;

// A value's own test beyond its kind: nullptr when the value is good, else why not.
using SettingCheck = const char* (*)(TextView value);

// One known setting. Exactly one of Text and Number says where the value goes.
struct SettingRow {
    const char* Section;
    const char* Key;
    String255* Text = nullptr;
    uint32_t* Number = nullptr;
    const char* Default = ""; // as it would be written in the file
    uint32_t Min = 0;         // a number's range, a text's longest length (Max)
    uint32_t Max = 255;
    bool Required = false; // must be given whenever its section is there
    SettingCheck Check = nullptr;
    const char* Help = ""; // one line for the sysop's tool
};

// The rows, for the sysop's tool to list.
struct SettingRows {
    const SettingRow* First;
    size_t Count;
};
SettingRows KnownSettings();

constexpr const char* SettingsFileName = "plinthar.ini";
constexpr const char* DefaultLogFile = "QUARVEX.LOG";
// A bad settings file is a set-up error: the door ends before it touches the caller's line.
constexpr uint8_t SettingsExitCode = 255;

// Why a settings text was refused: one line that names the line and the setting.
struct SettingsError {
    String255 Message;
    LogSettingsRecord Log; // the [log] values the text gave that passed their rules
};

// Every setting back to its default.
void SettingsDefaults();
// Sets every setting from the text of a settings file (defaults for what it leaves out).
// False, with the reason in `error`, for an unknown section or key, a bad value, a setting
// given twice, a missing required one, or a line that is no setting at all.
bool ParseSettings(TextView text, SettingsError& error);
// Reads plinthar.ini from `folder` (which ends in the separator); a missing file means the
// defaults. A refused file ends the program through RefuseSettings.
void LoadSettings(const String255& folder);

// Where a refusal goes besides standard output, with the [log] values that hold for it (the
// settings' own, or what a refused text gave): the door sends it to its log, for a board
// may show standard output to the caller alone. Without a sink, standard output alone.
using SettingsRefusalSink = void (*)(TextView message, const LogSettingsRecord& log);
void SetSettingsRefusalSink(SettingsRefusalSink sink);
// Ends the program with the settings' one line ("[■] " and `message`) and SettingsExitCode.
[[noreturn]] void RefuseSettings(TextView message);
// Why a file that FileOpenFound found so cannot be read as a file of settings or words
// ("a folder, not a file"); nullptr for a file, and for nothing there, which each reader
// takes its own way.
const char* FileFoundRefusal(FileFound found);
