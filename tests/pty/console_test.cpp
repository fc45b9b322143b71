// The real local console over a pseudo-terminal: raw mode for the visit and the settings put
// back at the end, the terminal's key sequences in the PC form, the break keys, the signals
// that end a visit, the end of standard input, and the UTF-8 view of code page 437.
#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <iconv.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "door/platform/console.h"
#include "door/platform/end_handling.h"
#include "door/platform/fossil.h"
#include "tests/pty/pty_child.h"

using namespace ptytest;

namespace {

// Differs from the other exit codes used in this file, so a child that ends with 50 is known to
// have read the 'q'.
constexpr int QuitCode = 50;

// Reports every local key byte as two hex digits, one a line, until a 'q' ends it.
void EchoKeys() {
    bool ready = false;
    for (;;) {
        const bool waiting = ConsoleKeyWaiting();
        // Reported after the first readiness test has returned, because that call sets up the
        // terminal. A parent that typed sooner could have its bytes handled under the old
        // settings.
        if (!ready) {
            Report("ready");
            ready = true;
        }
        if (!waiting) {
            continue;
        }
        const std::uint8_t b = ConsoleReadByte();
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02x", b);
        Report(hex);
        // The 'q' has already been reported at this point, so the parent can read up to "71" and
        // have the complete list of keys.
        if (b == 'q') {
            Halt(QuitCode);
        }
    }
}

// Builds the report EchoKeys would make for these bytes: "a\xfe" gives "61\nfe\n". Without the
// cast a negative char would be widened to fffffffe. Two digits, the newline and the closing zero
// fill the four-byte buffer exactly.
std::string Hex(std::string_view bytes) {
    std::string text;
    for (const char c : bytes) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02x\n", static_cast<unsigned char>(c));
        text += hex;
    }
    return text;
}

// The child makes one readiness test to enter raw mode and then stands in AwaitGo, so the test can
// read the settings from the slave side while the visit is still on. The second comparison comes
// after Wait, when the child's ending has run.
TEST(Console, RawForTheVisitAndPutBackAtTheEnd) {
    Child child;
    Start(child, {}, [] {
        ConsoleKeyWaiting();
        Report("raw");
        AwaitGo();
        Halt(7);
    });
    ASSERT_EQ(ReadUntil(child.ReportRead, "raw\n"), "raw\n");
    const termios during = SettingsOf(child.Slave);
    EXPECT_TRUE(IsRaw(during));
    EXPECT_FALSE(IsRaw(child.Initial)); // the test's own premise: it starts cooked
    // Raw mode may change how bytes are handled but must leave the line speed and the flow control
    // choice as they were found.
    EXPECT_EQ(cfgetospeed(&during), cfgetospeed(&child.Initial));
    EXPECT_EQ(during.c_iflag & (IXON | IXOFF), child.Initial.c_iflag & (IXON | IXOFF));
    Go(child);
    const Exit end = Wait(child);
    EXPECT_TRUE(end.Exited);
    EXPECT_EQ(end.Code, 7);
    EXPECT_TRUE(SameSettings(SettingsOf(child.Slave), child.Initial));
}

struct KeyCase {
    const char* Name;
    std::string Typed;
    // The bytes the door should read. This is a std::string because an extended key starts with a
    // zero byte, which would end a C string.
    std::string Delivered;
};

class ConsoleKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(ConsoleKeys, TypedBytesReachTheDoorInThePcForm) {
    const KeyCase& c = GetParam();
    Child child;
    Start(child, {}, EchoKeys);
    ASSERT_EQ(ReadUntil(child.ReportRead, "ready\n"), "ready\n");
    WriteAll(child.Master, c.Typed);
    SleepMs(120); // longer than the escape wait: what was typed stands alone
    // Sent apart from the typed bytes. Written together with them, the 'q' could be taken as the
    // end of an unfinished sequence such as ESC [ and the cut-short cases would test something
    // else.
    WriteAll(child.Master, "q");
    const std::string got = ReadUntil(child.ReportRead, "71\n");
    EXPECT_EQ(got, Hex(c.Delivered + "q")) << "typed " << Escaped(c.Typed);
    EXPECT_EQ(Wait(child).Code, QuitCode);
}

const std::string Esc = "\x1b";
// Built by count, since a std::string made from the literal "\0" would come out empty.
const std::string Zero(1, '\0');

