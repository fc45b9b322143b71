// The text-line rule over bytes in memory: where lines end, how much of a line is kept,
// where the text stops, and what reading past the end gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "door/text_file.h"
#include "tests/fake/fake_platform.h"

namespace {

// Reads lines the way the text-file sender does: one line, then stop at the end.
std::vector<std::string> ScanAll(const std::string& text) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
    std::vector<std::string> lines;
    std::size_t pos = 0;
    String255 line{};
    do {
        const std::size_t next = TextScanLine(data, text.size(), pos, line);
        EXPECT_GT(next, pos) << "no progress at byte " << pos;
        EXPECT_LE(next, text.size());
        if (next <= pos || lines.size() > text.size()) {
            break;
        }
        pos = next;
        lines.emplace_back(StrView(line));
    } while (pos < text.size());
    return lines;
}

std::string Show(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) {
        out += "\"" + fake::Escaped(l) + "\" ";
    }
    return out;
}

TEST(TextLine, LinesEndAtCrCrLfOrLfAndTheTextEndsAtCtrlZ) {
    const std::string x600(600, 'x');
    const std::string x256(256, 'x');
    const std::string x255(255, 'x');
    const struct {
        const char* name;
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {
        {"one line without an end", "abc", {"abc"}},
        {"CR LF", "a\r\nb\r\n", {"a", "b"}},
        {"lone CR", "a\rb", {"a", "b"}},
        {"lone LF", "a\nb\n", {"a", "b"}},
        {"LF CR is two ends", "a\n\rb", {"a", "", "b"}},
        {"CR CR LF is two ends", "a\r\r\nb", {"a", "", "b"}},
        {"empty lines", "\r\n\r\n", {"", ""}},
        {"255 bytes are kept whole", x255 + "\r\ny", {x255, "y"}},
        {"the 256th byte is skipped", x256 + "\ny", {x255, "y"}},
        {"the skipped rest runs to the line end", x600 + "\r\ny", {x255, "y"}},
        {"Ctrl-Z mid-line ends the text",
         "a\x1A"
         "b\r\nc",
         {"a"}},
        {"Ctrl-Z after a line end",
         "a\r\n\x1A"
         "b",
         {"a"}},
        {"Ctrl-Z in the skipped rest", x600 + "\x1A\r\nb", {x255}},
        {"control bytes and NUL are text",
         std::string("a\0b\xFF\t\x1b\r\n", 8),
         {std::string("a\0b\xFF\t\x1b", 6)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> got = ScanAll(c.text);
        EXPECT_EQ(got, c.lines) << "got " << Show(got) << "\nwant " << Show(c.lines);
    }
}

TEST(TextLine, ReadingAtOrPastTheEndGivesAnEmptyLineAgainAndAgain) {
    const std::string text = "ab\r\n\x1A"
                             "cd";
    const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
    for (const std::size_t from : {std::size_t{4}, text.size(), text.size() + 3}) {
        SCOPED_TRACE("from byte " + std::to_string(from));
        std::size_t pos = from;
        for (int round = 1; round <= 2; ++round) {
            String255 line{};
            StrStore(line, "left over");
            const std::size_t next = TextScanLine(data, text.size(), pos, line);
            EXPECT_EQ(StrView(line), "") << "round " << round;
            EXPECT_GE(next, std::min(pos, text.size())) << "round " << round;
            pos = next;
        }
    }
    String255 line{};
    StrStore(line, "left over");
    EXPECT_EQ(TextScanLine(data, 0, 0, line), 0u) << "an empty text";
    EXPECT_EQ(StrView(line), "");
}

} // namespace
