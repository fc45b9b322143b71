// The test bench for the liner wall: the kit's fresh machine with the wall's own globals
// cleared as at program start, a home folder for the data files, the byte sequences of the
// wall's screens spelled out, keys scripted from either side, and golden files for whole
// screens (compared, or rewritten when the environment says UPDATE=1).
#pragma once

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <iterator>

#include "door/platform/console.h"
#include "tests/unit/kit_fixture.h"
#include "wall/net/net_import.h"
#include "wall/store/records.h"
#include "wall/store/wall_state.h"

namespace wall {

using kit::E;

// The foreground colours on black, exactly as a terminal receives them: Fg[c] for PcColor c.
struct ColorSequences {
    std::array<std::string, 16> Seq;
    const std::string& operator[](int c) const { return Seq.at(static_cast<std::size_t>(c)); }
};
inline const ColorSequences Fg = {
    {
     E(R"(\e[0;30;40m)"),
     E(R"(\e[0;34;40m)"),
     E(R"(\e[0;32;40m)"),
     E(R"(\e[0;36;40m)"),
     E(R"(\e[0;31;40m)"),
     E(R"(\e[0;35;40m)"),
     E(R"(\e[0;33;40m)"),
     E(R"(\e[0;37;40m)"),
     E(R"(\e[0;1;30;40m)"),
     E(R"(\e[0;1;34;40m)"),
     E(R"(\e[0;1;32;40m)"),
     E(R"(\e[0;1;36;40m)"),
     E(R"(\e[0;1;31;40m)"),
     E(R"(\e[0;1;35;40m)"),
     E(R"(\e[0;1;33;40m)"),
     E(R"(\e[0;1;37;40m)"),
     }
};
inline const std::string WhiteOnBlue = E(R"(\e[0;1;37;44m)");
inline const std::string Dot = "\xFA";

inline std::string Goto(int column, int row) {
    return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}
inline std::string Repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        out += s;
    }
    return out;
}

// Row i of the wall view for a liner of 70 blank cells.
inline std::string BlankWallRow(int i) { return Goto(6, 7 + i) + Fg[8] + Repeat(Dot, 70); }
inline std::string BlankWallView() {
    std::string out;
    for (int i = 1; i <= 13; ++i) {
        out += BlankWallRow(i);
    }
    return out;
}
// Row i of the authors view: the name and spaces up to column 76.
inline std::string AuthorsRow(int i, std::string_view name) {
    return Goto(6, 7 + i) + Fg[13] + std::string(name) + std::string(71 - name.size(), ' ');
}
inline std::string NobodyAuthorsView() {
    std::string out;
    for (int i = 1; i <= 13; ++i) {
        out += AuthorsRow(i, "Nobody");
    }
    return out;
}
// The menu bar with `item` highlighted.
inline std::string Bar(int item) {
    auto label = [item](int n, const char* text) {
        return (n == item ? WhiteOnBlue : std::string()) + text + Fg[8];
    };
    return Goto(23, 22) + Fg[8] + "[" + label(1, "WRiTE LiNE") + "] [" +
           label(2, "WHO WROTE THiS") + "] [" + label(3, "QUiT") + "]";
}
// The editor's prompt with its swatch in `color`.
inline std::string Prompt(int color) {
    return Goto(23, 22) + Fg[7] + "Write your liner - Current Color [" + Fg[color] + "\xFE" +
           Fg[7] + "]";
}

// The default liner exactly as a created QUARVEX.LIN holds it.
inline std::string DefaultLinerBytes() {
    return std::string("\x06Nobody", 7) + std::string(18, '\0') + Repeat("\xFA\x08", 70);
}
inline std::string DefaultLinBytes() { return Repeat(DefaultLinerBytes(), 13); }

template <typename T> std::string BytesOf(const T& record) {
    return {reinterpret_cast<const char*>(&record), sizeof record};
}
template <typename T> void FillFrom(T& record, std::string_view bytes) {
    ASSERT_EQ(bytes.size(), sizeof record);
    std::memcpy(&record, bytes.data(), sizeof record);
}

