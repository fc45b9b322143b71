// Terminal output through the scripted platform: the bytes of every builder on both
// sides, the guard order inside SendChar, the driver's "send again" answer, the text-file
// sender over real files in a scratch folder, and the FileCanOpen probe.
#include "tests/unit/kit_fixture.h"

#include "door/output.h"

namespace {

using kit::CarrierLostText;
using kit::E;
using kit::Joined;
using kit::RunToEnd;
using kit::TimeUpText;
using Lines = std::vector<std::string>;

class OutputTest : public kit::KitTest {};

TEST_F(OutputTest, EachBuilderSendsTheSameBytesToBothSides) {
    const struct {
        const char* name;
        void (*send)();
        const char* bytes;
    } cases[] = {
        {"SendString empty", [] { SendString(""); }, ""},
        {"SendString with control bytes", [] { SendString(std::string_view("a\0\xFE\x1b\n", 5)); },
         R"(a\x00\xFE\e\n)"},
        {"SendString counted", [] { SendString(kit::Str("hi there")); }, "hi there"},
        {"SendLine empty", [] { SendLine(""); }, R"(\r\n)"},
        {"SendLine", [] { SendLine(kit::Str("QUiT")); }, R"(QUiT\r\n)"},
        {"SetColor(15, 0) white", [] { SetColor(15, 0); }, R"(\e[0;1;37;40m)"},
        {"SetColor(7, 0) light grey", [] { SetColor(7, 0); }, R"(\e[0;37;40m)"},
        {"SetColor(1, 0) PC blue is ANSI 4", [] { SetColor(1, 0); }, R"(\e[0;34;40m)"},
        {"SetColor(6, 0) brown", [] { SetColor(6, 0); }, R"(\e[0;33;40m)"},
        {"SetColor(12, 9) bright on bright", [] { SetColor(12, 9); }, R"(\e[0;1;5;31;44m)"},
        {"SetColor(8, 0) dark grey", [] { SetColor(8, 0); }, R"(\e[0;1;30;40m)"},
        {"SetColor(4, 3) red on cyan", [] { SetColor(4, 3); }, R"(\e[0;31;46m)"},
        {"SetColor(0, 14) on yellow", [] { SetColor(0, 14); }, R"(\e[0;5;30;43m)"},
        {"SetColor(13, 7)", [] { SetColor(13, 7); }, R"(\e[0;1;35;47m)"},
        {"GotoXY(11, 2) row first", [] { GotoXY(11, 2); }, R"(\e[2;11H)"},
        {"GotoXY(80, 25)", [] { GotoXY(80, 25); }, R"(\e[25;80H)"},
        {"GotoXY(5, 10)", [] { GotoXY(5, 10); }, R"(\e[10;5H)"},
        {"GotoXY(0, 0) unchecked", [] { GotoXY(0, 0); }, R"(\e[0;0H)"},
        {"GotoXY(255, 100)", [] { GotoXY(255, 100); }, R"(\e[100;255H)"},
        {"ClearScreen resets, clears and homes", [] { ClearScreen(); }, R"(\e[0m\e[2J\e[H)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        OpenRemote();
        EXPECT_EQ(fake::Run(c.send), -1);
        EXPECT_BYTES(NewLocal(), c.bytes);
        EXPECT_BYTES(NewRemote(), c.bytes);
        EXPECT_EQ(NewLog(), Lines{}) << Joined(NewLog());
    }
}

TEST_F(OutputTest, TheColourSequencesMatchTheirIndex) {
    for (int k = 0; k <= 15; ++k) {
        const std::string want = k < 8 ? "\x1b[0;3" + std::to_string(k) + "m"
                                       : "\x1b[0;1;3" + std::to_string(k - 8) + "m";
        EXPECT_SAME_BYTES(StrView(AnsiColorSeq[static_cast<std::size_t>(k)]), want)
            << "entry " << k;
    }
    EXPECT_BYTES(StrView(AnsiClearSeq), R"(\e[2J)");
    EXPECT_BYTES(StrView(AnsiResetSeq), R"(\e[0m)");
    EXPECT_BYTES(StrView(AnsiHomeSeq), R"(\e[H)");
}

// A run stands for the calls it was built from: the same bytes on both sides, the same
// colour for SendColorAgain, and a hang-up met at the same byte, for colours inside and
// outside the table and for runs longer than one run holds.
TEST_F(OutputTest, ARunSendsWhatItsCallsWouldHaveSent) {
    struct Outcome {
        int code;
        std::string local, remote;
        Lines log;
    };
    // Colour pairs over every fg and bg up to 20, a last colour and a cursor move: 5 kB.
    static bool asRun = false;
    const auto draw = [] {
        OutputRun run{};
        for (unsigned k = 0; k < 21 * 21; ++k) {
            const auto fg = static_cast<std::uint8_t>(k / 21);
            const auto bg = static_cast<std::uint8_t>(k % 21);
            const auto ch = static_cast<std::uint8_t>('a' + k % 26);
            if (asRun) {
                RunColor(run, fg, bg);
                RunByte(run, ch);
            } else {
                SetColor(fg, bg);
                SendBytes(&ch, 1);
            }
        }
        if (asRun) {
            RunColor(run, 13, 2);
            RunByte(run, 'z');
            RunGotoXY(run, 75, 20);
            SendRun(run);
        } else {
            SetColor(13, 2);
            SendString("z");
            GotoXY(75, 20);
        }
        SendColorAgain();
    };
    const auto outcome = [&](bool run, std::size_t dropAfter) {
        Fresh();
        OpenRemote();
        fake::DropCarrierAfterSent(dropAfter == SIZE_MAX ? SIZE_MAX
                                                         : fake::Remote().size() + dropAfter);
        asRun = run;
        const int code = RunToEnd(draw);
        return Outcome{code, NewLocal(), NewRemote(), NewLog()};
    };
    for (const std::size_t drop :
         {SIZE_MAX, std::size_t{0}, std::size_t{2047}, std::size_t{2048}, std::size_t{4500}}) {
        SCOPED_TRACE(drop == SIZE_MAX ? std::string("caller stays")
                                      : "hang-up after " + std::to_string(drop));
        const Outcome calls = outcome(false, drop);
        const Outcome run = outcome(true, drop);
        EXPECT_EQ(run.code, calls.code);
        EXPECT_SAME_BYTES(run.local, calls.local);
        EXPECT_SAME_BYTES(run.remote, calls.remote);
        EXPECT_EQ(run.log, calls.log) << Joined(run.log);
    }
    EXPECT_TRUE(outcome(true, SIZE_MAX).remote.ends_with("z\x1b[20;75H\x1b[0;1;35;42m"))
        << "the last colour is SendColorAgain's";
}

// The byte in hand always reaches the local screen; the time is tested before the
// carrier, and neither while the watch is off.
TEST_F(OutputTest, SendCharShowsTheByteThenTestsTheTimeThenTheCarrier) {
    const struct {
        const char* name;
        bool local;
        bool timeUp;
        bool carrierGone;
        bool watch;
        int code;
        std::string localScreen;
        std::string remote;
        Lines log;
    } cases[] = {
        {.name = "all well",
         .local = false,
         .timeUp = false,
         .carrierGone = false,
         .watch = true,
         .code = -1,
         .localScreen = "xy",
         .remote = "xy",
         .log = {}},
        {.name = "time up",
         .local = false,
         .timeUp = true,
         .carrierGone = false,
         .watch = true,
         .code = 0,
         .localScreen = std::string("x") + E(TimeUpText),
         .remote = E(TimeUpText),
         .log = {"FossilDeinit 0", "vector restored", "end 0"}},
        {.name = "time up and carrier gone: the time wins",
         .local = false,
         .timeUp = true,
         .carrierGone = true,
         .watch = true,
         .code = 0,
         .localScreen = std::string("x") + E(TimeUpText),
         .remote = E(TimeUpText),
         .log = {"FossilDeinit 0", "vector restored", "end 0"}},
        {.name = "carrier gone",
         .local = false,
         .timeUp = false,
         .carrierGone = true,
         .watch = true,
         .code = 0,
         .localScreen = std::string("x") + E(CarrierLostText),
         .remote = "",
         .log = {std::string("message ") + CarrierLostText, "delay 1000", "FossilDeinit 0",
                 "vector restored", "end 0"}},
        {.name = "watch off: no guard at all",
         .local = false,
         .timeUp = true,
         .carrierGone = true,
         .watch = false,
         .code = -1,
         .localScreen = "xy",
         .remote = "xy",
         .log = {}},
        {.name = "local mode, time up",
         .local = true,
         .timeUp = true,
         .carrierGone = false,
         .watch = true,
         .code = 0,
         .localScreen = std::string("x") + E(TimeUpText),
         .remote = "",
         .log = {"vector restored", "end 0"}},
        {.name = "local mode never looks at the carrier",
         .local = true,
         .timeUp = false,
         .carrierGone = true,
         .watch = true,
         .code = -1,
         .localScreen = "xy",
         .remote = "",
         .log = {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        if (c.local) {
            OpenLocal();
        } else {
            OpenRemote();
        }
        DoorState.TimeUp = c.timeUp;
        DoorState.WatchEnabled = c.watch;
        if (c.carrierGone) {
            fake::DropCarrierAtMs(0);
        }
        EXPECT_EQ(RunToEnd([] { SendString("xy"); }), c.code);
        EXPECT_SAME_BYTES(NewLocal(), c.localScreen);
        EXPECT_SAME_BYTES(NewRemote(), c.remote);
        EXPECT_EQ(NewLog(), c.log) << Joined(NewLog());
    }
}

TEST_F(OutputTest, AHangUpIsNoticedAtTheNextByteAndTheRestIsNotSent) {
    OpenRemote();
    fake::DropCarrierAfterSent(fake::Remote().size() + 2);
    EXPECT_EQ(RunToEnd([] { SendLine("abcd"); }), 0);
    EXPECT_SAME_BYTES(NewLocal(), "abc" + E(CarrierLostText));
    EXPECT_SAME_BYTES(NewRemote(), "ab");
}

// The flush asks the driver to pass on what it holds, then the guards look as a send does:
// a hang-up during the last bytes ends the visit here.
TEST_F(OutputTest, FlushOutputHandsTheLineOverThenLooksAtTheCarrier) {
    const struct {
        const char* name;
        bool local;
        bool carrierGone;
        bool timeUp;
        int code;
        std::string remote;
        Lines log;
    } cases[] = {
        {.name = "caller still there",
         .local = false,
         .carrierGone = false,
         .timeUp = false,
         .code = -1,
         .remote = "ab",
         .log = {"FossilFlush 0"}},
        {.name = "caller gone with the last byte",
         .local = false,
         .carrierGone = true,
         .timeUp = false,
         .code = 0,
         .remote = "ab",
         .log = {"FossilFlush 0", std::string("message ") + CarrierLostText, "delay 1000",
                 "FossilDeinit 0", "vector restored", "end 0"}},
        {.name = "time up during the flush",
         .local = false,
         .carrierGone = false,
         .timeUp = true,
         .code = 0,
         .remote = "ab" + E(TimeUpText),
         .log = {"FossilFlush 0", "FossilDeinit 0", "vector restored", "end 0"}},
        {.name = "local mode has no line to flush",
         .local = true,
         .carrierGone = true,
         .timeUp = false,
         .code = -1,
         .remote = "",
         .log = {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        c.local ? OpenLocal() : OpenRemote();
        SendString("ab");
        fake::DropCarrierAfterSent(c.carrierGone ? fake::Remote().size() : SIZE_MAX);
        DoorState.TimeUp = c.timeUp;
        EXPECT_EQ(RunToEnd([] { FlushOutput(); }), c.code);
        EXPECT_SAME_BYTES(NewRemote(), c.remote);
        EXPECT_EQ(NewLog(), c.log) << Joined(NewLog());
    }
}

TEST_F(OutputTest, ABusyDriverGetsTheSameByteAgainUntilItTakesIt) {
    OpenRemote();
    fake::SendBusyFor(3);
    SendString("qr");
    EXPECT_SAME_BYTES(NewRemote(), "qr");
    EXPECT_SAME_BYTES(NewLocal(), "qr");
}

class TextFileSendTest : public kit::KitTest {
  protected:
    // Sends the file in remote mode and answers what the caller received, after checking
    // that the local screen got the same.
    std::string Sent(const std::string& content) {
        WriteFile("QUARVEX.ANS", content);
        Fresh();
        OpenRemote();
        path_ = PathStr("QUARVEX.ANS");
        EXPECT_EQ(RunToEnd([this] { SendTextFile(path_); }), -1);
        EXPECT_SAME_BYTES(NewLocal(), NewRemote());
        EXPECT_EQ(NewLog(), Lines{}) << Joined(NewLog());
        return NewRemote();
    }
    String255 path_{};
};

TEST_F(TextFileSendTest, LinesGoOutWithCrLfUpToTheEndOrCtrlZ) {
    const std::string x300(300, 'x');
    const std::string x255(255, 'x');
    const struct {
        const char* name;
        std::string file;
        std::string sent;
    } cases[] = {
        {"empty file: one bare line end", "", "\r\n"},
        {"only CR LF", "\r\n", "\r\n"},
        {"no line end after the last line", "A\r\nB", "A\r\nB\r\n"},
        {"line end after the last line", "A\r\nB\r\n", "A\r\nB\r\n"},
        {"lone CR and lone LF end lines too", "A\rB\nC", "A\r\nB\r\nC\r\n"},
        {"LF-only lines", "one\ntwo\n\nfour\n", "one\r\ntwo\r\n\r\nfour\r\n"},
        {"LF CR is two line ends", "A\n\rB", "A\r\n\r\nB\r\n"},
        {"empty lines kept", "\r\n\r\nA\r\n", "\r\n\r\nA\r\n"},
        {"300-byte line: 255 kept, then the next line", x300 + "\r\nEND", x255 + "\r\nEND\r\n"},
        {"no line end at all", x300, x255 + "\r\n"},
        {"Ctrl-Z ends the text",
         "A\r\n\x1A"
         "B\r\nC",
         "A\r\n"},
        {"Ctrl-Z inside a line",
         "AB\x1A"
         "CD\r\nE",
         "AB\r\n"},
        {"Ctrl-Z alone: still one line", "\x1A", "\r\n"},
        {"Ctrl-Z in the skipped rest of a long line", x300 + "\x1A\r\nB", x255 + "\r\n"},
        {"ANSI and code page 437 bytes as they are",
         std::string("\x1b[1;31m\xDB\xB0\x00\xFF\r\n", 13),
         std::string("\x1b[1;31m\xDB\xB0\x00\xFF\r\n", 13)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_SAME_BYTES(Sent(c.file), c.sent);
    }
}

// The reader refills its buffer as it goes: lines and line ends that straddle a refill
// must come out as if the file were read whole.
TEST_F(TextFileSendTest, ABigFileComesOutWholeWhereverItsLinesFall) {
    for (const std::size_t crAt : {4000u, 4095u, 4096u, 8191u}) {
        SCOPED_TRACE("CR at byte " + std::to_string(crAt));
        std::string lines; // numbered 64-byte lines, so a lost or doubled one shows
        const std::size_t count = (crAt - 100) / 64;
        for (std::size_t i = 1; i <= count; ++i) {
            std::string line = "line " + std::to_string(i);
            line.resize(62, '.');
            lines += line + "\r\n";
        }
        const std::string last(crAt - lines.size(), 'z'); // its CR falls on byte crAt
        EXPECT_SAME_BYTES(Sent(lines + last + "\r\ntail"), lines + last + "\r\ntail\r\n");
    }
}

TEST_F(OutputTest, NoPathNoFileOrAFolderSendsNothing) {
    std::filesystem::create_directory(Dir() + "folder");
    for (const std::string& p : {std::string(), Dir() + "MISSING.ANS", Dir() + "folder"}) {
        SCOPED_TRACE("path \"" + p + "\"");
        Fresh();
        OpenRemote();
        static String255 path;
        path = kit::Str(p);
        EXPECT_EQ(RunToEnd([] { SendTextFile(path); }), -1);
        EXPECT_EQ(NewLocal(), "");
        EXPECT_EQ(NewRemote(), "");
        EXPECT_EQ(NewLog(), Lines{}) << Joined(NewLog());
    }
}

TEST_F(OutputTest, FileCanOpenAnswersForFilesOnlyAndLeavesNothingOpen) {
    WriteFile("DOOR.SYS", "COM1:\r\n");
    std::filesystem::create_directory(Dir() + "folder");
    const std::size_t before = kit::OpenDescriptors();
    EXPECT_TRUE(FileCanOpen(PathStr("DOOR.SYS")));
    EXPECT_FALSE(FileCanOpen(PathStr("NOPE.SYS")));
    EXPECT_FALSE(FileCanOpen(PathStr("folder")));
    EXPECT_FALSE(FileCanOpen(kit::Str("")));
    EXPECT_EQ(kit::OpenDescriptors(), before) << "a probe left a file open";
    // A failed probe leaves nothing behind for the next file operation either.
    EXPECT_TRUE(FileCanOpen(PathStr("DOOR.SYS")));
    EXPECT_EQ(fake::Log(), Lines{}) << Joined(fake::Log());
}

} // namespace
