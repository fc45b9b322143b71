// QUARVEX.ANS as no sysop drew it: our background cut at every length and run on past its
// end, lines past 255 bytes, stray line ends and Ctrl-Z, random bytes, and a folder in its
// place. SendTextFile must send each line of the text with CR LF, and nothing else.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "door/output.h"
#include "door/platform/end_handling.h"
#include "tests/fuzz/models.h"
#include "tests/unit/kit_fixture.h"

namespace {

// What the caller must receive for a background of these bytes: each line of the text,
// and at least one, followed by CR LF.
std::string ExpectedSent(const std::string& bytes) {
    std::vector<std::string> lines = fuzz::ModelLines(bytes);
    if (lines.empty()) {
        lines.emplace_back(); // an empty file still sends one line end
    }
    std::string out;
    for (const std::string& line : lines) {
        out += line + "\r\n";
    }
    return out;
}

class HostileScreenFile : public kit::KitTest {
  protected:
    // The screen sent on a freshly opened line: what the caller got, or "ended N" when the
    // program ended instead. The machine stays; only what came after the opening counts.
    std::string Sent() {
        SetEndHandler(nullptr);
        std::memset(static_cast<void*>(&DoorState), 0, sizeof DoorState);
        DoorInit();
        OpenRemote();
        const String255 path = PathStr("QUARVEX.ANS");
        const int code = kit::RunToEnd([&path] { SendTextFile(path); });
        if (code != -1) {
            return "ended " + std::to_string(code);
        }
        return NewRemote();
    }
};

std::string OurBackground() {
    std::ifstream in(std::string(PLINTHAR_SOURCE_DIR) + "/assets/QUARVEX.ANS", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every cut of our own background, then the same with text and a Ctrl-Z run on after it:
// nothing from the Ctrl-Z on is sent.
TEST_F(HostileScreenFile, EveryCutOfOurBackgroundSendsTheLinesItHolds) {
    const std::string ours = OurBackground();
    ASSERT_GT(ours.size(), 1000u) << "assets/QUARVEX.ANS is missing";
    const std::string longer = ours + "\r\nrun on\x1A" + "after the end\r\n";
    for (std::size_t len = 0; len <= longer.size(); ++len) {
        const std::string bytes = longer.substr(0, len);
        WriteFile("QUARVEX.ANS", bytes);
        ASSERT_PRED_FORMAT2(kit::BytesEqual, Sent(), ExpectedSent(bytes)) << len << " bytes";
    }
}

TEST_F(HostileScreenFile, OddLinesAreSentByTheLineRule) {
    const std::string nul("a\0b\r\n", 5);
    const std::string long300 = std::string(300, '#') + "\r\nz";
    const std::string kept300 = std::string(255, '#') + "\r\nz\r\n";
    constexpr std::size_t ReaderBuffer = 16384; // what the reader reads at once
    const std::string acrossBuffer = std::string(ReaderBuffer + 900, 'q') + "\r\nz";
    const std::string keptAcross = std::string(255, 'q') + "\r\nz\r\n";
    const std::string crAtBufferEnd = std::string(ReaderBuffer - 1, '\xDB') + "\r\nz";
    const std::string keptCrAtEnd = std::string(255, '\xDB') + "\r\nz\r\n";
    const std::string endStartsBuffer = std::string(ReaderBuffer, 'e') + "\x1A\r\nhidden";
    const std::string keptBeforeEnd = std::string(255, 'e') + "\r\n";
    const struct {
        const char* name;
        std::string bytes;
        std::string sent;
    } cases[] = {
        {"empty file",                        "",              "\r\n"           },
        {"only Ctrl-Z",                       "\x1A",          "\r\n"           },
        {"lone LF and lone CR end lines",     "a\nb\rc",       "a\r\nb\r\nc\r\n"},
        {"LF CR is two line ends",            "a\n\rb",        "a\r\n\r\nb\r\n" },
        {"NUL bytes are text",                nul,             nul              },
        {"a 300-byte line keeps 255",         long300,         kept300          },
        {"a line across the reader's buffer", acrossBuffer,    keptAcross       },
        {"CR ends a buffer, LF starts one",   crAtBufferEnd,   keptCrAtEnd      },
        {"Ctrl-Z starts a buffer",            endStartsBuffer, keptBeforeEnd    },
        {"Ctrl-Z mid-line",                   "ab\032cd",      "ab\r\n"         },
    };
    for (const auto& c : cases) {
        WriteFile("QUARVEX.ANS", c.bytes);
        EXPECT_PRED_FORMAT2(kit::BytesEqual, Sent(), c.sent) << c.name;
    }
}

// A folder that bears the name is no background: nothing is sent, and no failure.
TEST_F(HostileScreenFile, AFolderInItsPlaceSendsNothing) {
    std::filesystem::create_directory(Dir() + "QUARVEX.ANS");
    EXPECT_EQ(Sent(), "");
}

TEST_F(HostileScreenFile, RandomBytesAreSentByTheLineRule) {
    constexpr char bytes[] = "\r\n\x1A\x1B[;0123456789m\xDB\xB0 \x00\xFF";
    const std::string alphabet(bytes, sizeof bytes - 1);
    for (const std::uint32_t seed : {11u, 12u, 13u}) {
        std::mt19937 rng(seed);
        for (int round = 1; round <= 50; ++round) {
            std::string file(rng() % 9000, ' ');
            for (char& c : file) {
                // Mostly screen bytes, now and then any byte at all.
                c = rng() % 8 == 0 ? static_cast<char>(rng()) : alphabet[rng() % alphabet.size()];
            }
            WriteFile("QUARVEX.ANS", file);
            ASSERT_PRED_FORMAT2(kit::BytesEqual, Sent(), ExpectedSent(file))
                << "seed " << seed << " round " << round;
        }
    }
}

} // namespace
