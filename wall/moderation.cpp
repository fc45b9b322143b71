// Moderation: the words file read once a visit into fixed buffers, folded to one case in
// code page 437, and matched against a finished liner; the per-caller record QUARVEX.MOD
// read as it is for the menu's question and counted under the data files' lock at the save.
// Nothing here runs, opens or sends anything while [moderation] is empty.
#include "wall/moderation.h"

#include <string.h>

#include "door/base/text_rules.h"
#include "door/drop_file.h"
#include "door/log.h"
#include "door/output.h"
#include "door/platform/console.h"
#include "door/platform/end_handling.h"
#include "door/platform/files.h"
#include "door/platform/msg_area.h"
#include "wall/layout.h"
#include "wall/net/net_import.h"
#include "wall/settings.h"
#include "wall/store/data_files.h"
#include "wall/store/wall_state.h"
#include "wall/visit_save.h"

ModerationSettingsRecord ModerationSettings;

// --- per_caller = N/HOURS ---------------------------------------------------------------

constexpr uint32_t MostLinersPerWindow = 99;
constexpr uint32_t LongestWindowHours = 720; // thirty days

struct PerCallerLimit {
    uint32_t Liners; // 0: no limit
    uint32_t Hours;
};

// Whole decimal digits, at most four of them; false for anything else.
static bool SmallNumber(TextView text, uint32_t& n) {
    n = 0;
    return text.size() <= 4 && ParseDecimal(text.data(), text.size(), 9999, n);
}

static bool ParsePerCaller(TextView value, PerCallerLimit& limit) {
    limit = PerCallerLimit{};
    const size_t slash = value.find('/');
    if (slash == TextView::npos) {
        return false;
    }
    uint32_t liners = 0;
    uint32_t hours = 0;
    if (!SmallNumber(SubView(value, 0, slash), liners) ||
        !SmallNumber(SubView(value, slash + 1, value.size() - slash - 1), hours) || liners < 1 ||
        liners > MostLinersPerWindow || hours < 1 || hours > LongestWindowHours) {
        return false;
    }
    limit = {liners, hours};
    return true;
}

const char* PerCallerCheck(TextView value) {
    PerCallerLimit limit{};
    return value.empty() || ParsePerCaller(value, limit)
               ? nullptr
               : "not N/HOURS with N from 1 to 99 and HOURS from 1 to 720, like 3/24";
}

static PerCallerLimit CurrentLimit() {
    PerCallerLimit limit{};
    ParsePerCaller(StrView(ModerationSettings.PerCaller), limit);
    return limit;
}

// --- words = FILE -----------------------------------------------------------------------

constexpr size_t WordsFileCapacity = 16384;
constexpr size_t MostWords = 1024;

struct WordsRecord {
    char File[WordsFileCapacity];      // the file as read
    uint8_t Folded[WordsFileCapacity]; // each word, folded, one after another
    struct {
        uint16_t Start;
        uint8_t Length;
    } Word[MostWords];
};
static WordsRecord Words;
// Apart from the buffers, so that a visit without words writes to none of their pages.
static size_t WordCount;

// Code page 437's capitals and their small letters, the ASCII ones aside.
constexpr struct {
    uint8_t Capital;
    uint8_t Small;
} CasePairs[] = {
    {0x80, 0x87}, // C cedilla
    {0x9A, 0x81}, // U diaeresis
    {0x90, 0x82}, // E acute
    {0x8E, 0x84}, // A diaeresis
    {0x8F, 0x86}, // A ring
    {0x92, 0x91}, // AE
    {0x99, 0x94}, // O diaeresis
    {0xA5, 0xA4}, // N tilde
};

static uint8_t Folded(uint8_t b) {
    if (b >= 'A' && b <= 'Z') {
        return static_cast<uint8_t>(b - 'A' + 'a');
    }
    for (const auto& p : CasePairs) {
        if (b == p.Capital) {
            return p.Small;
        }
    }
    return b;
}

