// Terminal output: every byte the door shows goes through SendChar, to the local screen
// and then, past the time and carrier guards, to the caller. ANSI colour and cursor
// builders, the text-file sender and the FileCanOpen probe sit on top of it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "door/counted_string.h"

// ESC "[0;3k" m for k = 0-7 and ESC "[0;1;3k" m for 8-15, in ANSI colour order.
extern const String255 AnsiColorSeq[16];
// Light red there, bright (8) and ANSI red (1): ESC "[0;1;31m", the kit's own messages' colour.
constexpr size_t AnsiLightRed = 8 + 1;
extern const String255 AnsiClearSeq; // ESC "[2J" clears the screen
extern const String255 AnsiResetSeq; // ESC "[0m" resets the attributes
extern const String255 AnsiHomeSeq;  // ESC "[H" puts the cursor at (1, 1)

void SendChar(uint8_t b);
// The bytes one after another, each as SendChar sends it.
void SendBytes(const uint8_t* bytes, size_t n);
// Returns once every byte sent has left for the caller, who is still there.
void FlushOutput();
void SendString(TextView s);
template <size_t N> void SendString(const CountedString<N>& s) { SendString(StrView(s)); }
void SendLine(TextView s);
template <size_t N> void SendLine(const CountedString<N>& s) { SendLine(StrView(s)); }
void SetColor(uint8_t fg, uint8_t bg);
// The colour of the last SetColor once more (a reset when there was none since the last
// clear), for a message that drew in its own colour over what the door was showing.
void SendColorAgain();
void ClearScreen();
void GotoXY(uint8_t column, uint8_t row);
void SendTextFile(const String255& path);
bool FileCanOpen(const String255& path);

// A screen's run: bytes, cursor moves and colours put together first and sent as one
// piece, so that the guards look once for the run instead of at every colour change. The
// bytes are those of the calls it stands for, in the same order; a run that fills goes out
// and starts again. Start one as `OutputRun run{};`, end it with SendRun.
struct OutputRun {
    size_t Len;
    bool Colored; // a colour was put in: SendColorAgain's colour once the run is sent
    uint8_t Fg;
    uint8_t Bg;
    uint8_t Bytes[2048];
};
void RunGotoXY(OutputRun& run, uint8_t column, uint8_t row);
// The run's bytes as SendBytes sends them; the run is empty after.
void SendRun(OutputRun& run);

inline void RunByte(OutputRun& run, uint8_t b) {
    if (run.Len == sizeof run.Bytes) {
        SendRun(run);
    }
    run.Bytes[run.Len++] = b;
}

// SetColor's bytes for the sixteen foregrounds on the sixteen backgrounds, built while
// compiling, so that a colour in a run is one copy of fixed size.
struct ColorSeqEntry {
    uint8_t Len;
    uint8_t Bytes[15];
};
struct ColorSeqTable {
    ColorSeqEntry Seq[256]; // by fg * 16 + bg
};
extern const ColorSeqTable ColorSeqs;
void RunColorSlow(OutputRun& run, uint8_t fg, uint8_t bg);

inline void RunColor(OutputRun& run, uint8_t fg, uint8_t bg) {
    if (fg > 15 || bg > 15 || sizeof run.Bytes - run.Len < sizeof ColorSeqEntry::Bytes) {
        RunColorSlow(run, fg, bg);
        return;
    }
    const ColorSeqEntry& seq = ColorSeqs.Seq[fg * 16u + bg];
    __builtin_memcpy(run.Bytes + run.Len, seq.Bytes, sizeof seq.Bytes);
    run.Len += seq.Len;
    run.Colored = true;
    run.Fg = fg;
    run.Bg = bg;
}