// An extended key is delivered as a zero byte and a scan code: ESC [ A, three bytes, becomes 00
// 48. The ESC O forms give the same keys. Unknown or unfinished sequences come through byte for
// byte, and in ESC ESC [ A the first ESC stands alone while the second opens the arrow. "\x50" and
// "b" are separate literals because "\x50b" would be read as one hex escape.
INSTANTIATE_TEST_SUITE_P(
    Sequences, ConsoleKeys,
    ::testing::Values(
        KeyCase{"Up", Esc + "[A", Zero + "\x48"}, KeyCase{"Down", Esc + "[B", Zero + "\x50"},
        KeyCase{"Right", Esc + "[C", Zero + "\x4d"}, KeyCase{"Left", Esc + "[D", Zero + "\x4b"},
        KeyCase{"UpApplication", Esc + "OA", Zero + "\x48"},
        KeyCase{"LeftApplication", Esc + "OD", Zero + "\x4b"},
        KeyCase{"PageUp", Esc + "[5~", Zero + "\x49"},
        KeyCase{"PageDown", Esc + "[6~", Zero + "\x51"},
        KeyCase{"HomeXterm", Esc + "[H", Zero + "\x47"},
        KeyCase{"EndXterm", Esc + "[F", Zero + "\x4f"},
        KeyCase{"HomeApplication", Esc + "OH", Zero + "\x47"},
        KeyCase{"EndApplication", Esc + "OF", Zero + "\x4f"},
        KeyCase{"HomeVt", Esc + "[1~", Zero + "\x47"}, KeyCase{"EndVt", Esc + "[4~", Zero + "\x4f"},
        KeyCase{"Insert", Esc + "[2~", Zero + "\x52"},
        KeyCase{"Delete", Esc + "[3~", Zero + "\x53"}, KeyCase{"LoneEsc", Esc, Esc},
        KeyCase{"EscThenLetter", Esc + "x", Esc + "x"},
        KeyCase{"EscEscThenUp", Esc + Esc + "[A", Esc + Zero + "\x48"},
        KeyCase{"CutShort", Esc + "[", Esc + "["},
        KeyCase{"CutShortAfterDigit", Esc + "[1", Esc + "[1"},
        KeyCase{"UnknownF5", Esc + "[15~", Esc + "[15~"},
        KeyCase{"BetweenLetters", "a" + Esc + "[Bb", "a" + Zero + "\x50" + "b"},
        KeyCase{"CrAndLfAsTyped", "x\r\n", "x\r\n"}, KeyCase{"HighBytes", "\xfe\x80", "\xfe\x80"}),
    [](const ::testing::TestParamInfo<KeyCase>& p) { return std::string(p.param.Name); });

class ConsoleBreak : public ::testing::TestWithParam<char> {};

// The 'a' is confirmed first, which proves that keys are arriving. The break and a 'b' then go out
// in one write, so the 'b' is already behind the break when it takes effect and must still not be
// delivered.
TEST_P(ConsoleBreak, TypedAtTheTerminalEndsWith255AndIsNoKey) {
    Child child;
    Start(child, {}, EchoKeys);
    ASSERT_EQ(ReadUntil(child.ReportRead, "ready\n"), "ready\n");
    WriteAll(child.Master, "a");
    ASSERT_EQ(ReadUntil(child.ReportRead, "61\n"), "61\n");
    WriteAll(child.Master, std::string(1, GetParam()) + "b");
    const Exit end = Wait(child);
    EXPECT_EQ(end.Code, 255);
    EXPECT_EQ(ReadAll(child.ReportRead), ""); // neither the break nor what followed it
    EXPECT_TRUE(SameSettings(SettingsOf(child.Slave), child.Initial));
}

INSTANTIATE_TEST_SUITE_P(Keys, ConsoleBreak, ::testing::Values('\x03', '\x1c'),
                         [](const ::testing::TestParamInfo<char>& p) {
                             // Google Test accepts just letters, digits and underscores in these
                             // names, so the control byte itself cannot serve.
                             return std::string(p.param == 3 ? "CtrlC" : "CtrlBackslash");
                         });

struct SignalCase {
    const char* Name;
    int Signal;
    int Code;
};

class ConsoleSignals : public ::testing::TestWithParam<SignalCase> {};

TEST_P(ConsoleSignals, EndTheWaitingVisitWithTheTerminalPutBack) {
    const SignalCase& c = GetParam();
    Child child;
    Start(child, {}, EchoKeys);
    ASSERT_EQ(ReadUntil(child.ReportRead, "ready\n"), "ready\n");
    ASSERT_TRUE(WaitUntilPolling(child)); // the signal comes while the child is blocked
    kill(child.Pid, c.Signal);
    const Exit end = Wait(child);
    EXPECT_TRUE(end.Exited) << "killed by signal " << end.Signal;
    EXPECT_EQ(end.Code, c.Code);
    EXPECT_TRUE(SameSettings(SettingsOf(child.Slave), child.Initial));
}

