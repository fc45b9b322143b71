// Terminal output: every byte the door shows goes through SendChar, to the local screen
// and then, past the time and carrier guards, to the caller. ANSI colour and cursor
// builders, the text-file sender and the FileCanOpen probe sit on top of it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "door/counted_string.h"

// PcColor mod 8 to the ANSI colour digit: PC blue (1) is ANSI 4, PC red (4) is ANSI 1.
constexpr std::array<std::uint8_t, 8> AnsiColorMap = {0, 4, 2, 6, 1, 5, 3, 7};

// ESC "[0;3k" m for k = 0-7 and ESC "[0;1;3k" m for 8-15, in ANSI colour order.
extern const std::array<String255, 16> AnsiColorSeq;
extern const String255 AnsiClearSeq; // ESC "[2J" clears the screen
extern const String255 AnsiResetSeq; // ESC "[0m" resets the attributes
extern const String255 AnsiHomeSeq;  // ESC "[H" puts the cursor at (1, 1)

void SendChar(std::uint8_t b);
// The bytes one after another, each as SendChar sends it.
void SendBytes(const std::uint8_t* bytes, std::size_t n);
// Returns once every byte sent has left for the caller, who is still there.
void FlushOutput();
void SendString(std::string_view s);
template <std::size_t N> void SendString(const CountedString<N>& s) { SendString(StrView(s)); }
void SendLine(std::string_view s);
template <std::size_t N> void SendLine(const CountedString<N>& s) { SendLine(StrView(s)); }
void SetColor(std::uint8_t fg, std::uint8_t bg);
// The colour of the last SetColor once more (a reset when there was none since the last
// clear), for a message that drew in its own colour over what the door was showing.
void SendColorAgain();
void ClearScreen();
void GotoXY(std::uint8_t column, std::uint8_t row);
void SendTextFile(const String255& path);
bool FileCanOpen(const String255& path);
