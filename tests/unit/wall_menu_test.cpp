// The menu bar: its first drawing byte for byte, and what each key does to the highlight and
// the view, with the keys coming from the caller, from the local keyboard on a remote line,
// and from the local keyboard in local mode.
#include "tests/unit/wall_fixture.h"

#include "wall/menu.h"

namespace {

using namespace wall;

class WallMenuTest : public WallTest {
  protected:
    void SetUp() override {
        WallTest::SetUp();
        DefaultWall();
    }
    int Choose() {
        return fake::Run([] { Chosen() = RunMenu(); }) == -1 ? Chosen() : -1;
    }
    static int& Chosen() {
        static int item;
        return item;
    }
    // The keys, the item the menu leaves with, and everything it drew, from each side.
    void ExpectMenu(const char* name, const std::vector<Key>& keys, int chosen,
                    const std::string& drawn) {
        for (const Side side : AllSides) {
            SCOPED_TRACE(std::string(SideName(side)) + ": " + name);
            FreshWall();
            DefaultWall();
            Open(side);
            Script(side, keys);
            EXPECT_EQ(Choose(), chosen);
            EXPECT_SAME_BYTES(NewLocal(), drawn);
            EXPECT_TRUE(SameOnBothSides(side));
        }
    }
};

TEST_F(WallMenuTest, EnterAtOnceQuitsAfterTheFirstBarAlone) {
    OpenRemote();
    fake::RemoteBytes("\r");
    EXPECT_EQ(Choose(), 3);
    EXPECT_BYTES(NewLocal(), R"(\e[22;23H\e[0;1;30;40m[WRiTE LiNE\e[0;1;30;40m] [WHO WROTE THiS)"
                             R"(\e[0;1;30;40m] [\e[0;1;37;44mQUiT\e[0;1;30;40m])");
    EXPECT_EQ(NewLocal().size(), 104u);
    EXPECT_TRUE(SameOnBothSides(Side::CallerOnRemoteLine));
}

TEST_F(WallMenuTest, KeysMoveTheHighlightAndSwitchTheView) {
    const std::string authors = NobodyAuthorsView();
    const std::string wallView = BlankWallView();
    ExpectMenu("Left Left Enter writes", Keys(Left, Left, Enter), 1, Bar(3) + Bar(2) + Bar(1));
    ExpectMenu("a third Left stays on 1", Keys(Left, Left, Left, Enter), 1,
               Bar(3) + Bar(2) + Bar(1) + Bar(1));
    ExpectMenu("Right at 3 stays", Keys(Right, Enter), 3, Bar(3) + Bar(3));
    ExpectMenu("Right after Left", Keys(Left, Left, Right, Left, Enter), 1,
               Bar(3) + Bar(2) + Bar(1) + Bar(2) + Bar(1));
    ExpectMenu("Enter on 2 shows the authors, again the wall",
               Keys(Left, Enter, Enter, Right, Enter), 3,
               Bar(3) + Bar(2) + authors + Bar(2) + wallView + Bar(2) + Bar(3));
    ExpectMenu("leaving from the authors view", Keys(Left, Enter, Left, Enter), 1,
               Bar(3) + Bar(2) + authors + Bar(2) + Bar(1));
    ExpectMenu("keys without an action resend the bar",
               Keys(Plain("x"), Up, Down, PageUp, PageDown, Backspace, Tab, Escape, Other, Byte(0),
                    Byte(255), Plain(" "), Enter),
               3, Repeat(Bar(3), 13));
}

TEST_F(WallMenuTest, ControlBytesThreeAndFourFromTheCallerMoveLikeTheArrows) {
    const struct {
        std::string bytes;
        int chosen;
        std::string drawn;
    } cases[] = {
        {"\x04\x04\r",         1, Bar(3) + Bar(2) + Bar(1)                  },
        {"\x04\x04\x03\x04\r", 1, Bar(3) + Bar(2) + Bar(1) + Bar(2) + Bar(1)},
        {"\x03\r",             3, Bar(3) + Bar(3)                           },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fake::Escaped(c.bytes));
        FreshWall();
        DefaultWall();
        OpenRemote();
        std::uint32_t at = 100;
        for (const char b : c.bytes) {
            fake::RemoteBytes(std::string(1, b), at += 100);
        }
        EXPECT_EQ(Choose(), c.chosen);
        EXPECT_SAME_BYTES(NewLocal(), c.drawn);
    }
}

} // namespace
