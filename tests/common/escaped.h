// Bytes as readable text, for the goldens, the stand-in's log and failure messages alike:
// ESC as \e, CR \r, LF \n, other bytes outside 32-126 as \xHH.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <string_view>

#include "door/counted_string.h"

namespace testbytes {

inline std::string Escaped(std::string_view bytes) {
    std::string out;
    for (const char c : bytes) {
        const auto b = static_cast<std::uint8_t>(c);
        if (b == 27) {
            out += "\\e";
        } else if (b == '\r') {
            out += "\\r";
        } else if (b == '\n') {
            out += "\\n";
        } else if (b < 32 || b > 126) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace testbytes

// The door's own views in a failure message: their bytes, as a std::string_view's would be.
inline std::ostream& operator<<(std::ostream& out, TextView text) {
    return out.write(text.data(), static_cast<std::streamsize>(text.size()));
}
