// The drop file readers: the 52 lines of the standard DOOR.SYS, or the 11 of DOOR32.SYS, into
// DoorState, parsed by the number rule, the date and the time parsers, and then the start of
// the time count. DOOR32.SYS also tells the line driver which descriptor holds the caller.
#include "door/drop_file.h"

#include "door/base/text_rules.h"
#include "door/output.h"
#include "door/platform/console.h"
#include "door/platform/cp437_linux.h"
#include "door/platform/end_handling.h"
#include "door/platform/fossil.h"
#include "door/text_file.h"
#include "door/watchdog.h"

// A digit of the number rule's base: decimal, or hexadecimal after "$".
static int DigitValue(char c, int base) {
    const int d = HexDigitValue(c);
    return d < base ? d : -1;
}

// The number rule, telling apart a text that holds a number (`value`, true) from one that
// does not (false, and the rule's 0).
static bool ReadDropNumber(TextView text, int32_t& value) {
    value = 0;
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    int base = 10;
    if (i < text.size() && text[i] == '$') {
        base = 16;
        ++i;
    }
    if (i == text.size()) {
        return false; // no digits at all
    }
    int64_t v = 0;
    for (; i < text.size(); ++i) {
        const int d = DigitValue(text[i], base);
        if (d < 0) {
            return false;
        }
        v = v * base + d;
        if (v > int64_t{0xFFFFFFFF}) {
            return false;
        }
    }
    if (negative) {
        v = -v;
    }
    if (v > INT32_MAX || v < INT32_MIN) {
        return false;
    }
    value = static_cast<int32_t>(v);
    return true;
}

int32_t ParseDropNumber(TextView text) {
    int32_t value = 0;
    ReadDropNumber(text, value);
    return value;
}

static int16_t Low16(int32_t v) {
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(v)));
}

static uint8_t Low8(int32_t v) { return static_cast<uint8_t>(static_cast<uint32_t>(v)); }

// Characters first..first+1 (1-based) of text, or what of them the text holds.
static TextView Pair(const String255& text, size_t first) {
    const TextView t = StrView(text);
    if (t.size() < first) {
        return {};
    }
    return SubView(t, first - 1, 2);
}

void ParseDropDate(const String255& text, DropDate& date) {
    date.Day = Low8(ParseDropNumber(Pair(text, 4)));
    date.Month = Low8(ParseDropNumber(Pair(text, 1)));
    date.Year = Low8(ParseDropNumber(Pair(text, 7)));
}

void ParseDropTime(const String255& text, DropTime& time) {
    time.Hour = Low8(ParseDropNumber(Pair(text, 1)));
    time.Minute = Low8(ParseDropNumber(Pair(text, 4)));
}

static int16_t LineNumber(const String255& line) { return Low16(ParseDropNumber(StrView(line))); }

// What each line of DOOR.SYS is for; lines without a row here are read and dropped.
static void StoreDropLine(int n, const String255& line) {
    DoorStateRecord& d = DoorState;
    switch (n) {
    case 1: // "COMn:" - the digit alone counts, so COM10 is port 1
        d.ComNumber =
            Low8(ParseDropNumber(StrLength(line) >= 4 ? SubView(StrView(line), 3, 1) : TextView{}));
        break;
    case 4: d.DropLine4 = LineNumber(line); break;
    case 10:
        d.UserName = line;
        NameFromUtf8(d.UserName);
        break;
    case 11: d.DropLine11 = line; break;
    case 12: d.DropLine12 = line; break;
    case 13: d.DropLine13 = line; break;
    case 14: d.DropLine14 = line; break;
    case 15: d.DropLine15 = LineNumber(line); break;
    case 17: ParseDropDate(line, d.DropLine17); break;
    case 18: d.SecondsLeft = static_cast<uint16_t>(LineNumber(line)); break;
    case 19: d.MinutesLeft = LineNumber(line); break;
    case 20: d.DropLine20NotNG = StrView(line) != "NG"; break;
    case 26: d.DropLine26 = LineNumber(line); break;
    case 28: d.DropLine28 = LineNumber(line); break;
    case 29: d.DropLine29 = LineNumber(line); break;
    case 30: d.DropLine30 = LineNumber(line); break;
    case 35: d.DropLine35 = line; break;
    case 36: d.DropLine36 = line; break;
    case 44: ParseDropTime(line, d.DropLine44); break;
    case 45: ParseDropTime(line, d.DropLine45); break;
    case 47: d.DropLine47 = LineNumber(line); break;
    case 48: d.DropLine48 = LineNumber(line); break;
    case 49: d.DropLine49 = LineNumber(line); break;
    case 50: d.DropLine50 = line; break;
    default: break;
    }
}

