// DOOR.SYS as no BBS would write it: cut at every length, longer than its 52 lines, lines
// past 255 bytes, a folder in its place, and random bytes. ReadDropFile must return with
// each field as its line says (an absent line reads empty), and never end the visit.
// DOOR32.SYS cut and random: read whole, or refused as a set-up error, nothing between.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "door/drop_file.h"
#include "door/platform/end_handling.h"
#include "tests/fuzz/models.h"
#include "tests/unit/kit_fixture.h"

namespace {

using kit::Str;

// Line n of a file of 54 lines, each telling its number, with the lines that drive the
// door (and two number lines) holding values of their own.
std::string LineText(int n) {
    switch (n) {
    case 1: return "COM2:";
    case 10: return "Ada Lovelace";
    case 14: return "hunter2";
    case 18: return "1200";
    case 19: return "-20";
    case 20: return "NG";
    default: return "L" + std::to_string(n);
    }
}

std::uint16_t Low16(std::int32_t v) { return static_cast<std::uint16_t>(v & 0xFFFF); }

class HostileDropFile : public kit::KitTest {
  protected:
    // A fresh start for DoorState (the machine stays: resetting it for every length would
    // cost more than the reading), then ReadDropFile on the scratch folder; true when it
    // returned instead of ending the program.
    bool Read() {
        SetEndHandler(nullptr);
        std::memset(static_cast<void*>(&DoorState), 0, sizeof DoorState);
        DoorInit();
        return kit::RunToEnd([this] { ReadDropFile(DirStr()); }) == -1;
    }
};

// Cut after every byte, with CR LF and with LF line ends: a line that was cut holds what
// is left of it, and the lines after it read empty. Lines 53 and 54 change nothing.
TEST_F(HostileDropFile, EveryTruncatedLengthReadsWhatIsLeft) {
    for (const std::string end : {"\r\n", "\n"}) {
        std::string file;
        std::vector<std::size_t> starts; // where line n begins, n = 1..54
        for (int n = 1; n <= 54; ++n) {
            starts.push_back(file.size());
            file += LineText(n) + end;
        }
        // Line n as it stands in the first `len` bytes.
        auto left = [&](int n, std::size_t len) {
            const std::size_t start = starts[static_cast<std::size_t>(n - 1)];
            const std::string text = LineText(n);
            return len <= start ? std::string()
                                : text.substr(0, std::min(text.size(), len - start));
        };
        for (std::size_t len = 0; len <= file.size(); ++len) {
            SCOPED_TRACE("line end " + fake::Escaped(end) + ", " + std::to_string(len) + " bytes");
            WriteFile("DOOR.SYS", file.substr(0, len));
            ASSERT_TRUE(Read());
            const std::string line1 = left(1, len);
            EXPECT_EQ(DoorState.ComNumber, line1.size() >= 4 ? 2 : 0);
            EXPECT_EQ(StrView(DoorState.UserName), left(10, len));
            EXPECT_EQ(StrView(DoorState.DropLine14), left(14, len));
            EXPECT_EQ(DoorState.SecondsLeft, Low16(fuzz::ModelNumber(left(18, len))));
            EXPECT_EQ(DoorState.TicksLeft, DoorState.SecondsLeft * 182 / 10);
            EXPECT_EQ(DoorState.MinutesLeft, fuzz::ModelNumber(left(19, len)));
            EXPECT_EQ(DoorState.DropLine20NotNG, left(20, len) != "NG");
            EXPECT_EQ(StrView(DoorState.DropLine50), left(50, len));
            EXPECT_TRUE(DoorState.DropFileLoaded);
            if (HasFailure()) {
                return; // one length shows the fault; the rest would repeat it
            }
        }
    }
}

// A line longer than a field keeps its first 255 bytes; the rest of it is skipped and
// never spills into the next line's field.
TEST_F(HostileDropFile, LongLinesStopAt255BytesAndStayOnTheirLine) {
    for (const std::size_t len : {254u, 255u, 256u, 300u, 4095u, 4096u, 4097u, 10000u}) {
        for (const char fill : {'x', '\xFF', '\0'}) {
            SCOPED_TRACE(std::to_string(len) + " bytes of " + fake::Escaped(std::string(1, fill)));
            std::string file = "COM1:\r\n";
            for (int n = 2; n <= 9; ++n) {
                file += "\r\n";
            }
            file += std::string(len, fill) + "\r\nafter\r\n";
            WriteFile("DOOR.SYS", file);
            ASSERT_TRUE(Read());
            EXPECT_EQ(StrView(DoorState.UserName),
                      std::string(std::min<std::size_t>(len, 255), fill));
            EXPECT_EQ(StrView(DoorState.DropLine11), "after");
            EXPECT_EQ(DoorState.ComNumber, 1);
        }
    }
}

// A folder that bears the name is no drop file: nothing is read, and the visit goes on
// with the defaults and no time limit.
TEST_F(HostileDropFile, AFolderNamedDoorSysIsNotRead) {
    std::filesystem::create_directory(Dir() + "DOOR.SYS");
    ASSERT_TRUE(Read());
    EXPECT_FALSE(DoorState.DropFileLoaded);
    EXPECT_EQ(StrView(DoorState.UserName), "UnKnown");
    EXPECT_EQ(DoorState.TicksLeft, 0);
}

// Random files from the bytes that matter to the reader, under fixed seeds: every field
// as its line says by the plain line and number rules.
TEST_F(HostileDropFile, RandomBytesGiveTheFieldsTheirLinesSay) {
    constexpr char bytes[] = "\r\n\x1A\x00\xFF $+-/:0123456789AaFfGNCOM";
    const std::string alphabet(bytes, sizeof bytes - 1);
    for (const std::uint32_t seed : {1u, 2u, 3u, 4u}) {
        std::mt19937 rng(seed);
        for (int round = 1; round <= 100; ++round) {
            const std::size_t len = rng() % 1500;
            std::string file(len, ' ');
            for (char& c : file) {
                c = alphabet[rng() % alphabet.size()];
            }
            SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round));
            WriteFile("DOOR.SYS", file);
            ASSERT_TRUE(Read());
            std::vector<std::string> lines = fuzz::ModelLines(file);
            lines.resize(60);
            EXPECT_EQ(StrView(DoorState.UserName), lines[9]);
            EXPECT_EQ(StrView(DoorState.DropLine36), lines[35]);
            EXPECT_EQ(DoorState.SecondsLeft, Low16(fuzz::ModelNumber(lines[17])));
            EXPECT_EQ(static_cast<std::uint16_t>(DoorState.DropLine26),
                      Low16(fuzz::ModelNumber(lines[25])));
            EXPECT_EQ(DoorState.DropLine20NotNG, lines[19] != "NG");
            if (lines[0].size() >= 4) {
                EXPECT_EQ(DoorState.ComNumber,
                          static_cast<std::uint8_t>(fuzz::ModelNumber(lines[0].substr(3, 1))));
            }
            if (HasFailure()) {
                FAIL() << "file: \"" << fake::Escaped(file) << "\"";
            }
        }
    }
}

