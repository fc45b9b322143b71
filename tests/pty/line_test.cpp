// The real line driver: a pseudo-terminal named by FOSSIL_COM1 and an inherited socket
// (fd:N) as the caller's line, with peek, receive, send and status; the hang-up seen as a
// lost carrier and as a byte waiting; the door's own terminal as the line (stdio); and the
// one line on standard error when the line cannot be opened.
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "door/platform/console.h"
#include "door/platform/end_handling.h"
#include "door/platform/fossil.h"
#include "tests/pty/pty_child.h"

using namespace ptytest;

namespace {

std::string Hex4(std::uint16_t v) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", v);
    return text;
}

std::string Flags(std::uint16_t status) {
    return std::string((status & FossilCarrier) != 0 ? "carrier" : "no-carrier") +
           ((status & 0x0100) != 0 ? " byte" : " empty");
}

// The far end of the caller's line, as the test holds it.
enum class LineKind { PtyDevice, Socket };

struct Far {
    LineKind Kind;
    PtyPair Pty;
    int Sockets[2] = {-1, -1};
    ChildOptions Options;
    explicit Far(LineKind kind) : Kind(kind) {
        Options.Stdin = Stream::Pipe;
        Options.Stdout = Stream::Pipe;
        if (kind == LineKind::PtyDevice) {
            Options.Env = {
                {"FOSSIL_COM1", Pty.Path}
            };
        } else {
            socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Sockets);
            Options.PassFd = Sockets[1];
            Options.Env = {
                {"FOSSIL_COM1", "fd:" + std::to_string(PassedFd)}
            };
        }
    }
    ~Far() {
        for (int fd : Sockets) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    Far(const Far&) = delete;
    Far& operator=(const Far&) = delete;
    int Fd() const { return Kind == LineKind::PtyDevice ? Pty.Master : Sockets[0]; }
    // The child holds its own copy; the test lets go of its copy of the child's end.
    void Started() {
        if (Sockets[1] >= 0) {
            close(Sockets[1]);
            Sockets[1] = -1;
        }
    }
    void HangUp() {
        if (Kind == LineKind::PtyDevice) {
            Pty.CloseMaster();
        } else {
            close(Sockets[0]);
            Sockets[0] = -1;
        }
    }
};

class Line : public ::testing::TestWithParam<LineKind> {};

TEST_P(Line, PeekReceiveSendAndStatus) {
    Far far(GetParam());
    const termios before = SettingsOf(far.Pty.Slave);
    Child child;
    Start(child, far.Options, [] {
        const std::uint16_t init = FossilInit(0);
        const std::uint16_t empty = FossilPeek(0);
        const std::uint16_t status = FossilStatus(0);
        Report("init " + Hex4(init) + " peek " + Hex4(empty) + " " + Flags(status));
        AwaitGo();
        while (FossilPeek(0) == FossilNothingWaiting) {
        }
        // Neither a peek nor a status takes the byte from the door.
        const std::uint16_t first = FossilPeek(0);
        const std::uint16_t waiting = FossilStatus(0);
        const std::uint16_t again = FossilPeek(0);
        const std::uint16_t a = FossilReceive(0);
        while (FossilPeek(0) == FossilNothingWaiting) {
        }
        const std::uint16_t b = FossilReceive(0);
        const std::uint16_t after = FossilPeek(0);
        Report("peek " + Hex4(first) + " " + Flags(waiting) + " peek " + Hex4(again) + " got " +
               Hex4(a & 0xFF) + " " + Hex4(b & 0xFF) + " then " + Hex4(after));
        for (const char c : std::string("ok\n")) {
            Report("send " + Hex4(FossilSend(0, static_cast<std::uint8_t>(c))));
        }
        FossilPeek(0); // sends wait in the driver's queue until the door looks for input
        AwaitGo();
        FossilDeinit(0);
        Report("deinit");
        AwaitGo();
        Halt(0);
    });
    far.Started();
    EXPECT_EQ(ReadUntil(child.ReportRead, "\n"), "init 1954 peek ffff carrier empty\n");
    if (GetParam() == LineKind::PtyDevice) {
        EXPECT_TRUE(IsRaw(SettingsOf(far.Pty.Slave)));
    }
    WriteAll(far.Fd(), "hi");
    Go(child);
    EXPECT_EQ(ReadUntil(child.ReportRead, "\n"),
              "peek 0068 carrier byte peek 0068 got 0068 0069 then ffff\n");
    EXPECT_EQ(ReadUntil(child.ReportRead, "send 0000\nsend 0000\nsend 0000\n"),
              "send 0000\nsend 0000\nsend 0000\n");
    EXPECT_EQ(Escaped(ReadUntil(far.Fd(), "\n")), "ok\\n"); // no CR put before the LF
    Go(child);
    EXPECT_EQ(ReadUntil(child.ReportRead, "deinit\n"), "deinit\n");
    if (GetParam() == LineKind::PtyDevice) {
        EXPECT_TRUE(SameSettings(SettingsOf(far.Pty.Slave), before));
    }
    Go(child);
    EXPECT_EQ(Wait(child).Code, 0);
}

