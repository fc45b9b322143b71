// The DOOR.SYS reader: the 52 lines of the standard drop file into DoorState, parsed by the
// number rule, the date and the time parsers, and then the start of the time count.
#include "door/drop_file.h"

#include "door/output.h"
#include "door/platform/cp437_linux.h"
#include "door/text_file.h"
#include "door/watchdog.h"

static int DigitValue(char c, int base) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (base == 16 && c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (base == 16 && c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

std::int32_t ParseDropNumber(std::string_view text) {
    std::size_t i = 0;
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
        return 0; // no digits at all
    }
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        const int d = DigitValue(text[i], base);
        if (d < 0) {
            return 0;
        }
        value = value * base + d;
        if (value > std::int64_t{0xFFFFFFFF}) {
            return 0;
        }
    }
    if (negative) {
        value = -value;
    }
    if (value > INT32_MAX || value < INT32_MIN) {
        return 0;
    }
    return static_cast<std::int32_t>(value);
}

static std::int16_t Low16(std::int32_t v) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(v)));
}

static std::uint8_t Low8(std::int32_t v) {
    return static_cast<std::uint8_t>(static_cast<std::uint32_t>(v));
}

// Characters first..first+1 (1-based) of text, or what of them the text holds.
static std::string_view Pair(const String255& text, std::size_t first) {
    const std::string_view t = StrView(text);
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

static std::int16_t LineNumber(const String255& line) {
    return Low16(ParseDropNumber(StrView(line)));
}

// What each line of DOOR.SYS is for; lines without a row here are read and dropped.
static void StoreDropLine(int n, const String255& line) {
    DoorStateRecord& d = DoorState;
    switch (n) {
    case 1: // "COMn:" - the digit alone counts, so COM10 is port 1
        d.ComNumber = Low8(ParseDropNumber(StrLength(line) >= 4 ? SubView(StrView(line), 3, 1)
                                                                : std::string_view{}));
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
    case 18: d.SecondsLeft = static_cast<std::uint16_t>(LineNumber(line)); break;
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

void ReadDropFile(const String255& dir) {
    DoorState.DropFilePath = dir;
    if (StrLast(DoorState.DropFilePath) != '/') {
        StrAppendChar(DoorState.DropFilePath, '/');
    }
    StrAppend(DoorState.DropFilePath, "DOOR.SYS");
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
    const std::size_t len = StrLength(name);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(name.Text);
    bool beyondAscii = false;
    for (std::size_t i = 0; i < len;) {
        if (bytes[i] < 0x80) {
            ++i;
            continue;
        }
        const std::size_t n = Utf8SequenceLength(bytes[i]);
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
    for (std::size_t i = 0; i < len;) {
        const std::size_t n = bytes[i] < 0x80 ? 1 : Utf8SequenceLength(bytes[i]);
        const std::uint8_t b =
            n == 1 ? bytes[i]
                   : Cp437FromCodePoint(static_cast<std::uint32_t>(Utf8CodePoint(bytes + i, n)));
        StrAppendChar(converted, static_cast<char>(b));
        i += n;
    }
    name = converted;
}
