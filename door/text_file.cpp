// The text-line reader. The rule lives in ScanLine, once, over any byte source: the open
// text file (refilled through the file services) or bytes in memory.
#include "door/text_file.h"

#include "door/platform/files.h"

#include <string.h>

constexpr uint8_t TextEnd = 0x1A; // Ctrl-Z: nothing from here on is text

struct TextFileState {
    FileHandle Handle;
    uint32_t Len;
    uint32_t Left; // bytes the file held at its open and not yet read, or UnknownSize
    uint32_t Used; // the most of Buf any read filled: what the wipe must cover
    bool AtEnd;    // no byte left, or a 1Ah met
    bool Drained;  // the last read was short: nothing is behind the bytes in hand
    char Place[300];
    uint8_t Buf[16384];
};

// On pages of its own: a short file touches only the first of them.
alignas(4096) static TextFileState Text;
constexpr uint32_t UnknownSize = 0xFFFFFFFF;

// Bytes of a text in hand: Data[Pos, Len). Refill puts the next ones there and answers
// false at the end of the source.
struct TextSpan {
    const uint8_t* Data;
    size_t Pos;
    size_t Len;
};

// One line from the span: the bytes up to CR, CR LF or LF (the line end taken), 255 of them
// kept. A 1Ah ends the text and stays where it is. The scan runs over the bytes in hand, not
// one call a byte: a long screen file costs a few instructions a byte.
template <typename Refill> static void ScanLine(TextSpan& in, Refill refill, String255& line) {
    size_t len = 0;
    for (;;) {
        if (in.Pos == in.Len && !refill(in)) {
            break;
        }
        const uint8_t* start = in.Data + in.Pos;
        const uint8_t* end = in.Data + in.Len;
        const uint8_t* p = start;
        while (p != end && *p != '\r' && *p != '\n' && *p != TextEnd) {
            ++p;
        }
        const auto count = static_cast<size_t>(p - start);
        const size_t keep = count < sizeof line.Text - len ? count : sizeof line.Text - len;
        memcpy(line.Text + len, start, keep);
        len += keep;
        in.Pos += count;
        if (p == end) {
            continue;
        }
        if (*p != TextEnd) {
            ++in.Pos;
            if (*p == '\r' && (in.Pos < in.Len || refill(in)) && in.Data[in.Pos] == '\n') {
                ++in.Pos;
            }
        }
        break;
    }
    line.Len = static_cast<uint8_t>(len);
}

// Bytes in memory have no more behind them.
static bool NoRefill(TextSpan&) { return false; }

static bool AtTextEnd(const TextSpan& in) { return in.Pos == in.Len || in.Data[in.Pos] == TextEnd; }

size_t TextScanLine(const uint8_t* data, size_t size, size_t pos, String255& line) {
    TextSpan in{data, pos < size ? pos : size, size};
    ScanLine(in, NoRefill, line);
    return AtTextEnd(in) ? size : in.Pos;
}

static TextSpan TextIn;

// The next bytes of the open file, after what the span held; false at the file's end.
static bool RefillFromFile(TextSpan& in) {
    if (Text.AtEnd || Text.Drained) {
        return false;
    }
    // Reading no more than the file held when it was opened, the read that takes its last
    // byte needs no further read to find the end.
    const uint32_t want = Text.Left < sizeof Text.Buf ? Text.Left : sizeof Text.Buf;
    Text.Len = want == 0 ? 0 : FileRead(Text.Handle, Text.Buf, want, Text.Place);
    if (Text.Left != UnknownSize) {
        Text.Left -= Text.Len;
    }
    // A read comes back short only at the end of the file.
    Text.Drained = Text.Len < want || Text.Left == 0;
    Text.Used = Text.Len > Text.Used ? Text.Len : Text.Used;
    in = TextSpan{Text.Buf, 0, Text.Len};
    if (Text.Len == 0) {
        Text.AtEnd = true;
        return false;
    }
    return true;
}

const char* FilePlace(const char* verb, const String255& path) {
    static char place[300];
    size_t n = 0;
    for (; verb[n] != '\0' && n < 40; ++n) {
        place[n] = verb[n];
    }
    place[n++] = ' ';
    const TextView p = StrView(path);
    const size_t slash = p.rfind('/');
    const TextView name = slash == TextView::npos ? p : SubView(p, slash + 1);
    for (const char c : name) {
        place[n++] = c;
    }
    place[n] = '\0';
    return place;
}

// The reader's state for a file about to be read, its place named for the reports.
static void TextStart(const String255& path, const char* verb) {
    const char* place = FilePlace(verb, path);
    size_t n = 0;
    for (; place[n] != '\0'; ++n) {
        Text.Place[n] = place[n];
    }
    Text.Place[n] = '\0';
    Text.Len = 0;
    Text.Left = UnknownSize;
    Text.AtEnd = false;
    Text.Drained = false;
    TextIn = TextSpan{Text.Buf, 0, 0};
}

void TextOpen(const String255& path, const char* verb) {
    TextStart(path, verb);
    Text.Handle = FileOpen(path, FileMode::ReadOnly, Text.Place);
}

bool TextTryOpen(const String255& path, const char* verb) {
    FileHandle handle = 0;
    bool regular = false;
    uint32_t size = 0;
    if (!FileTryOpenRead(path, handle, regular, size)) {
        return false;
    }
    if (!regular) {
        // A pipe or a device opens, but is no text file: the open that refuses it reports.
        FileClose(handle, FilePlace("close", path));
        TextOpen(path, verb);
        return true;
    }
    TextStart(path, verb);
    Text.Handle = handle;
    Text.Left = size;
    return true;
}

void TextReadLine(String255& line) {
    if (Text.AtEnd) {
        line.Len = 0;
        return;
    }
    ScanLine(TextIn, RefillFromFile, line);
    Text.AtEnd = Text.AtEnd || (TextIn.Pos < TextIn.Len && TextIn.Data[TextIn.Pos] == TextEnd);
}

// A 1Ah ends the text for good: nothing behind it is read.
bool TextEof() {
    if (!Text.AtEnd && TextIn.Pos == TextIn.Len) {
        RefillFromFile(TextIn);
    }
    Text.AtEnd = Text.AtEnd || AtTextEnd(TextIn);
    return Text.AtEnd;
}

// The buffer is wiped: DOOR.SYS may carry the caller's password, which lives on only where
// the drop-file reader put it.
void TextClose() {
    FileClose(Text.Handle, Text.Place);
    WipeBytes(Text.Buf, Text.Used); // what no read filled was never touched, and stays so
    Text.Used = 0;
    Text.Len = 0;
    Text.AtEnd = true;
    TextIn = TextSpan{Text.Buf, 0, 0};
}
