// The caller's character set: code page 437, the door's own, or UTF-8, which the line driver
// sends in its place; and how the caller's bytes become keys. The sysop says which, or leaves
// it to the door, which then asks the caller's terminal once, at the start of the visit.
// Nothing here touches the local console, which has its own rule.
#pragma once

#include <stdint.h>

#include "door/counted_string.h"

enum class Charset : uint8_t {
    Cp437, // bytes as they are
    Utf8,  // sent as UTF-8; keys read as UTF-8, a byte that is not UTF-8 is no key
    Auto,  // output: ask the terminal; keys: UTF-8 where well formed, any other byte cp437
};

// The platform's wake-up slot for the end of the wait for the terminal's answer.
constexpr uint8_t CharsetWakeSlot = 3;
// The wait for that answer, in ticks: about a second.
constexpr uint32_t CharsetAskTicks = 18;

struct LineCharsetRecord {
    bool Utf8Out;  // the line sends UTF-8
    Charset Keys;  // how the caller's bytes become keys
    bool Asked;    // the terminal was asked
    bool Answered; // and its answer came within the wait
};

extern LineCharsetRecord LineCharset;

// "cp437", "utf8" or "auto" in any case; false for anything else.
bool CharsetFromName(TextView name, Charset& out);
// After OpenPort, before the first screen: the line and the keys as the two settings name
// them (keys empty: as the output turns out). "auto" for the output asks the terminal: a
// character that takes two bytes in UTF-8, then the cursor position request; no answer
// within the wait means code page 437. In local mode nothing changes.
void StartCharset(TextView output, TextView keys);
