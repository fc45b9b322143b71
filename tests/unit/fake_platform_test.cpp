// The scripted platform itself, since every other test leans on it: the virtual clock and
// its ticks, the idle wait of the readiness probes, the endings as the real layer has them,
// and the escaped notation.
#include <gtest/gtest.h>

#include "door/platform/console.h"
#include "door/platform/end_handling.h"
#include "door/platform/files.h"
#include "door/platform/fossil.h"
#include "tests/common/ending_cases.h"
#include "tests/fake/fake_platform.h"
#include "tests/unit/kit_fixture.h"

namespace {

int Ticks = 0;
void CountTick() { ++Ticks; }

TEST(FakePlatform, TicksFallEvery54945UsWhileTheClockMoves) {
    fake::Reset();
    Ticks = 0;
    DelayMs(1000);
    EXPECT_EQ(Ticks, 0) << "no vector, no tick";
    SetIntVector(TimerTickVector, CountTick);
    DelayMs(54); // 1.054 s: boundary 19 at 1.043955 s
    EXPECT_EQ(Ticks, 1);
    DelayMs(1000); // 2.054 s: boundaries 20-37
    EXPECT_EQ(Ticks, 19);
    SetIntVector(TimerTickVector, nullptr);
    DelayMs(1000);
    EXPECT_EQ(Ticks, 19);
    EXPECT_EQ(fake::NowUs(), 3'054'000u);
    EXPECT_EQ(fake::Log(),
              (std::vector<std::string>{"delay 1000", "vector set", "delay 54", "delay 1000",
                                        "vector restored", "delay 1000"}));
}

TEST(FakePlatform, TheFourthEmptyProbeInARowWaitsForTheNextEvent) {
    fake::Reset();
    FossilInit(0);
    fake::RemoteBytes("ab", 70);
    fake::LocalKeys("k", 90);
    EXPECT_FALSE(ConsoleKeyWaiting());
    EXPECT_EQ(FossilPeek(0), FossilNothingWaiting);
    EXPECT_FALSE(ConsoleKeyWaiting());
    EXPECT_EQ(fake::NowUs(), 0u) << "three probes answer at once";
    EXPECT_EQ(FossilPeek(0), 'a') << "the fourth waits for the caller's byte";
    EXPECT_EQ(fake::NowUs(), 70'000u);
    EXPECT_EQ(FossilReceive(0) & 0xFF, 'a');
    EXPECT_EQ(FossilReceive(0) & 0xFF, 'b');
    for (int i = 1; i <= 3; ++i) {
        EXPECT_FALSE(ConsoleKeyWaiting());
    }
    EXPECT_TRUE(ConsoleKeyWaiting());
    EXPECT_EQ(fake::NowUs(), 90'000u);
    EXPECT_EQ(ConsoleReadByte(), 'k');
    for (int i = 1; i <= 3; ++i) {
        EXPECT_FALSE(ConsoleKeyWaiting());
    }
    EXPECT_THROW(ConsoleKeyWaiting(), fake::Starved) << "nothing will ever come";
}

TEST(FakePlatform, AHangUpShowsAsAByteWaitingAndTheStatusLosesBitSeven) {
    fake::Reset();
    FossilInit(0);
    fake::DropCarrierAtMs(250);
    EXPECT_NE(FossilStatus(0) & FossilCarrier, 0);
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(FossilPeek(0), FossilNothingWaiting);
    }
    EXPECT_NE(FossilPeek(0), FossilNothingWaiting);
    EXPECT_EQ(fake::NowUs(), 250'000u);
    EXPECT_EQ(FossilStatus(0) & FossilCarrier, 0);
}

TEST(FakePlatform, ABusyDriverAnswersSendAgainAndKeepsTheByte) {
    fake::Reset();
    FossilInit(0);
    fake::SendBusyFor(2);
    EXPECT_NE(FossilSend(0, 'a') & FossilSendAgain, 0);
    EXPECT_NE(FossilSend(0, 'a') & FossilSendAgain, 0);
    EXPECT_EQ(FossilSend(0, 'a') & FossilSendAgain, 0);
    EXPECT_EQ(fake::Remote(), "a");
    FossilPeek(1);
    EXPECT_EQ(fake::Log().back(), "FossilPeek 1 on a closed port");
}

// The endings as the real layer has them (tests/pty/ending_test.cpp runs the same table).
class FakeEnding : public ::testing::TestWithParam<endingcases::EndCase> {};

std::string Notes;
void NoteLine(const std::string& line) { Notes += line + "\n"; }

TEST_P(FakeEnding, EndsAsTheRealLayerDoes) {
    const endingcases::EndCase& c = GetParam();
    fake::Reset();
    Notes.clear();
    endingcases::Note = NoteLine;
    EXPECT_EQ(fake::Run([] { endingcases::Run(GetParam()); }), c.Code);
    EXPECT_EQ(Notes, c.Notes);
    EXPECT_EQ(fake::Escaped(fake::Local()), fake::Escaped(c.Screen));
    EXPECT_EQ(fake::Log().back(), "end " + std::to_string(c.Code));
}

INSTANTIATE_TEST_SUITE_P(Cases, FakeEnding, ::testing::ValuesIn(endingcases::Cases),
                         [](const ::testing::TestParamInfo<endingcases::EndCase>& p) {
                             return endingcases::CaseName(p.param);
                         });

int ChainRuns = 0;
void Inner() { ++ChainRuns; }
void EndsAgain() {
    ++ChainRuns;
    SetEndHandler(Inner);
    Halt(9);
}

// Unlike a process, the stand-in lives on after an end: the next run starts with an empty
// chain and no ending under way.
TEST(FakePlatform, AfterAnEndingTheChainIsEmptyAndTheNextRunStartsFresh) {
    fake::Reset();
    ChainRuns = 0;
    SetEndHandler(EndsAgain);
    EXPECT_EQ(fake::Run([] { Halt(3); }), 3);
    EXPECT_EQ(ChainRuns, 2);
    EXPECT_EQ(GetEndHandler(), nullptr);
    EXPECT_EQ(fake::Run([] {}), -1);
    EXPECT_EQ(fake::Run([] { Halt(4); }), 4);
}

// A lock or a file that the program still holds at its end goes with it, as on exit.
TEST(FakePlatform, TheEndClosesTheFilesTheProgramLeftOpen) {
    const std::string path = std::filesystem::temp_directory_path() / "plinthar-fake-end.tmp";
    fake::Reset();
    const std::size_t before = kit::OpenDescriptors();
    static String255 name;
    name = kit::Str(path);
    EXPECT_EQ(fake::Run([] {
                  FileCreate(name, "create");
                  FileOpen(name, FileMode::ReadOnly, "open");
                  Halt(0);
              }),
              0);
    EXPECT_EQ(kit::OpenDescriptors(), before);
    std::filesystem::remove(path);
}

TEST(FakePlatform, EscapedTextReadsBackAsTheSameBytes) {
    std::string all;
    for (int b = 0; b <= 255; ++b) {
        all += static_cast<char>(b);
    }
    EXPECT_EQ(kit::E(fake::Escaped(all)), all);
    EXPECT_EQ(fake::Escaped("\x1b[0m\r\n\xFE\x7F~"), R"(\e[0m\r\n\xFE\x7F~)");
}

} // namespace
