// Text in the character set of the user's locale (what the terminal speaks, as LC_ALL,
// LC_CTYPE or LANG say): its name, and single characters to and from Unicode code points.
// For the sysop's tool, which reads names from its command line and shows the data files'
// code page 437 on the terminal. The door itself never uses it: the line stays code page 437.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The locale's character set as iconv names it: "UTF-8", "ISO-8859-15", "ANSI_X3.4-1968"
// (plain ASCII, the C and POSIX locales). A locale that is named but not installed counts
// by its name's part after the dot ("en_US.UTF-8" is UTF-8).
const char* LocaleCharset();

// Converts `len` bytes of locale text into at most `capacity` code points in `out`. Returns
// how many it stored; -1 when the bytes are not text of that set (then `bad` is the offset
// of the first byte that is not) or when there are more than `capacity` characters; -2
// when this system cannot convert from that set at all.
int LocaleTextToUnicode(const char* text, size_t len, uint32_t* out, size_t capacity, size_t& bad);

// Writes code point cp in the locale's character set into out (room for 8 bytes) and
// returns the number of bytes: its own bytes, or a one-byte stand-in that the set has
// ('.' for a middle dot in ASCII), or '?' when the set has neither.
size_t UnicodeToLocaleText(uint32_t cp, char* out);