[[noreturn]] static void RefuseWords(TextView why) {
    String255 message{};
    StrAppend(message, "[moderation] words = ");
    StrAppend(message, StrView(ModerationSettings.Words));
    StrAppend(message, ": ");
    StrAppend(message, why);
    RefuseSettings(StrView(message));
}

static bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// One line of the file, spaces around it taken off, as code page 437 (a line in UTF-8 is
// converted as a name from a drop file is), folded, into the table.
static void AddWord(TextView line, size_t& used) {
    while (!line.empty() && Blank(line.front())) {
        line.remove_prefix(1);
    }
    while (!line.empty() && Blank(line.back())) {
        line.remove_suffix(1);
    }
    if (line.empty()) {
        return;
    }
    if (line.size() > 255) {
        RefuseWords("a line longer than 255 bytes");
    }
    if (WordCount == MostWords) {
        RefuseWords("more than 1024 words and phrases");
    }
    String255 word{};
    StrStore(word, line);
    NameFromUtf8(word);
    const TextView text = StrView(word);
    auto& entry = Words.Word[WordCount++];
    entry.Start = static_cast<uint16_t>(used);
    entry.Length = static_cast<uint8_t>(text.size());
    for (const char c : text) {
        Words.Folded[used++] = Folded(static_cast<uint8_t>(c));
    }
}

void LoadModeration(const String255& home) {
    WordCount = 0;
    RemoteLinerRefused = nullptr;
    const TextView name = StrView(ModerationSettings.Words);
    if (name.empty()) {
        return;
    }
    String255 path{};
    if (name[0] != '/') {
        path = home;
    }
    StrAppend(path, name);
    FileHandle handle = -1;
    uint32_t size = 0;
    const FileFound found = FileOpenFound(path, handle, size);
    if (found == FileFound::Nothing) {
        RefuseWords("not found"); // a words file named is meant to be there
    }
    if (const char* why = FileFoundRefusal(found)) {
        RefuseWords(why);
    }
    constexpr const char* place = "read moderation words";
    const uint32_t got = FileRead(handle, Words.File, sizeof Words.File, place);
    FileClose(handle, place);
    if (got == sizeof Words.File) {
        RefuseWords("larger than 16383 bytes");
    }
    size_t used = 0;
    TextView rest(Words.File, got);
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        if (end == TextView::npos) {
            AddWord(rest, used);
            break;
        }
        AddWord(SubView(rest, 0, end), used);
        rest = SubView(rest, end + 1, rest.size() - end - 1);
    }
    if (WordCount != 0) {
        RemoteLinerRefused = LinerHoldsWord; // the import passes such liners over too
    }
}

bool LinerHoldsWord(const LinerRecord& liner) {
    if (WordCount == 0) {
        return false;
    }
    uint8_t text[CellsPerLiner];
    for (int j = 0; j < CellsPerLiner; ++j) {
        const LinerCell& cell = liner.Cells[j];
        const bool blank = cell.Ch == BlankCell.Ch && cell.Color == BlankCell.Color;
        text[j] = blank ? ' ' : Folded(cell.Ch);
    }
    for (size_t w = 0; w < WordCount; ++w) {
        const auto& entry = Words.Word[w];
        const uint8_t* word = Words.Folded + entry.Start;
        for (int at = 0; at + entry.Length <= CellsPerLiner; ++at) {
            if (memcmp(text + at, word, entry.Length) == 0) {
                return true;
            }
        }
    }
    return false;
}

// --- QUARVEX.MOD ------------------------------------------------------------------------

static SaveMarksRecord Marks;

static String255 MarksPath() {
    String255 path = HomeDir;
    StrAppend(path, SaveMarksName);
    return path;
}

