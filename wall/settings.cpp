// plinthar.ini: the table of known settings and its reader. libinih splits the text into
// sections and name = value pairs; this file holds the rules of each value and turns the
// first thing wrong into one line for the sysop. The text is read whole into a fixed
// buffer through the kit's file services and handed to the parser line by line, so the
// parser opens no file and the door allocates nothing.
#include "wall/settings.h"

#include <ini.h>

#include <string.h>

#include "door/base/text_rules.h"
#include "door/charset.h"
#include "door/platform/console.h"
#include "door/platform/end_handling.h"
#include "door/platform/files.h"
#include "wall/moderation.h"
#include "wall/net/net_message.h"

SettingsRecord Settings;

// The idle warning comes a minute before the end, so a limit needs more than that minute.
// The value has passed the number rule already.
static const char* IdleLimitCheck(TextView value) {
    uint32_t n = 0;
    ParseDecimal(value.data(), value.size(), UINT32_MAX, n);
    return n == 0 || n >= 120 ? nullptr : "0 (no limit) or at least 120 seconds";
}

static const char* CharsetCheck(TextView value) {
    Charset set{};
    return CharsetFromName(value, set) ? nullptr : "not cp437, utf8 or auto";
}

static const char* KeysCheck(TextView value) {
    return value.empty() ? nullptr : CharsetCheck(value);
}

// The [network] values may be empty here (the default, no network); a network with some
// of them empty is refused when the door starts.
static const char* FullPathCheck(TextView value) {
    return value.empty() || value[0] == '/' ? nullptr : "not a full path (starting with /)";
}

static const char* AddressCheck(TextView value) {
    FtnAddress a{};
    return value.empty() || ParseFtnAddress(value, a)
               ? nullptr
               : "not an FTN address like 21:1/101 or 2:5020/1042.7";
}

static const char* TagCheck(TextView value) {
    return value.find(' ') == TextView::npos ? nullptr : "holds a space";
}

static bool SameWord(TextView a, TextView b);

static const char* NetFormatCheck(TextView value) {
    return SameWord(value, "msg") || SameWord(value, "jam") ? nullptr : "not msg or jam";
}

// A word from a short list, matched as the file's names are (without regard to case).
static const char* Door32NameCheck(TextView value) {
    return SameWord(value, "real") || SameWord(value, "alias") ? nullptr : "not real or alias";
}

static const char* Door32SocketCheck(TextView value) {
    return SameWord(value, "auto") || SameWord(value, "telnet") || SameWord(value, "plain")
               ? nullptr
               : "not auto, telnet or plain";
}

