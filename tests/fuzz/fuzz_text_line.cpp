// Fuzzes the text-line reader. Each input is split into lines three ways: by TextScanLine
// over the bytes in memory, by a plain model of the line rule, and by the file reader over
// the same bytes on disk, whose buffer refills fall at other places. All three must agree,
// and every scan must move forward.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "door/text_file.h"
#include "tests/fake/fake_platform.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

std::vector<std::string> ScanLines(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < size) {
        String255 line;
        std::memset(&line, 0xCC, sizeof line); // whatever a line held before
        const std::size_t next = TextScanLine(data, size, pos, line);
        FUZZ_CHECK(next > pos);
        FUZZ_CHECK(next <= size);
        lines.emplace_back(StrView(line));
        pos = next;
    }
    // Past the end: an empty line, and the position stays at the end.
    String255 after = fuzz::Str255("stale");
    FUZZ_CHECK(TextScanLine(data, size, size, after) == size);
    FUZZ_CHECK(after.Len == 0);
    return lines;
}

// The way the background screen is read: one line, then stop at the end of the text.
std::vector<std::string> FileLines(std::string_view bytes) {
    const std::string path = fuzz::ScratchDir() + "LINES.TXT";
    fuzz::WriteBytes(path, bytes);
    std::vector<std::string> lines;
    try {
        const String255 p = fuzz::Str255(path);
        TextOpen(p, "read");
        String255 line{};
        do {
            TextReadLine(line);
            lines.emplace_back(StrView(line));
            FUZZ_CHECK(lines.size() <= bytes.size() + 1);
        } while (!TextEof());
        TextReadLine(line); // after the end: empty, no failure
        FUZZ_CHECK(line.Len == 0);
        TextClose();
    } catch (const fake::ProgramEnd&) {
        FUZZ_FAIL("a readable file ended the program");
    }
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> model = fuzz::ModelLines(bytes);
    FUZZ_CHECK(ScanLines(data, size) == model);
    const std::vector<std::string> fromFile = FileLines(bytes);
    if (size == 0) {
        FUZZ_CHECK(fromFile == std::vector<std::string>{""});
    } else {
        FUZZ_CHECK(fromFile == model);
    }
    return 0;
}
