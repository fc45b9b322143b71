// The idle limit over whole visits on the stand-in's clock: the warning on the tick a minute
// before the end, on the line under the bar, the end on the limit's tick in its own words
// with nothing saved, a key that takes the warning away and starts the count again, time up
// that keeps its own message, and no limit at all when the settings set none.
#include "tests/unit/wall_fixture.h"
#include "tests/unit/wall_visit.h"

#include "door/idle_limit.h"

namespace {

using namespace wall;

constexpr std::uint64_t TickUs = 54945;
const std::string TimeUpBytes = E(kit::TimeUpText);
// Kept cursor, row 23 under the bar from column 11, the message in light red, the cursor
// back, the caller's colour again.
std::string Warning(const std::string& colorAfter) {
    return E(R"(\e[s\e[23;11H\e[0;1;31m\xFE HELLO? One more minute without a key and you are )"
             R"(out.....\e[u)") +
           colorAfter;
}
// The same cells blank again, in the colours reset, and the cursor and colour back.
std::string TakenAway(const std::string& colorAfter) {
    return E(R"(\e[s\e[23;11H\e[0m)") + std::string(59, ' ') + E(R"(\e[u)") + colorAfter;
}
// At the same place, over the warning, a line of its own that ends there.
const std::string IdleEndBytes =
    E(R"(\e[23;11H\e[0;1;31m\xFE ZZZ... No key for too long: back to the board.)") +
    std::string(11, ' ') + "\r\n";

// The virtual time of tick n.
std::uint64_t TickTime(std::uint64_t n) { return n * TickUs; }
// The last tick at or before a key that arrives at `ms`.
std::uint64_t TickAt(std::uint32_t ms) { return std::uint64_t{ms} * 1000 / TickUs; }

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos;
         at = text.find(part, at + part.size())) {
        ++n;
    }
    return n;
}

class IdleLimitTest : public WallTest {
  protected:
    void Visit(const std::string& settings, int com = 1) {
        FreshWall();
        PrepareVisit(com, "Jane Caller", 3600);
        std::filesystem::remove(Dir() + "plinthar.ini");
        if (!settings.empty()) {
            WriteFile("plinthar.ini", settings);
        }
        // The files as an earlier visit left them: a visit cut short must not touch them.
        WriteFile("QUARVEX.LIN", DefaultLinBytes());
        WriteFile("QUARVEX.TOP", std::string(14500, '\0'));
    }
    ::testing::AssertionResult FilesAsBefore() const {
        if (ReadFile("QUARVEX.LIN") != DefaultLinBytes() ||
            ReadFile("QUARVEX.TOP") != std::string(14500, '\0')) {
            return ::testing::AssertionFailure() << "a data file changed";
        }
        return ::testing::AssertionSuccess();
    }
};

// 120 s: the warning after 60 s (1092 ticks) without a key, the end after 2184.
TEST_F(IdleLimitTest, WarnsAMinuteBeforeAndEndsInItsOwnWordsWithNothingSaved) {
    for (const Side side : AllSides) {
        SCOPED_TRACE(SideName(side));
        Visit("[door]\nidle_limit = 120\n", side == Side::LocalOnLocalLine ? 0 : 1);
        // In the editor with one cell typed, the last key at 400 ms.
        Script(side, {Left, Left, Enter, Plain("H")});
        const std::uint64_t lastKey = TickAt(400);
        EXPECT_EQ(RunVisit(), 0);
        EXPECT_EQ(fake::NowUs(), TickTime(lastKey + 2184)) << "ended on the limit's tick";
        EXPECT_TRUE(IdleLimit.Ended);
        const std::string& seen = fake::Local();
        // The editor's echo, then the warning with the editor's white, then the idle end.
        const std::string tail = "H" + Warning(Fg[15]) + IdleEndBytes;
        ASSERT_GE(seen.size(), tail.size());
        EXPECT_SAME_BYTES(seen.substr(seen.size() - tail.size()), tail);
        EXPECT_SAME_BYTES(fake::Remote(), side == Side::LocalOnLocalLine ? "" : seen);
        EXPECT_FALSE(LinerWritten);
        EXPECT_TRUE(FilesAsBefore());
        EXPECT_NE(ReadFile("QUARVEX.LOG").find("end=idle exit=0 liner=none"), std::string::npos)
            << ReadFile("QUARVEX.LOG");
    }
}