TEST_P(Line, HangUpIsALostCarrierAndAByteWaiting) {
    Far far(GetParam());
    Child child;
    Start(child, far.Options, [] {
        if (FossilInit(0) != FossilReadyAnswer) {
            Halt(1);
        }
        Report("open");
        // A door waiting for a key: the hang-up must end this wait.
        while (FossilPeek(0) == FossilNothingWaiting) {
        }
        Report(Flags(FossilStatus(0)));
        for (int i = 0; i < 2000; ++i) {
            FossilSend(0, 'x'); // dropped: never blocks, never kills
        }
        Report("sent, peek " +
               std::string(FossilPeek(0) != FossilNothingWaiting ? "waits" : "ffff"));
        FossilReceive(0);
        Report("received");
        Halt(0);
    });
    far.Started();
    ASSERT_EQ(ReadUntil(child.ReportRead, "open\n"), "open\n");
    ASSERT_TRUE(WaitUntilPolling(child)); // the hang-up comes while the child is blocked
    far.HangUp();
    const Exit end = Wait(child);
    EXPECT_TRUE(end.Exited) << "signal " << end.Signal;
    EXPECT_EQ(end.Code, 0);
    EXPECT_EQ(ReadAll(child.ReportRead), "no-carrier empty\nsent, peek waits\nreceived\n");
}

INSTANTIATE_TEST_SUITE_P(Kinds, Line, ::testing::Values(LineKind::PtyDevice, LineKind::Socket),
                         [](const ::testing::TestParamInfo<LineKind>& p) {
                             return std::string(p.param == LineKind::PtyDevice ? "PtyDevice"
                                                                               : "Socket");
                         });

TEST(LineDevice, AnEndWithoutDeinitPutsTheLineBack) {
    PtyPair line;
    const termios before = SettingsOf(line.Slave);
    Child child;
    ChildOptions options;
    options.Stdin = Stream::Pipe;
    options.Stdout = Stream::Pipe;
    options.Env = {
        {"FOSSIL_COM1", line.Path}
    };
    Start(child, options, [] {
        Report(Hex4(FossilInit(0)));
        AwaitGo();
        Halt(5);
    });
    ASSERT_EQ(ReadUntil(child.ReportRead, "1954\n"), "1954\n");
    EXPECT_TRUE(IsRaw(SettingsOf(line.Slave)));
    Go(child);
    EXPECT_EQ(Wait(child).Code, 5);
    EXPECT_TRUE(SameSettings(SettingsOf(line.Slave), before));
}

TEST(LineStdio, TheTerminalIsTheLineAndTheConsoleKeepsQuiet) {
    Child child;
    ChildOptions options;
    options.Stderr = Stream::Pipe;
    options.Env = {
        {"FOSSIL_COM1", "stdio"}
    };
    Start(child, options, [] {
        Report(Hex4(FossilInit(0)));
        AwaitGo();
        while (FossilPeek(0) == FossilNothingWaiting) {
        }
        const bool local = ConsoleKeyWaiting() || ConsoleKeyWaiting() || ConsoleKeyWaiting();
        Report(std::string(local ? "local key" : "no local key") + ", line " +
               Hex4(FossilReceive(0) & 0xFF));
        ConsoleWriteByte('L'); // the caller must not see local output twice
        FossilSend(0, 'R');
        FossilSend(0, '\n');
        ConsoleWriteText("note\xfe");
        RunError(30, "load QUARVEX.TOP"); // ends without FossilDeinit
    });
    ASSERT_EQ(ReadUntil(child.ReportRead, "1954\n"), "1954\n");
    EXPECT_TRUE(IsRaw(SettingsOf(child.Slave)));
    WriteAll(child.Master, "k");
    Go(child);
    EXPECT_EQ(ReadUntil(child.ReportRead, "\n"), "no local key, line 006b\n");
    const Exit end = Wait(child);
    EXPECT_EQ(end.Code, 30);
    EXPECT_EQ(Escaped(ReadAll(child.Master, 500)), "R\\n");
    EXPECT_EQ(Escaped(ReadAll(child.StderrRead)),
              "note\\xFERuntime error 30 at load QUARVEX.TOP.\\r\\n");
    EXPECT_TRUE(SameSettings(SettingsOf(child.Slave), child.Initial));
}

struct FailureCase {
    const char* Name;
    int Port;
    std::string Value;  // what FOSSIL_COM<port+1> is set to
    std::string Reason; // the system's words for why
};

class LineFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(LineFailure, AnswersNotReadyAndLogsOneLine) {
    const FailureCase& c = GetParam();
    const std::string com = std::to_string(c.Port + 1);
    Child child;
    ChildOptions options;
    options.Stdin = Stream::Pipe;
    options.Stdout = Stream::Pipe;
    options.Stderr = Stream::Pipe;
    options.Env = {
        {"FOSSIL_COM" + com, c.Value}
    };
    const int port = c.Port;
    Start(child, options, [port] {
        Report(FossilInit(static_cast<std::int16_t>(port)) == FossilReadyAnswer ? "ready"
                                                                                : "failed");
        Halt(0);
    });
    EXPECT_EQ(Wait(child).Code, 0);
    EXPECT_EQ(ReadAll(child.ReportRead), "failed\n");
    const std::string log = ReadAll(child.StderrRead);
    EXPECT_EQ(log.find('\n'), log.size() - 1) << log;
    for (const std::string& part :
         {"COM" + com + ":", c.Value, c.Reason, "FOSSIL_COM" + com + " "}) {
        EXPECT_NE(log.find(part), std::string::npos) << "no \"" << part << "\" in " << log;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Values, LineFailure,
    ::testing::Values(FailureCase{"MissingDevice", 0, "/nonexistent/ttyUSB7",
                                  "No such file or directory"},
                      FailureCase{"RegularFile", 1, "/etc/hostname", "not a character device"},
                      FailureCase{"ClosedDescriptor", 2, "fd:77", "Bad file descriptor"},
                      FailureCase{"NotANumber", 0, "fd:seven", "not a descriptor number"}),
    [](const ::testing::TestParamInfo<FailureCase>& p) { return std::string(p.param.Name); });

} // namespace