constexpr int DropFileLines = 52;

static void SetDropFilePath(const String255& dir, TextView name) {
    DoorState.DropFilePath = dir;
    if (StrLast(DoorState.DropFilePath) != '/') {
        StrAppendChar(DoorState.DropFilePath, '/');
    }
    StrAppend(DoorState.DropFilePath, name);
}

void ReadDropFile(const String255& dir) {
    SetDropFilePath(dir, "DOOR.SYS");
    // Present but unreadable: the visit goes on with the defaults and no time limit.
    if (!TextTryOpen(DoorState.DropFilePath, "read")) {
        return;
    }
    String255 line{};
    for (int n = 1; n <= DropFileLines; ++n) {
        TextReadLine(line);
        StoreDropLine(n, line);
    }
    TextClose();
    WipeBytes(&line, sizeof line); // the password of line 14 lives on only in DoorState
    DoorState.DropFileLoaded = true;
    StartWatchdog();
}

// ---------------------------------------------------------------------------------------
// Names in UTF-8

void NameFromUtf8(String255& name) {
    const size_t len = StrLength(name);
    const auto* bytes = reinterpret_cast<const uint8_t*>(name.Text);
    bool beyondAscii = false;
    for (size_t i = 0; i < len;) {
        if (bytes[i] < 0x80) {
            ++i;
            continue;
        }
        const size_t n = Utf8SequenceLength(bytes[i]);
        if (n == 0 || i + n > len || Utf8CodePoint(bytes + i, n) < 0) {
            return; // not UTF-8: code page 437 as it stands
        }
        beyondAscii = true;
        i += n;
    }
    if (!beyondAscii) {
        return;
    }
    String255 converted{};
    for (size_t i = 0; i < len;) {
        const size_t n = bytes[i] < 0x80 ? 1 : Utf8SequenceLength(bytes[i]);
        const uint8_t b =
            n == 1 ? bytes[i]
                   : Cp437FromCodePoint(static_cast<uint32_t>(Utf8CodePoint(bytes + i, n)));
        StrAppendChar(converted, static_cast<char>(b));
        i += n;
    }
    name = converted;
}

// ---------------------------------------------------------------------------------------
// DOOR32.SYS

constexpr int Door32Lines = 11;

// The first fault of a DOOR32.SYS: its line and what is wrong there.
struct Door32Fault {
    int Line;
    const char* Why;
};

// A number line of DOOR32.SYS: its value, or the fault noted when it holds no number.
static int32_t Door32Number(int n, const String255& line, Door32Fault& fault, const char* why) {
    int32_t value = 0;
    if (!ReadDropNumber(StrView(line), value) && fault.Line == 0) {
        fault = {n, why};
    }
    return value;
}

