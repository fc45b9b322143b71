// The end chain's links: the parts that join and leave around the kit's own handler, in the
// orders a visit and the sysop's tool take them and out of order, and what runs at the end.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "door/end_chain.h"
#include "tests/fake/fake_platform.h"

namespace {

std::string Ran;

void Note(const char* who) { Ran += Ran.empty() ? who : std::string(" ") + who; }

// The kit's handler below the links, set directly as DoorInit sets DoorExitHandler.
void KitHandler() { Note("kit"); }
void LogHandler() { Note("log"); }
void LockHandler() { Note("lock"); }
void StagedHandler() { Note("staged"); }
// A handler that ends the program again, as a failed write inside one does.
void FailingHandler() {
    Note("failing");
    RunError(101, "save QUARVEX.LIN");
}

EndLink LogLink{LogHandler, nullptr};
EndLink LockLink{LockHandler, nullptr};
EndLink StagedLink{StagedHandler, nullptr};
EndLink FailingLink{FailingHandler, nullptr};

EndLink& LinkNamed(const std::string& name) {
    if (name == "log") {
        return LogLink;
    }
    if (name == "lock") {
        return LockLink;
    }
    if (name == "staged") {
        return StagedLink;
    }
    return FailingLink;
}

struct ChainCase {
    const char* Name;
    const char* Steps; // "+x" joins link x, "-x" makes it leave
    bool AllLeft;      // no link is joined after the steps: the kit heads the chain again
    const char* Ran;   // what runs at the ending (Halt 7), in order
};

constexpr ChainCase Cases[] = {
  // A visit that saves nothing: the log line, then the kit.
    {"VisitWithoutSave",       "+log",                                         false, "log kit"               },
 // The load takes the lock for a moment; the save with the network stages its message
  // inside the lock and publishes it before the lock goes.
    {"LoadThenSave",           "+log +lock -lock +lock +staged -staged -lock", false, "log kit"               },
    {"EndWhileStaged",         "+log +lock +staged",                           false, "staged lock log kit"   },
    {"EndAfterPublishing",     "+log +lock +staged -staged",                   false, "lock log kit"          },
 // The sysop's tool: no log line, the lock and the page.
    {"ToolLeavesAll",          "+lock -lock +staged -staged",                  true,  "kit"                   },
 // Out of order: the lock goes while the message is still staged.
    {"LockLeavesBeforeStaged", "+log +lock +staged -lock",                     false, "staged log kit"        },
    {"OutOfOrderThenInOrder",  "+log +lock +staged -lock -staged",             false, "log kit"               },
    {"OldestLeavesFirst",      "+log +lock -log -lock",                        true,  "kit"                   },
 // Twice: a second leave changes nothing, a second join keeps the first place.
    {"LeaveTwice",             "+log +lock -lock -lock",                       false, "log kit"               },
    {"LeaveTwiceWhenAllLeft",  "+lock -lock -lock",                            true,  "kit"                   },
    {"JoinTwice",              "+log +lock +log",                              false, "lock log kit"          },
    {"JoinAgainAfterLeaving",  "+log +lock -log +log",                         false, "log lock kit"          },
 // A handler that ends the program again: the rest still run, once each.
    {"HandlerEndsAgain",       "+log +failing +staged",                        false, "staged failing log kit"},
};

class EndChain : public ::testing::TestWithParam<ChainCase> {};

TEST_P(EndChain, RunsWhatIsJoinedNewestFirstThenTheKit) {
    const ChainCase& c = GetParam();
    fake::Reset();
    Ran.clear();
    SetEndHandler(KitHandler);
    std::istringstream steps(c.Steps);
    for (std::string step; steps >> step;) {
        EndLink& link = LinkNamed(step.substr(1));
        if (step[0] == '+') {
            JoinEndChain(link);
        } else {
            LeaveEndChain(link);
        }
    }
    if (c.AllLeft) {
        EXPECT_EQ(GetEndHandler(), &KitHandler) << "the chain as it was before any joined";
    }
    EXPECT_EQ(fake::Run([] { Halt(7); }), 7);
    EXPECT_EQ(Ran, c.Ran);
    EXPECT_EQ(GetEndHandler(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Steps, EndChain, ::testing::ValuesIn(Cases),
                         [](const ::testing::TestParamInfo<ChainCase>& p) { return p.param.Name; });

// The tests begin the chain anew for every program: links still joined in the last one
// are not in the new chain, and join it afresh.
TEST(EndChainAnew, LinksJoinedBeforeTheChainBeganAnewJoinItAfresh) {
    fake::Reset();
    Ran.clear();
    SetEndHandler(KitHandler);
    JoinEndChain(LogLink);
    JoinEndChain(LockLink);
    fake::Reset();
    SetEndHandler(KitHandler);
    JoinEndChain(LockLink);
    JoinEndChain(LogLink);
    EXPECT_EQ(fake::Run([] { Halt(3); }), 3);
    EXPECT_EQ(Ran, "log lock kit");
}

} // namespace