// The wall as a created file holds it: every author "Nobody", every cell blank.
inline void DefaultWall() {
    LinerWall = LinerWallRecord{};
    for (int k = 1; k <= LinersOnWall; ++k) {
        StrStore(Liner(k).Author, "Nobody");
        for (int j = 1; j <= CellsPerLiner; ++j) {
            Cell(Liner(k), j) = BlankCell;
        }
    }
}
inline void SetEntry(int k, std::string_view name, std::int32_t count) {
    StrStore(Entry(k).Name, name);
    SetCount(Entry(k), count);
}

// An entry of the tally as a test expects it.
struct Row {
    int entry;
    std::string name;
    std::int32_t count;
};
// Every entry against the rows given; an entry without a row must be free with count 0.
inline ::testing::AssertionResult TallyIs(const std::vector<Row>& rows) {
    for (int k = 1; k <= 500; ++k) {
        std::string name;
        std::int32_t count = 0;
        for (const Row& r : rows) {
            if (r.entry == k) {
                name = r.name;
                count = r.count;
            }
        }
        if (StrView(Entry(k).Name) != name || CountOf(Entry(k)) != count) {
            return ::testing::AssertionFailure()
                   << "entry " << k << " is (" << StrView(Entry(k).Name) << ", "
                   << CountOf(Entry(k)) << "), expected (" << name << ", " << count << ")";
        }
    }
    return ::testing::AssertionSuccess();
}

// A key as the caller's terminal sends it and as the local keyboard gives it.
struct Key {
    std::string Caller;
    std::string Local;
};
inline Key Plain(std::string_view bytes) { return {std::string(bytes), std::string(bytes)}; }
inline Key Byte(std::uint8_t b) { return Plain(std::string(1, static_cast<char>(b))); }
inline const Key Up{E(R"(\e[A)"), E(R"(\0H)")};
inline const Key Down{E(R"(\e[B)"), E(R"(\0P)")};
inline const Key Right{E(R"(\e[C)"), E(R"(\0M)")};
inline const Key Left{E(R"(\e[D)"), E(R"(\0K)")};
inline const Key PageUp{E(R"(\0I)"), E(R"(\0I)")};
inline const Key PageDown{E(R"(\0Q)"), E(R"(\0Q)")};
inline const Key Other{E(R"(\0G)"), E(R"(\0G)")}; // a PC key the door has no name for
inline const Key Enter = Plain("\r");
inline const Key Escape = Plain("\x1b");
inline const Key Backspace = Plain("\b");
inline const Key Tab = Plain("\t");

// Where the keys come from and which line is open.
enum class Side { CallerOnRemoteLine, LocalOnRemoteLine, LocalOnLocalLine };
inline const char* SideName(Side s) {
    switch (s) {
    case Side::CallerOnRemoteLine: return "keys from the caller";
    case Side::LocalOnRemoteLine: return "local keys on a remote line";
    case Side::LocalOnLocalLine: return "local keys in local mode";
    }
    return "?";
}
constexpr std::array<Side, 3> AllSides = {Side::CallerOnRemoteLine, Side::LocalOnRemoteLine,
                                          Side::LocalOnLocalLine};