// A hang-up ends the visit with 0, as the end of local input does. The other three end it with
// 255, the same code as the break keys.
INSTANTIATE_TEST_SUITE_P(
    FromOutside, ConsoleSignals,
    ::testing::Values(SignalCase{"HangUp", SIGHUP, 0}, SignalCase{"Terminate", SIGTERM, 255},
                      SignalCase{"Interrupt", SIGINT, 255}, SignalCase{"Quit", SIGQUIT, 255}),
    [](const ::testing::TestParamInfo<SignalCase>& p) { return std::string(p.param.Name); });

// The handlers that put the terminal back before another signal ends the process come with
// the first look for input, once what the door sent is out. A signal sent before that waits
// for them; then it ends the process as itself, the terminal as it was found.
TEST(Console, ASignalBeforeTheFirstLookForInputEndsTheVisitThereWithTheTerminalPutBack) {
    for (const int sig : {SIGUSR1, SIGALRM, SIGXCPU, SIGRTMIN + 1, SIGRTMAX}) {
        SCOPED_TRACE("signal " + std::to_string(sig));
        Child child;
        Start(child, {}, [] {
            ConsoleWriteByte('x'); // the screen in raw mode, the door's first screen under way
            Report("raw");
            AwaitGo();
            ConsoleKeyWaiting();
            Report("looked");
            Halt(9);
        });
        ASSERT_EQ(ReadUntil(child.ReportRead, "raw\n"), "raw\n");
        EXPECT_TRUE(IsRaw(SettingsOf(child.Slave)));
        kill(child.Pid, sig);
        SleepMs(100);
        EXPECT_EQ(waitpid(child.Pid, nullptr, WNOHANG), 0) << "the signal did not wait";
        Go(child);
        const Exit end = Wait(child);
        EXPECT_FALSE(end.Exited) << "exit " << end.Code;
        EXPECT_EQ(end.Signal, sig);
        EXPECT_TRUE(SameSettings(SettingsOf(child.Slave), child.Initial));
        EXPECT_EQ(ReadAll(child.ReportRead, 200), "");
    }
}

TEST(Console, SignalDuringASleepEndsAtTheNextOperation) {
    Child child;
    Start(child, {}, [] {
        // Sets up the terminal before the sleep, so that the ending has settings to put back when
        // the hang-up arrives.
        ConsoleKeyWaiting();
        Report("sleeping");
        DelayMs(3000);
        Halt(9); // not reached when the hang-up ends the sleep's operation
    });
    ASSERT_EQ(ReadUntil(child.ReportRead, "sleeping\n"), "sleeping\n");
    kill(child.Pid, SIGHUP);
    const Exit end = Wait(child);
    EXPECT_EQ(end.Code, 0);
    EXPECT_TRUE(SameSettings(SettingsOf(child.Slave), child.Initial));
}

// In local mode nobody can type once standard input has ended: after the keys typed before
// it, the console answers that a key waits, gives 0 for it, and says the input has ended,
// as a hang-up shows on a line; it never blocks again.
TEST(Console, EndOfInputInLocalModeShowsAsAKeyAndSaysItEnded) {
    Child child;
    ChildOptions options;
    options.Stdin = Stream::Pipe;
    Start(child, options, [] {
        Report("ready");
        std::string seen;
        for (int i = 0; i < 4; ++i) {
            while (!ConsoleKeyWaiting()) {
            }
            const bool ended = ConsoleInputEnded();
            char key[16];
            std::snprintf(key, sizeof key, "%02x%s ", ConsoleReadByte(), ended ? " ended" : "");
            seen += key;
        }
        Report(seen);
        Halt(0);
    });
    EXPECT_EQ(ReadUntil(child.ReportRead, "ready\n"), "ready\n");
    WriteAll(child.StdinWrite, "ab");
    close(child.StdinWrite);
    child.StdinWrite = -1;
    const Exit end = Wait(child);
    EXPECT_EQ(end.Code, 0);
    EXPECT_EQ(ReadAll(child.ReportRead),
              "61 62 00 ended 00 ended \n"); // the keys typed first count
}

TEST(Console, EndOfInputInRemoteModeLeavesTheKeyboardSilent) {
    PtyPair line;
    Child child;
    ChildOptions options;
    options.Stdin = Stream::Pipe;
    options.Env = {
        {"FOSSIL_COM1", line.Path}
    };
    Start(child, options, [] {
        if (FossilInit(0) != FossilReadyAnswer) {
            Halt(1);
        }
        AwaitGo();
        // A quiet line and an ended keyboard: only a wake-up tick ends each blocking look.
        SetIntVector(TimerTickVector, [] {});
        int quiet = 0;
        for (int i = 0; i < 5; ++i) {
            WakeAfterTicks(1, 1);
            quiet += ConsoleKeyWaiting() ? 0 : 1;
        }
        Report("quiet " + std::to_string(quiet));
        Halt(9);
    });
    close(child.StdinWrite);
    child.StdinWrite = -1;
    Go(child);
    EXPECT_EQ(Wait(child).Code, 9);
    EXPECT_EQ(ReadAll(child.ReportRead), "quiet 5\n");
}

