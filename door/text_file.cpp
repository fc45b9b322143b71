// The text-line reader. The rule lives in ScanLine, once, over any byte source: the open
// text file (refilled through the file services) or bytes in memory.
#include "door/text_file.h"

#include "door/platform/files.h"

constexpr std::uint8_t TextEnd = 0x1A; // Ctrl-Z: nothing from here on is text

struct TextFileState {
    FileHandle Handle;
    std::uint32_t Pos;
    std::uint32_t Len;
    bool AtEnd; // no byte left, or a 1Ah met
    char Place[300];
    std::uint8_t Buf[4096];
};

static TextFileState Text;

// Peek answers the next byte or -1 at the end of the text; Take consumes it.
template <typename Peek, typename Take>
static void ScanLine(Peek peek, Take take, String255& line) {
    std::size_t len = 0;
    for (int b = peek(); b >= 0 && b != TextEnd; b = peek()) {
        take();
        if (b == '\r') {
            if (peek() == '\n') {
                take();
            }
            break;
        }
        if (b == '\n') {
            break;
        }
        if (len < sizeof line.Text) {
            line.Text[len++] = static_cast<std::uint8_t>(b);
        }
    }
    line.Len = static_cast<std::uint8_t>(len);
}

std::size_t TextScanLine(const std::uint8_t* data, std::size_t size, std::size_t pos,
                         String255& line) {
    auto peek = [&]() -> int {
        if (pos >= size || data[pos] == TextEnd) {
            return -1;
        }
        return data[pos];
    };
    ScanLine(
        peek, [&]() { ++pos; }, line);
    return peek() < 0 ? size : pos;
}

static int PeekFileByte() {
    if (Text.AtEnd) {
        return -1;
    }
    if (Text.Pos == Text.Len) {
        Text.Pos = 0;
        Text.Len = FileRead(Text.Handle, Text.Buf, sizeof Text.Buf, Text.Place);
        if (Text.Len == 0) {
            Text.AtEnd = true;
            return -1;
        }
    }
    if (Text.Buf[Text.Pos] == TextEnd) {
        Text.AtEnd = true;
        return -1;
    }
    return Text.Buf[Text.Pos];
}

const char* FilePlace(const char* verb, const String255& path) {
    static char place[300];
    std::size_t n = 0;
    for (; verb[n] != '\0' && n < 40; ++n) {
        place[n] = verb[n];
    }
    place[n++] = ' ';
    const std::string_view p = StrView(path);
    const std::size_t slash = p.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? p : SubView(p, slash + 1);
    for (const char c : name) {
        place[n++] = c;
    }
    place[n] = '\0';
    return place;
}

void TextOpen(const String255& path, const char* verb) {
    const char* place = FilePlace(verb, path);
    std::size_t n = 0;
    for (; place[n] != '\0'; ++n) {
        Text.Place[n] = place[n];
    }
    Text.Place[n] = '\0';
    Text.Pos = 0;
    Text.Len = 0;
    Text.AtEnd = false;
    Text.Handle = FileOpen(path, FileMode::ReadOnly, Text.Place);
}

void TextReadLine(String255& line) {
    ScanLine(
        PeekFileByte, []() { ++Text.Pos; }, line);
}

bool TextEof() { return PeekFileByte() < 0; }

// The buffer is wiped: DOOR.SYS may carry the caller's password, which lives on only where
// the drop-file reader put it.
void TextClose() {
    FileClose(Text.Handle, Text.Place);
    for (std::uint8_t& b : Text.Buf) {
        b = 0;
    }
    Text.Pos = 0;
    Text.Len = 0;
    Text.AtEnd = true;
}