TEST_F(IdleLimitTest, AKeyStartsTheCountAgainAndTheWarningFallsOnItsTick) {
    // The warning is due on tick 7 + 1092 = 1099, at 60384.6 ms after a last key at 400 ms.
    const struct {
        const char* name;
        std::uint32_t keyMs; // a cursor key in the menu
        bool warnedBefore;   // the warning went out before that key
    } cases[] = {
        {"a key just before the warning's tick", 60380,   false},
        {"a key just after it",                  60390,   true },
        {"a key half an hour later",             1800000, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Visit("[door]\nidle_limit = 120\n");
        Script(Side::CallerOnRemoteLine, {Left, Left, Right, Left});
        fake::RemoteBytes(kit::E(R"(\e[C)"), c.keyMs);
        const int exit = RunVisit();
        const std::string& seen = fake::Remote();
        if (c.keyMs > 120400) {
            // The visit ended long before that key came.
            EXPECT_EQ(exit, 0);
            EXPECT_EQ(fake::NowUs(), TickTime(TickAt(400) + 2184));
            EXPECT_EQ(Count(seen, Warning(Fg[8])), 1u);
            EXPECT_EQ(Count(seen, TakenAway(Fg[8])), 0u);
            continue;
        }
        EXPECT_EQ(exit, 0);
        // After the key the menu bar moves; the count starts again from the key's tick.
        EXPECT_EQ(fake::NowUs(), TickTime(TickAt(c.keyMs) + 2184));
        const std::string bar = Bar(2);
        const std::size_t warning = seen.find(Warning(Fg[8]));
        const std::size_t lastBar = seen.rfind(bar);
        ASSERT_NE(warning, std::string::npos);
        ASSERT_NE(lastBar, std::string::npos);
        EXPECT_EQ(Count(seen, Warning(Fg[8])), c.warnedBefore ? 2u : 1u);
        EXPECT_EQ(warning < lastBar, c.warnedBefore);
        // The key took the warning away before the bar moved; the second one stayed.
        EXPECT_EQ(Count(seen, TakenAway(Fg[8])), c.warnedBefore ? 1u : 0u);
        if (c.warnedBefore) {
            EXPECT_EQ(seen.find(TakenAway(Fg[8]) + bar), lastBar - TakenAway(Fg[8]).size());
        }
        EXPECT_TRUE(seen.size() >= IdleEndBytes.size() &&
                    seen.substr(seen.size() - IdleEndBytes.size()) == IdleEndBytes);
        EXPECT_EQ(seen.find("Time is up"), std::string::npos);
    }
}

// 90 s left and a limit of 120: the warning comes, then time up, with its own message where
// the cursor stood (the menu's), not the idle end's.
TEST_F(IdleLimitTest, TimeUpAfterTheWarningKeepsItsMessage) {
    Visit("[door]\nidle_limit = 120\n");
    PrepareVisit(1, "Jane Caller", 90);
    Script(Side::CallerOnRemoteLine, {Left});
    EXPECT_EQ(RunVisit(), 0);
    EXPECT_FALSE(IdleLimit.Ended);
    const std::string& seen = fake::Remote();
    const std::string tail = Warning(Fg[8]) + TimeUpBytes;
    ASSERT_GE(seen.size(), tail.size());
    EXPECT_SAME_BYTES(seen.substr(seen.size() - tail.size()), tail);
    EXPECT_NE(ReadFile("QUARVEX.LOG").find("end=time-up exit=0"), std::string::npos)
        << ReadFile("QUARVEX.LOG");
}

TEST_F(IdleLimitTest, WithoutALimitACallerWhoTypesNothingStaysUntilTimeUp) {
    const std::string settings[] = {"", "[door]\nidle_limit = 0\n", "[log]\nfile =\n"};
    std::string first;
    for (const std::string& s : settings) {
        SCOPED_TRACE(s);
        Visit(s);
        Script(Side::CallerOnRemoteLine, {Left});
        EXPECT_EQ(RunVisit(), 0);
        EXPECT_FALSE(IdleLimit.Ended);
        EXPECT_EQ(fake::WakeUs(IdleWakeSlot), 0u) << "no wake-up armed";
        EXPECT_EQ(fake::NowUs(), TickTime(65520 - 18)) << "the hour's time-up tick";
        const std::string& seen = fake::Remote();
        EXPECT_EQ(seen.find("HELLO?"), std::string::npos);
        const std::string tail = Bar(2) + TimeUpBytes;
        ASSERT_GE(seen.size(), tail.size());
        EXPECT_SAME_BYTES(seen.substr(seen.size() - tail.size()), tail);
        if (first.empty()) {
            first = seen;
        }
        EXPECT_SAME_BYTES(seen, first);
    }
}

} // namespace
