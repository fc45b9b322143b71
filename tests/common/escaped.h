// Bytes as readable text, for the goldens, the stand-in's log and failure messages alike:
// ESC as \e, CR \r, LF \n, other bytes outside 32-126 as \xHH.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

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