static constexpr SettingRow Rows[] = {
    {.Section = "log",
     .Key = "file",
     .Text = &Settings.Log.File,
     .Default = DefaultLogFile,
     .Help = "the visit log: a name in the door's folder or a full path; empty for none"},
    { .Section = "log",
     .Key = "limit_kb",
     .Number = &Settings.Log.LimitKb,
     .Default = "256",
     .Min = 1,
     .Max = 1048576,
     .Help = "kilobytes at which the log turns over to one old copy (its name and .1)"},
    {     .Section = "door",
     .Key = "idle_limit",
     .Number = &Settings.Door.IdleLimit,
     .Default = "0",
     .Min = 0,
     .Max = 86400,
     .Check = IdleLimitCheck,
     .Help = "seconds without a key before the visit ends (warned a minute before); 0: never"},
    {                                                                          .Section = "door",
     .Key = "door32_name",
     .Text = &Settings.Door.Door32Name,
     .Default = "real",
     .Check = Door32NameCheck,
     .Help = "the name a DOOR32.SYS caller has on the wall: real (line 6) or alias (line 7)"},
    {                                                                     .Section = "door",
     .Key = "door32_socket",
     .Text = &Settings.Door.Door32Socket,
     .Default = "auto",
     .Check = Door32SocketCheck,
     .Help = "what a DOOR32.SYS telnet handle carries: telnet, plain or auto (by the board)"},
    {                                                                     .Section = "door",
     .Key = "charset",
     .Text = &Settings.Door.Charset,
     .Default = "cp437",
     .Check = CharsetCheck,
     .Help = "the caller's characters: cp437 as sent, utf8, or auto (the terminal is asked)"},
    {                                                                    .Section = "door",
     .Key = "keys",
     .Text = &Settings.Door.Keys,
     .Check = KeysCheck,
     .Help = "the caller's keys alone: utf8, auto (UTF-8 where well formed) or cp437; "
             "empty: as charset"                                                        },
    {                                                                    .Section = "network",
     .Key = "area",
     .Text = &Settings.Network.Area,
     .Required = true,
     .Check = FullPathCheck,
     .Help = "the echo area as the tosser keeps it: the folder of *.msg (format msg), or the "
             "JAM base's path without an extension (format jam)"},
    {                                                                .Section = "network",
     .Key = "format",
     .Text = &Settings.Network.Format,
     .Default = "msg",
     .Check = NetFormatCheck,
     .Help = "how the tosser keeps the area: msg (a folder of *.msg) or jam (a JAM base)"},
    {                                                               .Section = "network",
     .Key = "address",
     .Text = &Settings.Network.Address,
     .Max = 40,
     .Required = true,
     .Check = AddressCheck,
     .Help = "this board's FTN address, for the MSGID and the origin line"},
    {                                                                      .Section = "network",
     .Key = "board",
     .Text = &Settings.Network.Board,
     .Max = 36,
     .Required = true,
     .Help = "the board's name, shown beside its liners on other boards"},
    {                                                                             .Section = "network",
     .Key = "tag",
     .Text = &Settings.Network.Tag,
     .Max = 60,
     .Required = true,
     .Check = TagCheck,
     .Help = "the echo tag of the area, as the tosser's configuration names it"},
    {                                                                             .Section = "network",
     .Key = "origin",
     .Text = &Settings.Network.Origin,
     .Max = 60,
     .Required = true,
     .Help = "the origin line's text (the address is added after it)"},
    {                                                      .Section = "moderation",
     .Key = "words",
     .Text = &ModerationSettings.Words,
     .Help = "a file of words and phrases a liner may not hold, one a line; empty: none"       },
    {                                                     .Section = "moderation",
     .Key = "per_caller",
     .Text = &ModerationSettings.PerCaller,
     .Max = 8,
     .Check = PerCallerCheck,
     .Help = "N/HOURS: at most N liners saved by one caller in HOURS; empty: no limit"},
};

constexpr size_t RowCount = sizeof Rows / sizeof Rows[0];

SettingRows KnownSettings() { return {Rows, RowCount}; }

