// The real end handling: the chain of end handlers runs once, newest first, before the
// run-time error report and the exit; a Halt from inside a handler carries the ending on;
// the report's text, stream and exit code.
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include "door/platform/end_handling.h"
#include "tests/pty/pty_child.h"

using namespace ptytest;

namespace {

EndHandler SavedByB;

void HandlerA() {
    Report("A");
    const char mark[] = "[A]";
    write(STDOUT_FILENO, mark, 3);
}

// Takes over the chain as a door's own handler does, and puts the one it found back.
void HandlerB() {
    Report("B");
    SetEndHandler(SavedByB);
}

void HandlerBThatHalts() {
    Report("B");
    SetEndHandler(SavedByB);
    Halt(3);
}

void InstallAThenB(EndHandler b) {
    SetEndHandler(HandlerA);
    SavedByB = GetEndHandler();
    SetEndHandler(b);
}

struct EndCase {
    const char* Name;
    EndHandler B;
    bool WithError;
    int Code;
    std::string Stdout;
};

class Ending : public ::testing::TestWithParam<EndCase> {};

TEST_P(Ending, RunsTheChainOnceThenReportsThenExits) {
    const EndCase& c = GetParam();
    Child child;
    ChildOptions options;
    options.Stdin = Stream::Pipe;
    options.Stdout = Stream::Pipe;
    const EndHandler b = c.B;
    const bool withError = c.WithError;
    Start(child, options, [b, withError] {
        InstallAThenB(b);
        if (withError) {
            RunError(30, "load QUARVEX.TOP");
        }
        Halt(7);
    });
    const Exit end = Wait(child);
    EXPECT_EQ(end.Code, c.Code);
    EXPECT_EQ(ReadAll(child.ReportRead), "B\nA\n");
    EXPECT_EQ(Escaped(ReadAll(child.StdoutRead)), Escaped(c.Stdout));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Ending,
    ::testing::Values(EndCase{"Halt", HandlerB, false, 7, "[A]"},
                      EndCase{"RunError", HandlerB, true, 30,
                              "[A]Runtime error 30 at load QUARVEX.TOP.\r\n"},
                      // The ending keeps the code and report it began with.
                      EndCase{"HaltInsideAHandler", HandlerBThatHalts, false, 7, "[A]"},
                      EndCase{"HaltInsideAHandlerAfterAnError", HandlerBThatHalts, true, 30,
                              "[A]Runtime error 30 at load QUARVEX.TOP.\r\n"}),
    [](const ::testing::TestParamInfo<EndCase>& p) { return std::string(p.param.Name); });

TEST(EndingReport, RunErrorWithNoHandlerStillReportsAndExitsWithTheNumber) {
    Child child;
    ChildOptions options;
    options.Stdin = Stream::Pipe;
    options.Stdout = Stream::Pipe;
    Start(child, options, [] { RunError(101, "save QUARVEX.LIN"); });
    EXPECT_EQ(Wait(child).Code, 101);
    EXPECT_EQ(Escaped(ReadAll(child.StdoutRead)),
              Escaped("Runtime error 101 at save QUARVEX.LIN.\r\n"));
}

} // namespace
