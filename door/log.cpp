// The visit log's lines: fields put together in a fixed buffer, stamped and handed to the
// platform in one piece. The node is DOOR.SYS's line 4; the password on its line 14 never
// comes near this file.
#include "door/log.h"

#include "door/base/text_rules.h"
#include "door/door_state.h"
#include "door/platform/log_file.h"
#include "door/platform/msg_area.h"

DoorLogRecord DoorLog;

// A local-only message the platform kept off the caller's screen: its text without the
// colour sequences (ESC "[" ... up to the final letter) and the line end.
static void LogLocalMessageLine(TextView text) {
    char plain[256];
    size_t n = 0;
    for (size_t i = 0; i < text.size() && n < sizeof plain; ++i) {
        if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
            i += 2;
            while (i < text.size() && !((text[i] >= '@' && text[i] <= '~'))) {
                ++i;
            }
            continue;
        }
        plain[n++] = text[i];
    }
    while (n > 0 && (plain[n - 1] == '\r' || plain[n - 1] == '\n')) {
        --n;
    }
    LogLineRecord fields{};
    LogPut(fields, "message=");
    LogPutQuoted(fields, TextView(plain, n));
    LogWrite(fields);
}

void LogSetFile(const String255& path, uint32_t limit) {
    // A path that fills its field may have been cut short, and one with no room for the old
    // copy's ".1" would turn the log over onto a cut name: either is no log.
    DoorLog.On = StrLength(path) > 0 && StrLength(path) + 2 <= sizeof path.Text;
    DoorLog.Path = path;
    DoorLog.OldPath = path;
    StrAppend(DoorLog.OldPath, ".1");
    DoorLog.Limit = limit;
    SetLocalMessageSink(LogLocalMessageLine);
}

void LogPut(LogLineRecord& line, TextView text) {
    for (const char c : text) {
        if (line.Len >= sizeof line.Text) {
            return;
        }
        line.Text[line.Len++] = c;
    }
}

void LogPutNumber(LogLineRecord& line, int32_t n) {
    char text[SignedDecimalMax];
    LogPut(line, TextView(text, PutSignedDecimal(text, n)));
}

// What LogWrite puts before the fields and after them: "2026-12-22 07:03:38 node=" (25), the
// node (up to 11), a blank and the line end.
constexpr size_t LogStampRoom = 25 + 11 + 1 + 1;

void LogPutQuoted(LogLineRecord& line, TextView text, size_t reserve) {
    constexpr char hex[] = "0123456789ABCDEF";
    auto width = [](char c) {
        const auto b = static_cast<uint8_t>(c);
        return b >= 32 && b < 127 && c != '"' && c != '\\' ? size_t{1} : size_t{4};
    };
    size_t whole = 2;
    for (const char c : text) {
        whole += width(c);
    }
    const size_t kept = LogStampRoom + reserve; // the stamp's room and the caller's reserve
    const size_t end = kept < sizeof line.Text ? sizeof line.Text - kept : 0;
    const size_t free = end > line.Len ? end - line.Len : 0;
    const bool cut = whole > free;
    if (cut && free < 5) {
        return; // not even "" and the mark fit
    }
    // Where the closing quote goes: after the last whole byte that leaves room for the mark.
    const size_t stop = line.Len + (cut ? free - 4 : whole - 1);
    LogPut(line, "\"");
    for (const char c : text) {
        if (line.Len + width(c) > stop) {
            break;
        }
        const auto b = static_cast<uint8_t>(c);
        if (width(c) == 1) {
            LogPut(line, TextView(&c, 1));
        } else {
            const char esc[4] = {'\\', 'x', hex[b >> 4], hex[b & 15]};
            LogPut(line, TextView(esc, 4));
        }
    }
    LogPut(line, cut ? "\"..." : "\"");
}

static void PutTwo(LogLineRecord& line, unsigned n) {
    char two[2];
    LogPut(line, TextView(two, PutDigits(two, n, 2)));
}

void LogWrite(const LogLineRecord& fields) {
    if (!DoorLog.On) {
        return;
    }
    CalendarTime now{};
    uint32_t seconds = 0;
    CalendarNow(now, seconds); // UTC: nodes and boards in other zones agree
    LogLineRecord line{};
    LogPutNumber(line, now.Year);
    const struct {
        char Before;
        unsigned Value;
    } stamp[] = {
        {'-', now.Month }, // 2026-12-22 07:03:38
        {'-', now.Day   },
        {' ', now.Hour  },
        {':', now.Minute},
        {':', now.Second},
    };
    for (const auto& part : stamp) {
        LogPut(line, TextView(&part.Before, 1));
        PutTwo(line, part.Value);
    }
    LogPut(line, " node=");
    LogPutNumber(line, DoorState.DropLine4);
    LogPut(line, " ");
    LogPut(line, TextView(fields.Text, fields.Len));
    // The line end always fits: a field cut short still ends its line.
    if (line.Len >= sizeof line.Text) {
        line.Len = sizeof line.Text - 1;
    }
    line.Text[line.Len++] = '\n';
    LogAppend(DoorLog.Path, DoorLog.OldPath, TextView(line.Text, line.Len), DoorLog.Limit);
}

void LogWarning(TextView text) {
    LogLineRecord fields{};
    LogPut(fields, "warning=");
    LogPutQuoted(fields, text);
    LogWrite(fields);
}
