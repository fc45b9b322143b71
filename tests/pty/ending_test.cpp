// The real end handling: the table of endings that the stand-in runs too, and the report
// of an error with no handler at all.
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include "door/platform/end_handling.h"
#include "tests/common/ending_cases.h"
#include "tests/pty/pty_child.h"

using namespace ptytest;

namespace {

class Ending : public ::testing::TestWithParam<endingcases::EndCase> {};

TEST_P(Ending, RunsTheChainOnceThenReportsThenExits) {
    const endingcases::EndCase c = GetParam();
    Child child;
    ChildOptions options;
    options.Stdin = Stream::Pipe;
    options.Stdout = Stream::Pipe;
    Start(child, options, [c] {
        endingcases::Note = Report;
        endingcases::Run(c);
    });
    const Exit end = Wait(child);
    EXPECT_EQ(end.Code, c.Code);
    EXPECT_EQ(ReadAll(child.ReportRead), c.Notes);
    EXPECT_EQ(Escaped(ReadAll(child.StdoutRead)), Escaped(c.Screen));
}

INSTANTIATE_TEST_SUITE_P(Cases, Ending, ::testing::ValuesIn(endingcases::Cases),
                         [](const ::testing::TestParamInfo<endingcases::EndCase>& p) {
                             return endingcases::CaseName(p.param);
                         });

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
