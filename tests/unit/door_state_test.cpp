// DoorInit, OpenPort, the two guards and DoorExitHandler, byte for byte through the
// scripted platform: what reaches each side, which driver calls are made, and how each
// ending leaves the port, the tick vector and the chain of end handlers.
#include "tests/unit/kit_fixture.h"

#include "door/platform/fossil.h"
#include "door/watchdog.h"

namespace {

using kit::CarrierLostText;
using kit::E;
using kit::Joined;
using kit::RunToEnd;
using kit::TimeUpText;

constexpr const char* FossilFailText =
    R"(\e[0;1;31m\xFE ERROR: Fossil couldn't be initiated\e[0m\r\n)";
constexpr const char* ClearText = R"(\e[0m\e[2J\e[H)";

using Lines = std::vector<std::string>;

class DoorStateTest : public kit::KitTest {};

int PriorTicks = 0;
void PriorTick() { ++PriorTicks; }
// Writes to the local screen so that its place in the log shows when it ran.
void PriorEnd() { ConsoleWriteText("prior end handler"); }

TEST_F(DoorStateTest, DoorInitSetsEveryDefaultAndSavesWhatItFinds) {
    fake::Reset();
    SetEndHandler(PriorEnd);
    SetIntVector(TimerTickVector, PriorTick);
    std::memset(static_cast<void*>(&DoorState), 0xA5, sizeof DoorState);
    DoorInit();

    EXPECT_EQ(StrView(DoorState.UserName), "UnKnown");
    EXPECT_FALSE(DoorState.FossilActive);
    EXPECT_FALSE(DoorState.LocalMode);
    EXPECT_FALSE(DoorState.DropFileLoaded);
    EXPECT_EQ(DoorState.Port, 0);
    EXPECT_EQ(DoorState.ComNumber, 0);
    EXPECT_FALSE(DoorState.TimeUp);
    EXPECT_TRUE(DoorState.WatchEnabled);
    EXPECT_EQ(DoorState.SavedEndHandler, &PriorEnd);
    EXPECT_EQ(DoorState.SavedTickVector, &PriorTick);
    EXPECT_EQ(GetEndHandler(), &DoorExitHandler);
    EXPECT_EQ(GetIntVector(TimerTickVector), &PriorTick) << "DoorInit only reads the vector";
    EXPECT_EQ(fake::Log(), Lines{"vector set"}) << "no driver call, no output:\n"
                                                << Joined(fake::Log());
    EXPECT_EQ(fake::Local(), "");
}

TEST_F(DoorStateTest, OpenPortOpensComNAsPortNMinusOneAndClearsBothSides) {
    const struct {
        std::uint8_t com;
        std::int16_t port;
    } cases[] = {
        {1,   0  },
        {2,   1  },
        {4,   3  },
        {255, 254}
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("COM" + std::to_string(c.com));
        Fresh();
        OpenPort(c.com);
        EXPECT_EQ(fake::Log(), Lines{"FossilInit " + std::to_string(c.port)});
        EXPECT_EQ(DoorState.Port, c.port);
        EXPECT_FALSE(DoorState.LocalMode);
        EXPECT_TRUE(DoorState.FossilActive);
        EXPECT_BYTES(fake::Local(), ClearText);
        EXPECT_BYTES(fake::Remote(), ClearText);
    }
}

TEST_F(DoorStateTest, OpenPortOfComZeroOrPresetLocalModeStaysOffTheDriver) {
    for (const bool preset : {false, true}) {
        SCOPED_TRACE(preset ? "LocalMode set before, COM1" : "COM0");
        Fresh();
        DoorState.LocalMode = preset;
        OpenPort(preset ? 1 : 0);
        EXPECT_TRUE(DoorState.LocalMode);
        EXPECT_TRUE(DoorState.FossilActive) << "set in local mode as well";
        EXPECT_EQ(DoorState.Port, 0);
        EXPECT_EQ(fake::Log(), Lines{}) << Joined(fake::Log());
        EXPECT_BYTES(fake::Local(), ClearText);
        EXPECT_EQ(fake::Remote(), "");
    }
}

TEST_F(DoorStateTest, ADriverThatDoesNotAnswer1954EndsWithItsMessageOnTheLocalScreenOnly) {
    for (const std::uint16_t answer :
         {std::uint16_t{0x0000}, std::uint16_t{0x1955}, std::uint16_t{0x5419},
          std::uint16_t{0xFFFF}, std::uint16_t{0x0054}}) {
        SCOPED_TRACE("FossilInit answers " + std::to_string(answer));
        Fresh();
        fake::SetFossilInitAnswer(answer);
        EXPECT_EQ(RunToEnd([] { OpenPort(1); }), 0);
        EXPECT_BYTES(fake::Local(), FossilFailText);
        EXPECT_EQ(fake::Remote(), "");
        EXPECT_FALSE(DoorState.FossilActive);
        // No FossilDeinit: the port never opened.
        EXPECT_EQ(fake::Log(), (Lines{"FossilInit 0", std::string("message ") + FossilFailText,
                                      "vector restored", "end 0"}))
            << Joined(fake::Log());
    }
}

TEST_F(DoorStateTest, CheckCarrierIsSilentWhileTheCarrierIsThere) {
    OpenRemote(3);
    EXPECT_EQ(RunToEnd(CheckCarrier), -1);
    EXPECT_EQ(NewLog(), Lines{}) << Joined(NewLog());
    EXPECT_EQ(NewLocal(), "");
    EXPECT_EQ(NewRemote(), "");
    EXPECT_EQ(fake::NowUs(), 0u);
}

TEST_F(DoorStateTest, ALostCarrierIsToldLocallyWithoutALineEndThenOneSecondThenExitZero) {
    OpenRemote(3);
    fake::DropCarrierAtMs(0);
    EXPECT_EQ(RunToEnd(CheckCarrier), 0);
    EXPECT_BYTES(NewLocal(), CarrierLostText);
    EXPECT_EQ(NewRemote(), "");
    EXPECT_EQ(NewLog(), (Lines{std::string("message ") + CarrierLostText, "delay 1000",
                               "FossilDeinit 2", "vector restored", "end 0"}))
        << Joined(NewLog());
    EXPECT_EQ(fake::NowUs(), 1'000'000u);
}

TEST_F(DoorStateTest, CheckTimeUpDoesNothingBeforeTheTimeIsUp) {
    OpenRemote();
    EXPECT_EQ(RunToEnd(CheckTimeUp), -1);
    EXPECT_TRUE(DoorState.WatchEnabled);
    EXPECT_EQ(NewLog(), Lines{});
    EXPECT_EQ(NewLocal(), "");
    EXPECT_EQ(NewRemote(), "");
}

TEST_F(DoorStateTest, TimeUpTellsBothSidesWithALineEndAndNoResetThenExitZero) {
    OpenRemote();
    DoorState.TimeUp = true;
    EXPECT_EQ(RunToEnd(CheckTimeUp), 0);
    EXPECT_FALSE(DoorState.WatchEnabled);
    EXPECT_BYTES(NewLocal(), TimeUpText);
    EXPECT_BYTES(NewRemote(), TimeUpText);
    EXPECT_EQ(NewLog(), (Lines{"FossilDeinit 0", "vector restored", "end 0"})) << Joined(NewLog());
}

TEST_F(DoorStateTest, TimeUpInLocalModeReachesOnlyTheLocalScreen) {
    OpenLocal();
    DoorState.TimeUp = true;
    EXPECT_EQ(RunToEnd(CheckTimeUp), 0);
    EXPECT_BYTES(NewLocal(), TimeUpText);
    EXPECT_EQ(fake::Remote(), "");
    EXPECT_EQ(NewLog(), (Lines{"vector restored", "end 0"})) << Joined(NewLog());
}

TEST_F(DoorStateTest, AHangUpDuringTheTimeUpMessageDoesNotTurnItIntoACarrierEnding) {
    OpenRemote();
    fake::DropCarrierAfterSent(fake::Remote().size() + 1);
    DoorState.TimeUp = true;
    EXPECT_EQ(RunToEnd(CheckTimeUp), 0);
    EXPECT_BYTES(NewLocal(), TimeUpText);
    EXPECT_BYTES(NewRemote(), TimeUpText);
    EXPECT_EQ(NewLog(), (Lines{"FossilDeinit 0", "vector restored", "end 0"})) << Joined(NewLog());
}

// Every ending passes through DoorExitHandler once and keeps its exit code.
TEST_F(DoorStateTest, EveryEndingReleasesWhatWasOpenedAndKeepsItsCode) {
    enum class Opened { Nothing, Local, Remote };
    // clang-format off
    const struct {
        const char* name;
        Opened opened;
        void (*end)();
        int code;
        Lines log;
    } cases[] = {
        {"normal end, remote", Opened::Remote, [] { Halt(0); }, 0,
         {"FossilDeinit 1", "vector restored", "end 0"}},
        {"exit 255, remote", Opened::Remote, [] { Halt(255); }, 255,
         {"FossilDeinit 1", "vector restored", "end 255"}},
        {"run-time error, remote", Opened::Remote, [] { RunError(2, "load QUARVEX.TOP"); }, 2,
         {"runtime error 2 at load QUARVEX.TOP", "FossilDeinit 1", "vector restored", "end 2"}},
        {"normal end, local", Opened::Local, [] { Halt(0); }, 0, {"vector restored", "end 0"}},
        {"set-up error before OpenPort", Opened::Nothing, [] { Halt(255); }, 255,
         {"vector restored", "end 255"}},
        {"run-time error before OpenPort", Opened::Nothing, [] { RunError(5, "read DOOR.SYS"); },
         5, {"runtime error 5 at read DOOR.SYS", "vector restored", "end 5"}},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        if (c.opened == Opened::Remote) {
            OpenRemote(2);
        } else if (c.opened == Opened::Local) {
            OpenLocal();
        }
        EXPECT_EQ(fake::Run(c.end), c.code);
        EXPECT_EQ(NewLog(), c.log) << Joined(NewLog());
        EXPECT_EQ(GetIntVector(TimerTickVector), nullptr);
        EXPECT_EQ(GetEndHandler(), nullptr);
    }
}

TEST_F(DoorStateTest, TheRunTimeErrorReportFollowsTheHandlersOnTheLocalScreen) {
    OpenRemote();
    EXPECT_EQ(RunToEnd([] { RunError(101, "save QUARVEX.LIN"); }), 101);
    EXPECT_BYTES(NewLocal(), R"(Runtime error 101 at save QUARVEX.LIN.\r\n)");
    EXPECT_EQ(NewRemote(), "");
}

TEST_F(DoorStateTest, TheHandlerBeforeDoorInitRunsAfterDoorExitHandlerAndGetsItsVectorBack) {
    fake::Reset();
    SetEndHandler(PriorEnd);
    SetIntVector(TimerTickVector, PriorTick);
    std::memset(static_cast<void*>(&DoorState), 0, sizeof DoorState);
    DoorInit();
    OpenRemote();
    DoorState.SecondsLeft = 600;
    StartWatchdog(); // as the drop file reader does: TickHandler takes the vector
    EXPECT_EQ(GetIntVector(TimerTickVector), &TickHandler);

    EXPECT_EQ(RunToEnd([] { Halt(7); }), 7);
    EXPECT_EQ(NewLog(), (Lines{"vector set", "FossilDeinit 0", "vector restored",
                               "message prior end handler", "end 7"}))
        << Joined(NewLog());
    EXPECT_EQ(GetIntVector(TimerTickVector), &PriorTick);
    EXPECT_EQ(GetEndHandler(), nullptr);
}

} // namespace