static bool SameWord(TextView a, TextView b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

static void AppendNumber(String255& s, uint32_t n) {
    char digits[DecimalMax];
    StrAppend(s, TextView(digits, PutDecimal(digits, n)));
}

// Stores `value` into the row's place; false, with the reason, when it does not fit its
// rules. Nothing is stored then.
static bool StoreValue(const SettingRow& row, TextView value, String255& why) {
    why = String255{};
    if (row.Number != nullptr) {
        uint32_t n = 0;
        if (!ParseDecimal(value.data(), value.size(), row.Max, n) || n < row.Min) {
            StrStore(why, "not a whole number from ");
            AppendNumber(why, row.Min);
            StrAppend(why, " to ");
            AppendNumber(why, row.Max);
            return false;
        }
        if (row.Check != nullptr && row.Check(value) != nullptr) {
            StrStore(why, row.Check(value));
            return false;
        }
        *row.Number = n;
        return true;
    }
    if (value.size() > row.Max) {
        StrStore(why, "longer than ");
        AppendNumber(why, row.Max);
        StrAppend(why, " characters");
        return false;
    }
    for (const char c : value) {
        if (IsControlByte(static_cast<uint8_t>(c))) {
            StrStore(why, "holds a control character");
            return false;
        }
    }
    if (row.Check != nullptr && row.Check(value) != nullptr) {
        StrStore(why, row.Check(value));
        return false;
    }
    StrStore(*row.Text, value);
    return true;
}

void SettingsDefaults() {
    String255 why{};
    for (const SettingRow& row : Rows) {
        StoreValue(row, row.Default, why); // every default passes its own rules (tested)
    }
}

// ---- the reader ----

// The text handed to inih one line at a time, its newline kept as fgets keeps it.
struct LineSource {
    TextView Text;
    size_t Pos;
    int Line;    // the line inih holds now
    int BadLine; // a line that stopped the reading, 0 when none did
    const char* BadWhy;
};

static bool Blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

// inih ends a section line at its first ']' and drops the rest unread, so "[door] x = 5"
// would set nothing. After the ']' only blanks, and a ';' comment behind a blank, may come.
static const char* SectionLineFault(TextView line) {
    size_t at = 0;
    while (at < line.size() && Blank(line[at])) {
        ++at;
    }
    const size_t close = line.find(']', at);
    if (at >= line.size() || line[at] != '[' || close == TextView::npos) {
        return nullptr; // no section line, or one inih refuses itself
    }
    size_t rest = close + 1;
    while (rest < line.size() && Blank(line[rest])) {
        ++rest;
    }
    const bool comment = rest < line.size() && line[rest] == ';' && rest > close + 1;
    return rest == line.size() || comment ? nullptr : "text after the section's ]";
}

// inih's fgets-style reader. A line that does not fit inih's buffer would be split into
// two settings, so it stops the reading instead, as a NUL byte does.
static char* NextLine(char* str, int num, void* stream) {
    auto& src = *static_cast<LineSource*>(stream);
    if (src.Pos >= src.Text.size() || src.BadLine != 0) {
        return nullptr;
    }
    ++src.Line;
    const size_t end = src.Text.find('\n', src.Pos);
    const size_t stop = end == TextView::npos ? src.Text.size() : end + 1;
    const TextView line = SubView(src.Text, src.Pos, stop - src.Pos);
    src.Pos = stop;
    // inih's buffer holds the line, CR and LF included, and its terminating zero.
    TextView content = line;
    while (!content.empty() && (content.back() == '\n' || content.back() == '\r')) {
        content.remove_suffix(1);
    }
    static_assert(INI_MAX_LINE == 200, "the message below names the longest line");
    if (num < 4 || content.size() > static_cast<size_t>(num - 3)) {
        src.BadLine = src.Line;
        src.BadWhy = "longer than 197 characters";
        return nullptr;
    }
    if (line.find('\0') != TextView::npos) {
        src.BadLine = src.Line;
        src.BadWhy = "holds a NUL byte";
        return nullptr;
    }
    // A CR that ends no CR LF would hide the rest of its line from inih: a file of CR-only
    // line ends would be one line to it, read as its first section line alone.
    if (content.find('\r') != TextView::npos) {
        src.BadLine = src.Line;
        src.BadWhy = "a CR without LF (lines end in LF or CR LF)";
        return nullptr;
    }
    if (const char* why = SectionLineFault(content)) {
        src.BadLine = src.Line;
        src.BadWhy = why;
        return nullptr;
    }
    memcpy(str, line.data(), line.size());
    str[line.size()] = '\0';
    return str;
}

struct ParseState {
    LineSource Source;
    bool Given[RowCount];
    int ErrorLine; // the line of the first refused setting, 0 while none is
    String255 Error;
};

static ParseState Parse;

static void Refuse(const char* section, const char* key, TextView why) {
    if (Parse.ErrorLine != 0) {
        return; // the first fault is the one reported
    }
    Parse.ErrorLine = Parse.Source.Line;
    String255& e = Parse.Error;
    e = String255{};
    StrStore(e, SettingsFileName);
    StrAppend(e, " line ");
    AppendNumber(e, static_cast<uint32_t>(Parse.Source.Line));
    StrAppend(e, ": ");
    if (section[0] != '\0') {
        StrAppend(e, "[");
        StrAppend(e, section);
        StrAppend(e, "] ");
    }
    StrAppend(e, key);
    StrAppend(e, ": ");
    StrAppend(e, why);
}

static int OnSetting(void*, const char* section, const char* key, const char* value) {
    if (value == nullptr) {
        value = "";
    }
    if (section[0] == '\0') {
        Refuse(section, key, "comes before any [section]");
        return 0;
    }
    bool sectionKnown = false;
    for (size_t i = 0; i < RowCount; ++i) {
        const SettingRow& row = Rows[i];
        if (!SameWord(section, row.Section)) {
            continue;
        }
        sectionKnown = true;
        if (!SameWord(key, row.Key)) {
            continue;
        }
        if (Parse.Given[i]) {
            Refuse(row.Section, row.Key, "given twice (an indented line continues the one above)");
            return 0;
        }
        Parse.Given[i] = true;
        String255 why{};
        if (!StoreValue(row, value, why)) {
            Refuse(row.Section, row.Key, StrView(why));
            return 0;
        }
        return 1;
    }
    Refuse(section, key, sectionKnown ? "no such setting" : "no such section");
    return 0;
}

bool ParseSettings(TextView text, SettingsError& error) {
    SettingsDefaults();
    Parse = ParseState{};
    Parse.Source.Text = text;
    const int syntaxLine = ini_parse_stream(NextLine, &Parse.Source, OnSetting, nullptr);
    // The earliest of: a refused setting, a line that is no setting, a line too long.
    int line = 0;
    String255 message{};
    auto consider = [&line, &message](int at, const String255& found) {
        if (at > 0 && (line == 0 || at < line)) {
            line = at;
            message = found;
        }
    };
    consider(Parse.ErrorLine, Parse.Error);
    auto plain = [](int at, TextView why) {
        String255 m{};
        StrStore(m, SettingsFileName);
        StrAppend(m, " line ");
        AppendNumber(m, static_cast<uint32_t>(at));
        StrAppend(m, ": ");
        StrAppend(m, why);
        return m;
    };
    if (syntaxLine > 0 && syntaxLine != Parse.ErrorLine) {
        consider(syntaxLine, plain(syntaxLine, "neither [section] nor name = value"));
    }
    if (Parse.Source.BadLine > 0) {
        consider(Parse.Source.BadLine, plain(Parse.Source.BadLine, Parse.Source.BadWhy));
    }
    if (line == 0) {
        // A section that is there must be whole: no half-set feature.
        for (size_t i = 0; i < RowCount && line == 0; ++i) {
            if (!Rows[i].Required || Parse.Given[i]) {
                continue;
            }
            for (size_t k = 0; k < RowCount; ++k) {
                if (Parse.Given[k] && SameWord(Rows[k].Section, Rows[i].Section)) {
                    line = -1;
                    StrStore(message, SettingsFileName);
                    StrAppend(message, ": [");
                    StrAppend(message, Rows[i].Section);
                    StrAppend(message, "] ");
                    StrAppend(message, Rows[i].Key);
                    StrAppend(message, ": missing (the section needs it)");
                    break;
                }
            }
        }
    }
    if (line == 0) {
        return true;
    }
    error.Message = message;
    error.Log = Settings.Log; // what the refusal's own line may still use
    SettingsDefaults();       // a refused file leaves no setting half applied
    return false;
}

// ---- the file ----

// A settings file is a few lines; anything near this size is not one. On pages of its own:
// a short file touches only the first, and no file none.
alignas(4096) static char SettingsText[16384];

static SettingsRefusalSink RefusalSink;

void SetSettingsRefusalSink(SettingsRefusalSink sink) { RefusalSink = sink; }

[[noreturn]] static void RefuseWithLog(TextView message, const LogSettingsRecord& log) {
    String255 line{};
    StrStore(line, "[\xfe] ");
    StrAppend(line, message);
    StrAppend(line, "\r\n");
    ConsoleWriteText(StrView(line));
    if (RefusalSink != nullptr) {
        RefusalSink(message, log);
    }
    Halt(SettingsExitCode);
}

void RefuseSettings(TextView message) { RefuseWithLog(message, Settings.Log); }

const char* FileFoundRefusal(FileFound found) {
    switch (found) {
    case FileFound::Folder: return "a folder, not a file";
    case FileFound::Special: return "a FIFO, device or socket, not a file";
    case FileFound::BrokenLink: return "a link that leads nowhere (or round a loop)";
    case FileFound::NoAccess: return "cannot be read (no access)";
    case FileFound::Nothing:
    case FileFound::File: break;
    }
    return nullptr;
}

void LoadSettings(const String255& folder) {
    SettingsDefaults();
    String255 path = folder;
    StrAppend(path, SettingsFileName);
    FileHandle handle = -1;
    uint32_t size = 0;
    const FileFound found = FileOpenFound(path, handle, size);
    if (found == FileFound::Nothing) {
        return; // no settings file: every default
    }
    // A file that is there but cannot be what it says would otherwise leave every default in
    // force, or end in a run-time error, without a word on the settings.
    if (const char* why = FileFoundRefusal(found)) {
        String255 message{};
        StrAppend(message, SettingsFileName);
        StrAppend(message, ": ");
        StrAppend(message, why);
        RefuseSettings(StrView(message));
    }
    constexpr const char* place = "read plinthar.ini";
    const uint32_t got = FileRead(handle, SettingsText, sizeof SettingsText, place);
    FileClose(handle, place);
    if (got == sizeof SettingsText) {
        RefuseSettings("plinthar.ini: larger than 16383 bytes");
    }
    SettingsError error{};
    if (!ParseSettings({SettingsText, got}, error)) {
        RefuseWithLog(StrView(error.Message), error.Log);
    }
}