static void StoreDoor32Line(int n, const String255& line, Door32Fault& fault) {
    DoorStateRecord& d = DoorState;
    switch (n) {
    case 1: {
        const int32_t type = Door32Number(n, line, fault, "no comm type");
        if (fault.Line == 0 && (type < 0 || type > 2)) {
            fault = {n, "the comm type is not 0 (local), 1 (serial) or 2 (telnet)"};
        }
        d.Door32CommType = static_cast<uint8_t>(type);
        break;
    }
    case 2: d.Door32Handle = Door32Number(n, line, fault, "the handle is not a number"); break;
    case 4: d.Door32BbsId = line; break;
    case 6: d.Door32RealName = line; break;
    case 7: d.Door32Alias = line; break;
    case 9: {
        const int32_t minutes = Door32Number(n, line, fault, "the minutes left are not a number");
        if (fault.Line == 0 && minutes < 0) {
            fault = {n, "the minutes left are below 0"};
        }
        const int32_t seconds = minutes > 65535 / 60 ? 65535 : minutes * 60;
        d.SecondsLeft = static_cast<uint16_t>(seconds < 0 ? 0 : seconds);
        d.MinutesLeft = static_cast<int16_t>(minutes > 32767 ? 32767 : minutes < 0 ? 0 : minutes);
        break;
    }
    case 10:
        d.Door32Emulation = Door32Number(n, line, fault, "the emulation is not a number");
        break;
    case 11: {
        const int32_t node = Door32Number(n, line, fault, "the node is not a number");
        d.DropLine4 = static_cast<int16_t>(node > 32767 || node < 0 ? 0 : node);
        break;
    }
    default: break;
    }
}

// "[■] DOOR32.SYS line N: why", on the local screen, and the set-up error's exit.
[[noreturn]] static void RefuseDoor32(const Door32Fault& fault) {
    String255 message{};
    StrStore(message, "[\xfe] DOOR32.SYS line ");
    char line[DecimalMax];
    StrAppend(message, TextView(line, PutDecimal(line, static_cast<uint32_t>(fault.Line))));
    StrAppend(message, ": ");
    StrAppend(message, fault.Why);
    StrAppend(message, "\r\n");
    ConsoleWriteText(StrView(message));
    DoorState.DropFileDamaged = true;
    Halt(DropFileDamagedExitCode);
}

// What a type-2 handle carries when nothing else says: Synchronet names itself on line 4.
static bool HandleSpeaksTelnet(Door32Socket socket) {
    if (socket != Door32Socket::Auto) {
        return socket == Door32Socket::Telnet;
    }
    return !StrView(DoorState.Door32BbsId).starts_with("Synchronet");
}

void ReadDoor32File(const String255& dir, const Door32Choices& choices) {
    SetDropFilePath(dir, "DOOR32.SYS");
    if (!TextTryOpen(DoorState.DropFilePath, "read")) {
        return;
    }
    Door32Fault fault{};
    String255 line{};
    for (int n = 1; n <= Door32Lines; ++n) {
        TextReadLine(line);
        StoreDoor32Line(n, line, fault);
    }
    TextClose();
    DoorStateRecord& d = DoorState;
    const String255& first = choices.UseAlias ? d.Door32Alias : d.Door32RealName;
    const String255& second = choices.UseAlias ? d.Door32RealName : d.Door32Alias;
    if (fault.Line == 0 && StrLength(first) == 0 && StrLength(second) == 0) {
        fault = {6, "no caller's name on line 6 (real name) or 7 (alias)"};
    }
    if (fault.Line != 0) {
        RefuseDoor32(fault);
    }
    d.UserName = StrLength(first) != 0 ? first : second;
    NameFromUtf8(d.UserName);
    d.Door32Loaded = true;
    // Local is the local console alone, as COM0: is; a serial or telnet caller is on port 1,
    // which FOSSIL_COM1 still names when it is set.
    d.ComNumber = d.Door32CommType == 0 ? 0 : 1;
    if (d.ComNumber != 0) {
        FossilHandOver(0, d.Door32Handle,
                       d.Door32CommType == 2 && HandleSpeaksTelnet(choices.Socket)
                           ? HandedLine::Telnet
                           : HandedLine::Plain);
    }
    d.DropFileLoaded = true;
    StartWatchdog();
}
