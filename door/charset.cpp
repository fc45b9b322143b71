// The caller's character set at the start of a visit, and the question to the terminal that
// "auto" asks. The question and its erasure go to the caller's line alone: the local screen
// would answer the position request itself, into the keyboard. No system calls here.
#include "door/charset.h"

#include "door/base/text_rules.h"
#include "door/door_state.h"
#include "door/keys.h"
#include "door/platform/console.h"
#include "door/platform/fossil.h"

LineCharsetRecord LineCharset;

bool CharsetFromName(TextView name, Charset& out) {
    struct Named {
        TextView Name;
        Charset Set;
    };
    constexpr Named names[] = {
        {"cp437", Charset::Cp437},
        {"utf8",  Charset::Utf8 },
        {"auto",  Charset::Auto },
    };
    for (const Named& n : names) {
        bool same = n.Name.size() == name.size();
        for (size_t i = 0; same && i < name.size(); ++i) {
            const char c =
                name[i] >= 'A' && name[i] <= 'Z' ? static_cast<char>(name[i] + 32) : name[i];
            same = c == n.Name[i];
        }
        if (same) {
            out = n.Set;
            return true;
        }
    }
    return false;
}

// CR, then U+00E9 in UTF-8 (C3h A9h), then ESC "[6n", the cursor position request: a UTF-8
// terminal draws one character and answers column 2; any other draws two and answers 3.
constexpr TextView Question = "\r\xc3\xa9\x1b[6n";
// CR and ESC "[K" (erase to the end of the line) take away what the question drew.
constexpr TextView Erase = "\r\x1b[K";

static void SendToLine(TextView bytes) {
    for (const char c : bytes) {
        while ((FossilSend(DoorState.Port, static_cast<uint8_t>(c)) & FossilSendAgain) != 0) {
        }
    }
}

// The answer ESC "[" row ";" column "R", read through the guarded primitives, so that time
// up or a hang-up ends the wait as any other; bytes before it (keys typed meanwhile) are
// passed over. The column, or 0 when no answer came within the wait.
static uint32_t AnsweredColumn() {
    enum class Seen : uint8_t { Nothing, Escape, Bracket, Row, Column };
    const int32_t start = DoorState.TicksLeft;
    WakeAfterTicks(CharsetWakeSlot, CharsetAskTicks);
    Seen seen = Seen::Nothing;
    uint32_t column = 0;
    while (start - DoorState.TicksLeft < static_cast<int32_t>(CharsetAskTicks)) {
        if (!RemoteCharReady()) {
            continue; // the wait sleeps until a byte or the wake-up tick
        }
        const uint8_t b = ReadRemoteChar();
        const bool digit = IsDecimalDigit(b);
        if (b == 27) {
            seen = Seen::Escape;
        } else if (seen == Seen::Escape && b == '[') {
            seen = Seen::Bracket;
        } else if ((seen == Seen::Bracket || seen == Seen::Row) && digit) {
            seen = Seen::Row;
        } else if (seen == Seen::Row && b == ';') {
            seen = Seen::Column;
            column = 0;
        } else if (seen == Seen::Column && digit) {
            column = column < 1000 ? column * 10 + (b - '0') : column;
        } else if (seen == Seen::Column && b == 'R') {
            WakeAfterTicks(CharsetWakeSlot, 0);
            return column;
        } else {
            seen = Seen::Nothing;
        }
    }
    WakeAfterTicks(CharsetWakeSlot, 0);
    return 0;
}

static bool TerminalSpeaksUtf8() {
    LineCharset.Asked = true;
    SendToLine(Question);
    const uint32_t column = AnsweredColumn();
    LineCharset.Answered = column != 0;
    SendToLine(Erase);
    return column == 2;
}

void StartCharset(TextView output, TextView keys) {
    LineCharset = LineCharsetRecord{};
    Charset out = Charset::Cp437;
    CharsetFromName(output, out);
    if (DoorState.LocalMode) {
        return;
    }
    if (out == Charset::Auto) {
        out = TerminalSpeaksUtf8() ? Charset::Utf8 : Charset::Cp437;
    }
    Charset keyRule = out;
    if (!keys.empty()) {
        CharsetFromName(keys, keyRule);
    }
    LineCharset.Utf8Out = out == Charset::Utf8;
    LineCharset.Keys = keyRule;
    if (LineCharset.Utf8Out) {
        FossilSendUtf8(DoorState.Port, true);
    }
}
