// Fuzzes the data-file loader and the three screens drawn from what it loaded. The input
// picks which of QUARVEX.TOP and QUARVEX.LIN exist, how long each is and their bytes; the
// load must end with run-time error 100 exactly when a file is short, and otherwise hold
// the files' first records. The screens must then show at most the 24 bytes of a name's
// field, whatever its length byte says, and never a byte from beside a field.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "door/door_state.h"
#include "door/output.h"
#include "tests/fake/fake_platform.h"
#include "tests/fuzz/fuzz_support.h"
#include "wall/screens.h"
#include "wall/store/data_files.h"
#include "wall/store/records.h"
#include "wall/store/wall_state.h"
#include "wall/visit_save.h"

namespace {

constexpr std::size_t TopSize = sizeof(TopTableRecord);
constexpr std::size_t LinSize = sizeof(LinerWallRecord);
constexpr std::size_t PanelBytes = 6 * sizeof(TopEntry); // what the panel can show
constexpr std::size_t SizeSlack = 64;                    // sizes tried past a record

// The input's first six bytes: which files exist, their sizes, and the byte that fills
// what the rest of the input does not cover.
struct Layout {
    bool TopPresent;
    bool LinPresent;
    std::size_t TopLen;
    std::size_t LinLen;
    char Filler;
};

Layout ReadLayout(const std::uint8_t* data, std::size_t size) {
    std::uint8_t h[6] = {};
    std::memcpy(h, data, size < sizeof h ? size : sizeof h);
    Layout l{};
    l.TopPresent = (h[0] & 1) != 0;
    l.LinPresent = (h[0] & 2) != 0;
    const std::size_t top = std::size_t{h[1]} | std::size_t{h[2]} << 8;
    const std::size_t lin = std::size_t{h[3]} | std::size_t{h[4]} << 8;
    // Mostly whole records, so that the screens get drawn; otherwise any length near one.
    l.TopLen = (h[0] & 4) != 0 ? TopSize : top % (TopSize + SizeSlack);
    l.LinLen = (h[0] & 8) != 0 ? LinSize : lin % (LinSize + SizeSlack);
    l.Filler = static_cast<char>(h[5]);
    return l;
}

std::string FileBytes(std::string_view payload, std::size_t len, char filler) {
    std::string out(len, filler);
    std::memcpy(out.data(), payload.data(), payload.size() < len ? payload.size() : len);
    return out;
}

std::string DefaultWall() {
    std::string liner = std::string("\x06Nobody") + std::string(18, '\0');
    for (int j = 1; j <= CellsPerLiner; ++j) {
        liner += "\xFA\x08";
    }
    std::string wall;
    for (int k = 1; k <= LinersOnWall; ++k) {
        wall += liner;
    }
    return wall;
}

std::string Path(const char* name) { return fuzz::ScratchDir() + name; }

// What `draw` sends, checked to reach the local screen and the caller alike.
template <typename Draw> std::string Captured(Draw draw) {
    const std::size_t remote = fake::Remote().size();
    const std::size_t local = fake::Local().size();
    draw();
    std::string out = fake::Remote().substr(remote);
    FUZZ_CHECK(fake::Local().substr(local) == out);
    return out;
}

void CheckScreen(const std::string& problem) {
    if (!problem.empty()) {
        FUZZ_FAIL(problem.c_str());
    }
}

// Only the data files and the lock files may stay in the folder.
void CheckNoStrayFiles() {
    for (const auto& entry : std::filesystem::directory_iterator(fuzz::ScratchDir())) {
        const std::string name = entry.path().filename().string();
        FUZZ_CHECK(name == "QUARVEX.TOP" || name == "QUARVEX.LIN" || name == "QUARVEX.LCK" ||
                   name == "QUARVEX.LK2");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Layout l = ReadLayout(data, size);
    const std::string_view payload =
        size > 6 ? std::string_view(reinterpret_cast<const char*>(data) + 6, size - 6) : "";
    const std::string_view topPart =
        payload.substr(0, PanelBytes < payload.size() ? PanelBytes : payload.size());
    const std::string_view linPart = payload.substr(topPart.size());
    const std::string topBytes = FileBytes(topPart, l.TopLen, l.Filler);
    const std::string linBytes = FileBytes(linPart, l.LinLen, l.Filler);

    for (const auto& entry : std::filesystem::directory_iterator(fuzz::ScratchDir())) {
        std::filesystem::remove(entry.path());
    }
    if (l.TopPresent) {
        fuzz::WriteBytes(Path("QUARVEX.TOP"), topBytes);
    }
    if (l.LinPresent) {
        fuzz::WriteBytes(Path("QUARVEX.LIN"), linBytes);
    }

    fake::Reset();
    std::memset(static_cast<void*>(&DoorState), 0, sizeof DoorState);
    std::memset(&TopTable, 0, sizeof TopTable);
    std::memset(&LinerWall, 0, sizeof LinerWall);
    DoorInit();
    HomeDir = fuzz::Str255(fuzz::ScratchDir());
    int code = -1;
    try {
        OpenPort(1);
        LoadDataFiles();
    } catch (const fake::ProgramEnd& end) {
        code = end.code;
    }

    const bool topShort = l.TopPresent && l.TopLen < TopSize;
    const bool linShort = l.LinPresent && l.LinLen < LinSize;
    bool present = false;
    const std::string topAfter = fuzz::ReadBytes(Path("QUARVEX.TOP"), present);
    const bool topThere = present;
    const std::string linAfter = fuzz::ReadBytes(Path("QUARVEX.LIN"), present);
    const bool linThere = present;
    // A file found is never written by the load; a missing one is created whole, unless
    // the load has already ended on the tally.
    FUZZ_CHECK(topThere);
    FUZZ_CHECK(topAfter == (l.TopPresent ? topBytes : std::string(TopSize, '\0')));
    if (topShort) {
        FUZZ_CHECK(code == ErrorShortRead);
        FUZZ_CHECK(linThere == l.LinPresent);
        FUZZ_CHECK(!linThere || linAfter == linBytes);
        CheckNoStrayFiles();
        return 0;
    }
    FUZZ_CHECK(linThere);
    FUZZ_CHECK(linAfter == (l.LinPresent ? linBytes : DefaultWall()));
    CheckNoStrayFiles();
    if (linShort) {
        FUZZ_CHECK(code == ErrorShortRead);
        return 0;
    }
    FUZZ_CHECK(code == -1);
    FUZZ_CHECK(std::memcmp(&TopTable, topAfter.data(), TopSize) == 0);
    FUZZ_CHECK(std::memcmp(&LinerWall, linAfter.data(), LinSize) == 0);

    try {
        CheckScreen(fuzz::TopSixProblem(Captured(DrawTopSix)));
        FUZZ_CHECK(Captured(DrawWall) == fuzz::ExpectedWallView());
        CheckScreen(fuzz::AuthorsViewProblem(Captured(DrawAuthors)));
    } catch (const fake::ProgramEnd&) {
        FUZZ_FAIL("drawing ended the program");
    }
    return 0;
}
