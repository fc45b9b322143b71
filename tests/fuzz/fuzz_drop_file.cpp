// Fuzzes the DOOR.SYS reader. The input becomes DOOR.SYS in a scratch folder and is read
// by ReadDropFile; each field must hold what its line says by the plain models of the line,
// number and name rules. Each line also goes through the number, date and time parsers alone.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "door/door_state.h"
#include "door/drop_file.h"
#include "door/platform/cp437_linux.h"
#include "tests/fake/fake_platform.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

std::uint8_t Low8(std::int32_t v) { return static_cast<std::uint8_t>(v & 0xFF); }
std::uint16_t Low16(std::int32_t v) { return static_cast<std::uint16_t>(v & 0xFFFF); }

// Characters first and first + 1 (1-based), for a text long enough to hold them.
std::string_view Pair(std::string_view text, std::size_t first) {
    return text.substr(first - 1, 2);
}

// The parsers on one line of the input, on their own.
void CheckPieces(const std::string& line) {
    const String255 text = fuzz::Str255(line);
    FUZZ_CHECK(ParseDropNumber(StrView(text)) == fuzz::ModelNumber(StrView(text)));
    // Shorter texts are the implementer's choice; they only must not fail.
    DropDate date{};
    ParseDropDate(text, date);
    if (line.size() >= 8) {
        FUZZ_CHECK(date.Month == Low8(fuzz::ModelNumber(Pair(line, 1))));
        FUZZ_CHECK(date.Day == Low8(fuzz::ModelNumber(Pair(line, 4))));
        FUZZ_CHECK(date.Year == Low8(fuzz::ModelNumber(Pair(line, 7))));
    }
    DropTime time{};
    ParseDropTime(text, time);
    if (line.size() >= 5) {
        FUZZ_CHECK(time.Hour == Low8(fuzz::ModelNumber(Pair(line, 1))));
        FUZZ_CHECK(time.Minute == Low8(fuzz::ModelNumber(Pair(line, 4))));
    }
}

bool Same(const String255& field, const std::string& line) { return StrView(field) == line; }

// The name rule, plainly: a line that decodes whole as UTF-8 (no overlong form, no surrogate,
// nothing past U+10FFFF) and holds a non-ASCII character gives one code page 437 byte per
// character, "?" for one code page 437 lacks; any other line stays as it is.
std::string ModelName(const std::string& line) {
    std::string out;
    bool beyond = false;
    for (std::size_t i = 0; i < line.size();) {
        const auto b = static_cast<unsigned char>(line[i]);
        std::size_t n = b < 0x80             ? 1
                        : (b & 0xE0) == 0xC0 ? 2
                        : (b & 0xF0) == 0xE0 ? 3
                        : (b & 0xF8) == 0xF0 ? 4
                                             : 0;
        if (n == 0 || i + n > line.size()) {
            return line;
        }
        std::uint32_t cp = n == 1 ? b : b & (0xFFu >> (n + 1));
        for (std::size_t k = 1; k < n; ++k) {
            const auto c = static_cast<unsigned char>(line[i + k]);
            if ((c & 0xC0) != 0x80) {
                return line;
            }
            cp = cp << 6 | (c & 0x3Fu);
        }
        const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if ((n > 1 && cp < least[n]) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return line;
        }
        beyond = beyond || n > 1;
        char byte = '?';
        for (unsigned v = 0; v < 256; ++v) {
            if ((v < 0x80 ? v : Cp437HighGlyphs[v - 0x80]) == cp) {
                byte = static_cast<char>(v);
                break;
            }
        }
        out += byte;
        i += n;
    }
    return beyond ? out : line;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    fuzz::WriteBytes(fuzz::ScratchDir() + "DOOR.SYS", bytes);

    std::vector<std::string> lines = fuzz::ModelLines(bytes);
    for (std::size_t n = 0; n < lines.size() && n < 60; ++n) {
        CheckPieces(lines[n]);
    }
    lines.resize(60); // a line the file does not have reads as empty
    auto line = [&lines](int n) -> const std::string& {
        return lines[static_cast<std::size_t>(n - 1)];
    };

    fake::Reset();
    std::memset(static_cast<void*>(&DoorState), 0, sizeof DoorState);
    DoorInit();
    try {
        ReadDropFile(fuzz::Str255(fuzz::ScratchDir()));
    } catch (const fake::ProgramEnd&) {
        FUZZ_FAIL("a readable DOOR.SYS ended the program");
    }

    const DoorStateRecord& d = DoorState;
    FUZZ_CHECK(d.DropFileLoaded);
    FUZZ_CHECK(StrView(d.DropFilePath) == fuzz::ScratchDir() + "DOOR.SYS");
    if (line(1).size() >= 4) {
        FUZZ_CHECK(d.ComNumber == Low8(fuzz::ModelNumber(line(1).substr(3, 1))));
    }
    FUZZ_CHECK(Same(d.UserName, ModelName(line(10))));
    FUZZ_CHECK(Same(d.DropLine11, line(11)));
    FUZZ_CHECK(Same(d.DropLine12, line(12)));
    FUZZ_CHECK(Same(d.DropLine13, line(13)));
    FUZZ_CHECK(Same(d.DropLine14, line(14)));
    FUZZ_CHECK(Same(d.DropLine35, line(35)));
    FUZZ_CHECK(Same(d.DropLine36, line(36)));
    FUZZ_CHECK(Same(d.DropLine50, line(50)));
    FUZZ_CHECK(static_cast<std::uint16_t>(d.DropLine15) == Low16(fuzz::ModelNumber(line(15))));
    FUZZ_CHECK(d.SecondsLeft == Low16(fuzz::ModelNumber(line(18))));
    FUZZ_CHECK(static_cast<std::uint16_t>(d.MinutesLeft) == Low16(fuzz::ModelNumber(line(19))));
    FUZZ_CHECK(d.DropLine20NotNG == (line(20) != "NG"));
    FUZZ_CHECK(static_cast<std::uint16_t>(d.DropLine49) == Low16(fuzz::ModelNumber(line(49))));
    // The count starts from the seconds read: 18.2 ticks a second, the fraction dropped.
    FUZZ_CHECK(d.TicksLeft == static_cast<std::int32_t>(d.SecondsLeft * 182 / 10));
    bool hooked = false;
    for (const std::string& entry : fake::Log()) {
        hooked = hooked || entry == "vector set";
    }
    FUZZ_CHECK(hooked);
    return 0;
}