// The record as it is on disk; missing, not one whole record or holding a name too long,
// it is empty.
static void ReadMarks(const char* place) {
    memset(&Marks, 0, sizeof Marks);
    FileHandle handle = -1;
    bool regular = false;
    uint32_t size = 0;
    if (!FileTryOpenRead(MarksPath(), handle, regular, size)) {
        return;
    }
    const bool whole = regular && size == sizeof Marks &&
                       FileRead(handle, &Marks, sizeof Marks, place) == sizeof Marks;
    FileClose(handle, place);
    bool sound = whole;
    for (const TopEntry& mark : Marks.Marks) {
        sound = sound && mark.Name.Len <= sizeof mark.Name.Text;
    }
    if (!sound) {
        memset(&Marks, 0, sizeof Marks);
    }
}

static uint32_t NowSeconds() {
    CalendarTime t{};
    uint32_t seconds = 0;
    CalendarNow(t, seconds);
    return seconds;
}

// The caller's saves in the window that ends now.
static uint32_t SavesInWindow(const String255& name, const PerCallerLimit& limit) {
    Name24 own{}; // as a mark keeps it, cut to 24 characters
    StrStore(own, StrView(name));
    const uint32_t now = NowSeconds();
    const uint32_t window = limit.Hours * 3600;
    uint32_t count = 0;
    for (const TopEntry& mark : Marks.Marks) {
        const auto when = static_cast<uint32_t>(CountOf(mark));
        if (mark.Name.Len != 0 && StrView(mark.Name) == StrView(own) && when <= now &&
            now - when < window) {
            ++count;
        }
    }
    return count;
}

bool CallerAtLimit(const String255& name) {
    const PerCallerLimit limit = CurrentLimit();
    if (limit.Liners == 0) {
        return false;
    }
    ReadMarks("read QUARVEX.MOD");
    return SavesInWindow(name, limit) >= limit.Liners;
}

// The whole record in place of the old one in one step, or rewritten in place where the
// folder takes no new file.
static void WriteMarks(const char* place) {
    const String255 path = MarksPath();
    String255 target{};
    const bool there = FileReplaceTarget(path, target, place);
    FileHandle handle = -1;
    String255 fresh{};
    const bool renamed = FileFolderTakesNewFiles(target) || !there;
    if (renamed) {
        FileFreshName(target, fresh, place);
        handle = FileCreateExclusive(fresh, place);
        FileCopyOwnership(handle, target, place);
    } else {
        handle = FileOpenInPlace(target, place);
    }
    if (FileWrite(handle, &Marks, sizeof Marks, place) != sizeof Marks) {
        RunError(ErrorShortWrite, place);
    }
    if (!renamed) {
        FileTruncate(handle, sizeof Marks, place);
    }
    FileSync(handle, place);
    FileClose(handle, place);
    if (renamed) {
        FileInstall(fresh, target, place);
    }
}

bool CountCallerSave(const String255& name) {
    const PerCallerLimit limit = CurrentLimit();
    if (limit.Liners == 0) {
        return true;
    }
    constexpr const char* place = "save QUARVEX.MOD";
    LockDataFiles(place, nullptr);
    ReadMarks(place);
    if (SavesInWindow(name, limit) >= limit.Liners) {
        UnlockDataFiles();
        LogWarning("liner not saved: the caller reached the per-caller limit on another node");
        return false;
    }
    memmove(&Marks.Marks[0], &Marks.Marks[1], sizeof Marks - sizeof Marks.Marks[0]);
    TopEntry& newest = Marks.Marks[SaveMarksKept - 1];
    StrStore(newest.Name, StrView(name));
    SetCount(newest, static_cast<int32_t>(NowSeconds()));
    WriteMarks(place);
    UnlockDataFiles();
    return true;
}

// --- what the caller is told ------------------------------------------------------------

static void Tell(TextView text) {
    GotoXY(WallLayout.Message.Column, WallLayout.Message.Row);
    SetColor(PcColor::LightRed, WallLayout.Background);
    SendString(text);
}

// A second and a half to read it before the farewell clears the screen.
constexpr uint32_t RefusalShownMs = 1500;

void TellLinerRefused() {
    Tell("\xfe Not saved: your liner holds a word this board refuses.");
    FlushOutput();
    DelayMs(RefusalShownMs);
}

void TellCallerAtLimit() { Tell("\xfe You saved as many liners as this board allows for now."); }
