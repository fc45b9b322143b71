// Terminal output: SendChar and everything built on it. Each byte is shown locally first,
// then passes the time guard and, on a remote line, the carrier guard before the driver
// gets it. No system calls here; the text file is read through the kit's line reader.
#include "door/output.h"

#include <string.h>

#include "door/base/text_rules.h"
#include "door/door_state.h"
#include "door/platform/console.h"
#include "door/platform/files.h"
#include "door/platform/fossil.h"
#include "door/text_file.h"

// Built while compiling: the table is read-only data, shared by every node that runs the
// program, not a page written at start.
static constexpr String255 MakeSeq(TextView text) {
    String255 s{};
    for (size_t i = 0; i < text.size(); ++i) {
        s.Text[i] = static_cast<uint8_t>(text[i]);
    }
    s.Len = static_cast<uint8_t>(text.size());
    return s;
}

constinit const String255 AnsiColorSeq[16] = {
    MakeSeq("\x1b[0;30m"),   MakeSeq("\x1b[0;31m"),   MakeSeq("\x1b[0;32m"),
    MakeSeq("\x1b[0;33m"),   MakeSeq("\x1b[0;34m"),   MakeSeq("\x1b[0;35m"),
    MakeSeq("\x1b[0;36m"),   MakeSeq("\x1b[0;37m"),   MakeSeq("\x1b[0;1;30m"),
    MakeSeq("\x1b[0;1;31m"), MakeSeq("\x1b[0;1;32m"), MakeSeq("\x1b[0;1;33m"),
    MakeSeq("\x1b[0;1;34m"), MakeSeq("\x1b[0;1;35m"), MakeSeq("\x1b[0;1;36m"),
    MakeSeq("\x1b[0;1;37m"),
};
constinit const String255 AnsiClearSeq = MakeSeq("\x1b[2J");
constinit const String255 AnsiResetSeq = MakeSeq("\x1b[0m");
constinit const String255 AnsiHomeSeq = MakeSeq("\x1b[H");

void SendChar(uint8_t b) {
    ConsoleWriteByte(b);
    if (DoorState.WatchEnabled) {
        CheckTimeUp();
    }
    if (DoorState.LocalMode) {
        return;
    }
    if (DoorState.WatchEnabled) {
        CheckCarrier();
    }
    // A driver whose buffer is full answers "send again"; the byte is offered until taken.
    while ((FossilSend(DoorState.Port, b) & FossilSendAgain) != 0) {
    }
}

// True when the guards would let the next byte through: no time up, and the caller there.
static bool GuardsClear() {
    if (!DoorState.WatchEnabled) {
        return true;
    }
    if (DoorState.TimeUp) {
        return false;
    }
    return DoorState.LocalMode || (FossilStatus(DoorState.Port) & FossilCarrier) != 0;
}

// How many of the next bytes the screen and the driver both take without waiting.
static size_t RunRoom(size_t wanted) {
    size_t room = ConsoleRoom();
    if (!DoorState.LocalMode) {
        const size_t line = FossilTransmitFree(DoorState.Port);
        room = line < room ? line : room;
    }
    return wanted < room ? wanted : room;
}

// Byte by byte this is SendChar. A run that the screen and the driver take without waiting
// goes over in one piece: nothing inside it looks at the clock or the line, so neither guard
// can change its answer between its bytes, and one look before the run answers for each of
// them. Where a guard would stop, or the screen or the driver must first pass bytes on (a
// tick may fall then), the byte goes through SendChar and its guards alone.
void SendBytes(const uint8_t* bytes, size_t n) {
    while (n > 0) {
        const size_t run = GuardsClear() ? RunRoom(n) : 0;
        if (run == 0) {
            SendChar(*bytes);
            ++bytes;
            --n;
            continue;
        }
        ConsoleWriteBlock(bytes, run);
        if (!DoorState.LocalMode) {
            FossilWriteBlock(DoorState.Port, bytes, static_cast<uint16_t>(run));
        }
        bytes += run;
        n -= run;
    }
}

// The driver holds what was sent until the line takes it, so a caller who hangs up while
// the last bytes go out is found only once they are gone: this waits for that, then the
// guards look at the time and the carrier as a send does.
void FlushOutput() {
    if (DoorState.LocalMode) {
        return;
    }
    FossilFlush(DoorState.Port);
    if (DoorState.WatchEnabled) {
        CheckTimeUp();
        CheckCarrier();
    }
}

