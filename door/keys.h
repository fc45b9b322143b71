// Key input from the local keyboard and the caller at once, with the terminal's cursor
// sequences and the PC's 0-prefixed extended keys turned into one set of key codes.
#pragma once

#include <stdint.h>

// The byte GetKey returns: a plain character, or one of these names.
enum class KeyCode : uint8_t {
    KeyUp = 1,
    KeyDown = 2,
    KeyRight = 3,
    KeyLeft = 4,
    KeyPageUp = 5,
    KeyPageDown = 6,
    KeyBackspace = 8,
    KeyTab = 9,
    KeyEnter = 13,
    KeyEscape = 27,
    KeyOther = 255,
};

constexpr uint8_t KeyByte(KeyCode k) { return static_cast<uint8_t>(k); }

bool LocalKeyReady();
uint8_t ReadLocalKey();
bool RemoteCharReady();
uint8_t ReadRemoteChar();
KeyCode GetKey();