// DOOR32.SYS cut after every byte: every cut before the node's digit leaves a number line
// empty and is refused (exit 255, nothing read); from there on the file reads whole.
TEST_F(HostileDropFile, Door32CutAtEveryLengthIsReadWholeOrRefused) {
    const std::string file = "2\r\n5\r\n38400\r\nBoard\r\n1\r\nAda Lovelace\r\nada\r\n10\r\n"
                             "30\r\n1\r\n7\r\n";
    const std::size_t whole = file.size() - 2; // through the node's digit
    for (std::size_t len = 0; len <= file.size(); ++len) {
        SCOPED_TRACE(std::to_string(len) + " bytes");
        WriteFile("DOOR32.SYS", file.substr(0, len));
        SetEndHandler(nullptr);
        std::memset(static_cast<void*>(&DoorState), 0, sizeof DoorState);
        DoorInit();
        const int code = kit::RunToEnd([this] { ReadDoor32File(DirStr(), {}); });
        if (len < whole) {
            EXPECT_EQ(code, 255);
            EXPECT_FALSE(DoorState.DropFileLoaded);
        } else {
            ASSERT_EQ(code, -1);
            EXPECT_EQ(StrView(DoorState.UserName), "Ada Lovelace");
            EXPECT_EQ(DoorState.SecondsLeft, 1800);
            EXPECT_EQ(DoorState.DropLine4, 7);
        }
        if (HasFailure()) {
            return;
        }
    }
}

// Random DOOR32.SYS files: each is read (a comm type of 0, 1 or 2, a name) or refused with
// exit 255; nothing else ends the reading.
TEST_F(HostileDropFile, Door32RandomBytesAreReadOrRefused) {
    constexpr char bytes[] = "\r\n\x1A\x00\xFF\xC3\xB6 $+-0123456789Ab";
    const std::string alphabet(bytes, sizeof bytes - 1);
    std::mt19937 rng(7);
    for (int round = 1; round <= 400; ++round) {
        std::string file(rng() % 60, ' ');
        for (char& c : file) {
            c = alphabet[rng() % alphabet.size()];
        }
        SCOPED_TRACE("file: \"" + fake::Escaped(file) + "\"");
        WriteFile("DOOR32.SYS", file);
        SetEndHandler(nullptr);
        std::memset(static_cast<void*>(&DoorState), 0, sizeof DoorState);
        DoorInit();
        const int code = kit::RunToEnd([this] { ReadDoor32File(DirStr(), {}); });
        ASSERT_TRUE(code == -1 || code == 255) << code;
        if (code == -1) {
            EXPECT_LE(DoorState.Door32CommType, 2);
            EXPECT_GT(StrLength(DoorState.UserName), 0u);
        }
    }
}

} // namespace