void SendString(TextView s) { SendBytes(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

// The line and its CR LF as one run.
void SendLine(TextView s) {
    uint8_t line[sizeof(String255::Text) + 2];
    if (s.size() > sizeof(String255::Text)) { // longer than any counted string
        SendString(s);
        SendString("\r\n");
        return;
    }
    memcpy(line, s.data(), s.size());
    line[s.size()] = '\r';
    line[s.size() + 1] = '\n';
    SendBytes(line, s.size() + 2);
}

// The colour SetColor last sent, for SendColorAgain; none after a clear, which resets it.
static struct {
    bool Set;
    uint8_t Fg;
    uint8_t Bg;
} LastColor;

// The longest cursor move, ESC "[255;255H".
constexpr size_t GotoSeqMax = 10;

static size_t PutColor(uint8_t* out, uint8_t fg, uint8_t bg) {
    LastColor = {true, fg, bg};
    return PutColorSeq(out, fg, bg);
}

static_assert(sizeof ColorSeqEntry::Bytes > ColorSeqMax);

static constexpr ColorSeqTable MakeColorSeqs() {
    ColorSeqTable table{};
    for (unsigned i = 0; i < CountOf(table.Seq); ++i) {
        table.Seq[i].Len = static_cast<uint8_t>(PutColorSeq(
            table.Seq[i].Bytes, static_cast<uint8_t>(i / 16), static_cast<uint8_t>(i % 16)));
    }
    return table;
}

constinit const ColorSeqTable ColorSeqs = MakeColorSeqs();

// ESC "[row;columnH" moves the cursor; the arguments come column first.
static size_t PutGotoXY(uint8_t* out, uint8_t column, uint8_t row) {
    uint8_t* const start = out;
    *out++ = 0x1b;
    *out++ = '[';
    out += PutDecimal(out, row);
    *out++ = ';';
    out += PutDecimal(out, column);
    *out++ = 'H';
    return static_cast<size_t>(out - start);
}

void SetColor(uint8_t fg, uint8_t bg) {
    if (fg > 15 || bg > 15) {
        uint8_t seq[ColorSeqMax];
        SendBytes(seq, PutColor(seq, fg, bg));
        return;
    }
    LastColor = {true, fg, bg};
    const ColorSeqEntry& seq = ColorSeqs.Seq[fg * 16u + bg];
    SendBytes(seq.Bytes, seq.Len);
}

void SendColorAgain() {
    if (LastColor.Set) {
        SetColor(LastColor.Fg, LastColor.Bg);
    } else {
        SendString(AnsiResetSeq);
    }
}

// ANSI-BBS terminals home the cursor on ESC "[2J", xterm-like ones leave it where it was,
// so the home is sent as well: what follows a clear starts at (1, 1) on every terminal.
void ClearScreen() {
    String255 s = AnsiResetSeq;
    LastColor.Set = false;
    StrAppend(s, StrView(AnsiClearSeq));
    StrAppend(s, StrView(AnsiHomeSeq));
    SendString(s);
}

void GotoXY(uint8_t column, uint8_t row) {
    uint8_t seq[GotoSeqMax];
    SendBytes(seq, PutGotoXY(seq, column, row));
}

// Room for a sequence of at most `most` bytes, the run sent first where it has none.
static uint8_t* RunRoomFor(OutputRun& run, size_t most) {
    if (sizeof run.Bytes - run.Len < most) {
        SendRun(run);
    }
    return run.Bytes + run.Len;
}

void RunGotoXY(OutputRun& run, uint8_t column, uint8_t row) {
    run.Len += PutGotoXY(RunRoomFor(run, GotoSeqMax), column, row);
}

// A colour beyond the table's, or one for which the run must first go out.
void RunColorSlow(OutputRun& run, uint8_t fg, uint8_t bg) {
    run.Len += PutColorSeq(RunRoomFor(run, ColorSeqMax), fg, bg);
    run.Colored = true;
    run.Fg = fg;
    run.Bg = bg;
}

void SendRun(OutputRun& run) {
    if (run.Colored) {
        LastColor = {true, run.Fg, run.Bg};
        run.Colored = false;
    }
    const size_t n = run.Len;
    run.Len = 0;
    SendBytes(run.Bytes, n);
}

// The line goes out before the end test, so even an empty file sends one CR LF.
void SendTextFile(const String255& path) {
    if (StrLength(path) == 0 || !TextTryOpen(path, "read")) {
        return;
    }
    String255 line{};
    do {
        TextReadLine(line);
        SendLine(line);
    } while (!TextEof());
    TextClose();
}

bool FileCanOpen(const String255& path) {
    FileHandle handle = 0;
    if (!FileTryOpenRead(path, handle)) {
        return false;
    }
    FileClose(handle, FilePlace("close", path));
    return true;
}
