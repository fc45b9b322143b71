// The text-line reader shared by DOOR.SYS and the background screen. A line ends at CR,
// CR LF or a lone LF; 255 bytes of it are kept and the rest skipped; a 1Ah byte ends the
// text. One text file is open at a time, with its buffer here: no allocation.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "door/counted_string.h"

// Opens for reading as text; a failure ends with the run-time error report, whose place
// is `verb` and the file's name ("read DOOR.SYS").
void TextOpen(const String255& path, const char* verb);
// The same, opened once: false, and no report, when nothing there opens for reading (a
// missing name, no access, a folder). Something there that is no regular file is reported
// as TextOpen reports it.
bool TextTryOpen(const String255& path, const char* verb);
// Reading after the end gives an empty line and is no failure.
void TextReadLine(String255& line);
// True when no byte is left or the next byte is 1Ah.
bool TextEof();
void TextClose();

// The line rule alone, over bytes in memory: reads one line from data[pos, size) and
// returns the position after it (size once the text has ended).
size_t TextScanLine(const uint8_t* data, size_t size, size_t pos, String255& line);

// "verb NAME": the place of a run-time error report, with the last part of the path.
// The text lives in a buffer of its own until the next call.
const char* FilePlace(const char* verb, const String255& path);
