// Moderation, the sysop's two tools against spam and abuse: words a liner may not hold,
// and how many liners one caller may save in a window of hours. Both are off unless
// [moderation] in plinthar.ini names them, and then a visit is byte for byte as without.
#pragma once

#include <stdint.h>

#include "door/counted_string.h"
#include "wall/store/records.h"

// [moderation]
struct ModerationSettingsRecord {
    String255 Words;     // a file of words and phrases, one a line: a name in the door's
                         // folder or a full path; empty: no words
    String255 PerCaller; // "N/HOURS": at most N liners saved by one caller in HOURS; empty: none
};
extern ModerationSettingsRecord ModerationSettings;

// The per_caller value's rule, for the settings table: nullptr when it is empty or good.
const char* PerCallerCheck(TextView value);

// Reads the words file the settings name, and hands the import the check of remote liners
// when it holds any. One that cannot be read, or is too large, ends the door at its start as
// a refused setting does.
void LoadModeration(const String255& home);

// True when the liner's text holds one of the words: matched without regard to case,
// colours left aside, blank cells as spaces.
bool LinerHoldsWord(const LinerRecord& liner);

// The record of the saves that the per-caller limit counts: QUARVEX.MOD in the door's
// folder, each mark a tally entry's shape (the caller's name, and as its count the second
// of the save, UTC), oldest first. Damaged (not one whole record, a name too long) or
// missing, it is taken as empty.
constexpr int SaveMarksKept = 256;
struct __attribute__((packed)) SaveMarksRecord {
    TopEntry Marks[SaveMarksKept];
};
static_assert(sizeof(SaveMarksRecord) == 7424);
constexpr const char* SaveMarksName = "QUARVEX.MOD";

// True when a limit is set and `name` has saved its N liners in the last HOURS (the record
// read as it is, without the lock).
bool CallerAtLimit(const String255& name);
// Under the data files' lock: counts this save in the record and answers true, or false
// when the caller reached the limit meanwhile (on another node). True at once, the record
// untouched, when no limit is set.
bool CountCallerSave(const String255& name);

// The lines on the message row under the bar.
void TellLinerRefused();
void TellCallerAtLimit();