// What glibc's own code page 437 converter makes of bytes: the independent reference.
std::string Cp437ToUtf8(const std::string& bytes) {
    iconv_t cd = iconv_open("UTF-8", "CP437");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        ADD_FAILURE() << "no CP437 converter";
        return {};
    }
    std::string in = bytes;
    // One code page byte becomes one character, and UTF-8 needs at most four bytes for a
    // character, so the output cannot run out of room.
    std::string out(bytes.size() * 4, '\0');
    char* inp = in.data();
    char* outp = out.data();
    std::size_t inLeft = in.size();
    std::size_t outLeft = out.size();
    iconv(cd, &inp, &inLeft, &outp, &outLeft);
    iconv_close(cd);
    // iconv has lowered outLeft by the bytes it wrote, so this cuts off the unused tail of zeros.
    out.resize(out.size() - outLeft);
    return out;
}

// Gives 223 bytes: 0x20 to 0xFF without 0x7F, leaving out the control codes a terminal would act
// on. The counter is an int because an eight-bit one would wrap at 0xFF and the loop would not
// end.
std::string AllBytes() {
    std::string bytes;
    for (int b = 0x20; b <= 0xFF; ++b) {
        if (b != 0x7F) {
            bytes += static_cast<char>(b);
        }
    }
    return bytes;
}

// Uses both ways of writing, byte by byte and as text. The closing "OK\r\n" does not occur in
// AllBytes, so the tests can read up to it as the end mark.
void WriteAllBytesThenText() {
    for (const char c : AllBytes()) {
        ConsoleWriteByte(static_cast<std::uint8_t>(c));
    }
    ConsoleWriteText("\xfe OK\r\n");
    Halt(0);
}

// The local screen shows code page 437 as UTF-8 when it is a terminal and the locale is
// UTF-8 (LC_ALL before LC_CTYPE before LANG); DOOR_CONSOLE_UTF8=1 asks for it anywhere, =0
// never; empty counts as not set.
TEST(Console, TheScreenSpeaksUtf8OnAUtf8TerminalOrWhenAsked) {
    const struct {
        const char* name;
        const char* asked; // DOOR_CONSOLE_UTF8
        const char* lcAll;
        const char* lang;
        bool terminal;
        bool utf8;
    } cases[] = {
        {"a UTF-8 locale on a terminal", "",  "en_US.UTF-8",       "C",                true,  true },
        {"utf8 spelt short",             "",  "C.utf8",            "C",                true,  true },
        {"LC_ALL over LANG",             "",  "C",                 "C.UTF-8",          true,  false},
        {"LANG when nothing else",       "",  "",                  "de_DE.UTF-8@euro", true,  true },
        {"another character set",        "",  "de_DE.ISO-8859-15", "",                 true,  false},
        {"not a terminal",               "",  "C.UTF-8",           "",                 false, false},
        {"asked for",                    "1", "C",                 "",                 true,  true },
        {"asked for, into a pipe",       "1", "C",                 "",                 false, true },
        {"turned off",                   "0", "C.UTF-8",           "",                 true,  false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Child child;
        ChildOptions options;
        options.Stdout = c.terminal ? options.Stdout : Stream::Pipe;
        options.Env = {
            {"DOOR_CONSOLE_UTF8", c.asked},
            {"LC_ALL",            c.lcAll},
            {"LC_CTYPE",          ""     },
            {"LANG",              c.lang },
        };
        Start(child, options, WriteAllBytesThenText);
        const std::string bytes = AllBytes() + "\xfe OK\r\n";
        const std::string got = ReadUntil(c.terminal ? child.Master : child.StdoutRead, "OK\r\n");
        EXPECT_EQ(Escaped(got), Escaped(c.utf8 ? Cp437ToUtf8(bytes) : bytes));
        EXPECT_EQ(Wait(child).Code, 0);
    }
}

// The byte is accepted although the handle is already closed; the failure appears when the
// readiness test sends out what was queued. Reaching Halt(9) would mean that it had gone
// unnoticed.
TEST(Console, AFailedScreenWriteEndsWithTheRuntimeErrorReport) {
    Child child;
    ChildOptions options;
    options.Stdin = Stream::Pipe;
    options.Stdout = Stream::Pipe;
    Start(child, options, [] {
        close(STDOUT_FILENO);
        ConsoleWriteByte('x');
        ConsoleKeyWaiting(); // the screen's writes wait until the door looks for input
        Halt(9);
    });
    const Exit end = Wait(child);
    EXPECT_EQ(end.Code, 6); // the screen's handle is gone: invalid handle
}

} // namespace