// One key every 100 ms, so that a lone ESC is never taken for the start of a sequence.
inline void Script(Side side, const std::vector<Key>& keys, std::uint32_t firstMs = 100) {
    std::uint32_t at = firstMs;
    for (const Key& k : keys) {
        if (side == Side::CallerOnRemoteLine) {
            fake::RemoteBytes(k.Caller, at);
        } else {
            fake::LocalKeys(k.Local, at);
        }
        at += 100;
    }
}
template <typename... K> std::vector<Key> Keys(const K&... keys) { return {keys...}; }
inline std::vector<Key> Typed(std::string_view text) {
    std::vector<Key> keys;
    for (const char c : text) {
        keys.push_back(Plain(std::string(1, c)));
    }
    return keys;
}
inline std::vector<Key> operator+(std::vector<Key> a, const std::vector<Key>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Whole screens as text, one escape sequence or line a line, in the escaped notation; a run
// of four or more equal bytes is written once with its count, "\xFA{70}", and a literal "{"
// as \x7B, so the text stays one to one with the bytes and has no trailing blanks.
inline std::string GoldenPiece(std::string_view bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t n = 1;
        while (i + n < bytes.size() && bytes[i + n] == bytes[i]) {
            ++n;
        }
        const std::string one = bytes[i] == '{' ? "\\x7B" : fake::Escaped(bytes.substr(i, 1));
        if (n >= 4) {
            out += one + "{" + std::to_string(n) + "}";
        } else {
            for (std::size_t k = 0; k < n; ++k) {
                out += one;
            }
        }
        i += n;
    }
    if (!out.empty() && out.back() == ' ') {
        out.back() = '\\';
        out += "x20";
    }
    return out;
}
inline std::string GoldenText(std::string_view bytes) {
    std::string out;
    std::string piece;
    auto flush = [&] {
        if (!piece.empty()) {
            out += GoldenPiece(piece) + "\n";
            piece.clear();
        }
    };
    for (const char c : bytes) {
        if (c == '\x1b') {
            flush();
        }
        piece += c;
        if (c == '\n') {
            flush();
        }
    }
    flush();
    return out;
}
inline ::testing::AssertionResult MatchesGolden(const std::string& name, std::string_view bytes) {
    const std::string path = std::string(PLINTHAR_SOURCE_DIR) + "/tests/golden/" + name;
    const std::string text = GoldenText(bytes);
    const char* update = std::getenv("UPDATE");
    if (update != nullptr && std::string_view(update) == "1") {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
        return out.good() ? ::testing::AssertionSuccess() << "rewrote " << path
                          : ::testing::AssertionFailure() << "cannot write " << path;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return ::testing::AssertionFailure()
               << "no golden file " << path << " (UPDATE=1 writes it)";
    }
    const std::string want((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (want == text) {
        return ::testing::AssertionSuccess();
    }
    std::size_t line = 1;
    std::size_t at = 0;
    while (at < want.size() && at < text.size() && want[at] == text[at]) {
        line += want[at] == '\n' ? 1u : 0u;
        ++at;
    }
    auto lineAt = [line](const std::string& s) {
        std::size_t n = 1;
        std::size_t from = 0;
        while (n < line && from != std::string::npos) {
            from = s.find('\n', from);
            from = from == std::string::npos ? from : from + 1;
            ++n;
        }
        return from == std::string::npos ? std::string("<end>")
                                         : s.substr(from, s.find('\n', from) - from);
    };
    return ::testing::AssertionFailure()
           << path << ":" << line << "\n  expected: " << lineAt(want)
           << "\n  actual:   " << lineAt(text) << "\n(UPDATE=1 rewrites the file after a review)";
}

// The kit's fresh machine, plus the wall's globals as zero as at program start, and the
// scratch folder as the wall's home.
class WallTest : public kit::KitTest {
  protected:
    void SetUp() override {
        kit::KitTest::SetUp();
        FreshWall();
    }
    void TearDown() override {
        CloseWhatTheProgramLeftOpen();
        // A test that took away permissions gives them back so the folder can go.
        std::error_code ec;
        for (const auto& e : std::filesystem::recursive_directory_iterator(Dir(), ec)) {
            std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        }
        kit::KitTest::TearDown();
    }

    // A new program start: the machine, DoorState and the wall's globals. Files stay.
    void FreshWall() {
        CloseWhatTheProgramLeftOpen();
        Fresh();
        LinerWall = LinerWallRecord{};
        TopTable = TopTableRecord{};
        HomeDir = String255{};
        RaDir = String255{};
        LinerWritten = false;
        RemoteLinerRefused = nullptr;
    }
    void UseScratchAsHome() { HomeDir = DirStr(); }

    // A real program's end closes every file it had open, and with it goes the data files'
    // lock; an end caught by the stand-in closes nothing, so the tests close the files in
    // the scratch folder that the ended program left open.
    void CloseWhatTheProgramLeftOpen() const {
        std::vector<int> left;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
            const auto target = std::filesystem::read_symlink(e.path(), ec);
            if (!ec && target.string().rfind(Dir(), 0) == 0) {
                left.push_back(std::stoi(e.path().filename().string()));
            }
        }
        for (const int fd : left) {
            ::close(fd);
        }
    }

    void Open(Side side) {
        if (side == Side::LocalOnLocalLine) {
            OpenLocal();
        } else {
            OpenRemote();
        }
    }
    // What the door drew since the mark. On a remote line both sides must have seen the
    // same bytes; in local mode the caller sees nothing.
    ::testing::AssertionResult SameOnBothSides(Side side) const {
        const std::string expectedRemote = side == Side::LocalOnLocalLine ? "" : NewLocal();
        if (NewRemote() == expectedRemote) {
            return ::testing::AssertionSuccess();
        }
        return kit::BytesEqual("caller's bytes", "local screen's bytes", NewRemote(),
                               expectedRemote);
    }

    std::string ReadFile(const std::string& name) const {
        std::ifstream in(Dir() + name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    bool Exists(const std::string& name) const {
        return std::filesystem::exists(std::filesystem::path(Dir()) / name);
    }
    // The names in a folder of the scratch folder, in byte order.
    std::vector<std::string> Listing(const std::string& sub = "") const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(Dir() + sub)) {
            names.push_back(e.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // A BBS folder "bbs" in the scratch folder with a drop file for `name` on COM`com` with
    // `seconds` left, RA pointing at it, and the program in the scratch folder.
    void PrepareVisit(int com = 1, std::string_view name = "Jane Caller", int seconds = 3600) {
        std::filesystem::create_directories(Dir() + "bbs");
        WriteDropFile(com, name, seconds);
        PrepareVisitEnvironment();
    }
    // RA and the program's path, which every fresh machine forgets.
    void PrepareVisitEnvironment() const {
        fake::SetEnv("RA", Dir() + "bbs");
        fake::SetProgramPath(Dir() + "plinthar");
    }
    void WriteDropFile(int com, std::string_view name, int seconds) const {
        const std::string lines[] = {"COM" + std::to_string(com) + ":",
                                     "38400",
                                     "8",
                                     "1",
                                     "38400",
                                     "Y",
                                     "Y",
                                     "Y",
                                     "Y",
                                     std::string(name),
                                     "Anytown, ST",
                                     "555-555-0100",
                                     "555-555-0100",
                                     "SECRET",
                                     "50",
                                     "42",
                                     "05/30/25",
                                     std::to_string(seconds),
                                     std::to_string(seconds / 60),
                                     "GR"};
        std::string text;
        for (const std::string& l : lines) {
            text += l + "\r\n";
        }
        WriteFile("bbs/DOOR.SYS", text);
    }
};

// While it lives, the test has the rights of an ordinary user, for whom a read-only file
// really is one (root may write to any file). The folders on the way must be open to it.
class OrdinaryUser {
  public:
    OrdinaryUser() : was_(::geteuid()) {
        if (was_ == 0) {
            EXPECT_EQ(::seteuid(65534), 0) << "cannot become nobody";
        }
    }
    ~OrdinaryUser() {
        if (was_ == 0) {
            EXPECT_EQ(::seteuid(0), 0) << "cannot become root again";
        }
    }
    OrdinaryUser(const OrdinaryUser&) = delete;
    OrdinaryUser& operator=(const OrdinaryUser&) = delete;

  private:
    uid_t was_;
};

} // namespace wall
