// The liner editor: the scroll of whole liners before the first key, the caller as the new
// liner's author, and what every key stores and echoes, with the keys coming from the
// caller, from the local keyboard on a remote line, and from the local keyboard alone.
#include "tests/unit/wall_fixture.h"

#include "wall/editor.h"

namespace {

using namespace wall;

class WallEditorTest : public WallTest {
  protected:
    void SetUp() override {
        WallTest::SetUp();
        DefaultWall();
        StrStore(DoorState.UserName, "Jane Caller");
    }
    // What the editor draws before it reads a key, over a wall of blank liners.
    static std::string Opening() { return BlankWallView() + Prompt(15) + Fg[15] + Goto(6, 20); }
    // The cells of the newest liner, as (character, colour) pairs, blanks included.
    static std::vector<std::pair<int, int>> NewestCells() {
        std::vector<std::pair<int, int>> cells;
        for (int j = 1; j <= 70; ++j) {
            cells.emplace_back(Cell(Liner(13), j).Ch, Cell(Liner(13), j).Color);
        }
        return cells;
    }
    static std::vector<std::pair<int, int>> Typed70(std::vector<std::pair<int, int>> cells) {
        while (cells.size() < 70) {
            cells.emplace_back(0xFA, 8);
        }
        return cells;
    }
};

using Cells = std::vector<std::pair<int, int>>;

// The colour change as it reaches the terminal: prompt, colour, cursor back to position.
std::string ColorChange(int color, int position) {
    return Prompt(color) + Fg[color] + Goto(position + 5, 20);
}

// One editing session per side: the keys, what the terminal gets after the opening, and the
// first cells of the new liner (the rest stay blank).
class WallEditorKeysTest : public WallEditorTest {
  protected:
    void Expect(const char* name, const std::vector<Key>& keys, const std::string& echo,
                const Cells& cells, bool callerOnly = false) {
        for (const Side side : AllSides) {
            if (callerOnly && side != Side::CallerOnRemoteLine) {
                continue;
            }
            SCOPED_TRACE(std::string(SideName(side)) + ": " + name);
            FreshWall();
            DefaultWall();
            StrStore(DoorState.UserName, "Jane Caller");
            Open(side);
            Script(side, keys);
            EXPECT_EQ(fake::Run(EditLiner), -1);
            EXPECT_EQ(LinerWritten, !cells.empty()) << "a liner with no typed cell is none";
            EXPECT_SAME_BYTES(NewLocal(), Opening() + echo);
            EXPECT_TRUE(SameOnBothSides(side));
            EXPECT_EQ(NewestCells(), Typed70(cells));
            EXPECT_EQ(StrView(Liner(13).Author), "Jane Caller");
        }
    }
};

TEST_F(WallEditorKeysTest, TypingAndEnter) {
    Expect("Enter at once writes no liner", Keys(Enter), "", {});
    Expect("one letter", Keys(Plain("A"), Enter), "A",
           {
               {'A', 15}
    });
    Expect("space, tilde and code page 437 graphics are characters",
           Keys(Byte(' '), Byte('~'), Byte(0x80), Byte(0xB0), Byte(0xFE), Enter),
           E(R"( ~\x80\xB0\xFE)"),
           {
               {' ',  15},
               {'~',  15},
               {0x80, 15},
               {0xB0, 15},
               {0xFE, 15}
    });
}

// A code without a row of its own in the editor is neither stored nor echoed: stored, it
// would move, clear or ring every later caller's terminal.
TEST_F(WallEditorKeysTest, ControlCodesAreIgnored) {
    const struct {
        const char* name;
        Key key;
    } named[] = {
        {"Escape",    Escape  },
        {"Right (3)", Right   },
        {"Left (4)",  Left    },
        {"PageUp",    PageUp  },
        {"PageDown",  PageDown},
        {"Tab",       Tab     },
        {"KeyOther",  Other   },
    };
    for (const auto& n : named) {
        Expect(n.name, Keys(Plain("a"), n.key, Plain("b"), Enter), "ab",
               {
                   {'a', 15},
                   {'b', 15}
        });
    }
    // Every code below 32 but those the editor uses (1 Up, 2 Down, 8 Backspace, 13 Enter),
    // as plain bytes from the caller: NUL, Ctrl-C, the LF behind a CR, FF, ESC, ...; and 255.
    for (int code = 0; code <= 255; ++code) {
        const bool used = code == 1 || code == 2 || code == 8 || code == 13;
        if ((code >= 32 && code != 255) || used) {
            continue;
        }
        const std::string name = "byte " + std::to_string(code);
        Expect(name.c_str(),
               Keys(Plain("a"), Byte(static_cast<std::uint8_t>(code)), Plain("b"), Enter), "ab",
               {
                   {'a', 15},
                   {'b', 15}
        },
               true);
    }
    Expect("ignored codes alone write no liner", Keys(Tab, Byte(10), Escape, Other, Enter), "", {});
}

TEST_F(WallEditorKeysTest, SeventyCellsAndNoMore) {
    std::string seventy;
    Cells cells;
    for (int j = 1; j <= 70; ++j) {
        seventy += static_cast<char>('!' + j);
        cells.emplace_back('!' + j, 15);
    }
    const std::vector<Key> seventyOne = Typed(seventy + "#");
    Expect("the 71st character is neither stored nor echoed", seventyOne + Keys(Enter), seventy,
           cells);
    cells.pop_back();
    Expect("Backspace after 70 empties cell 70", seventyOne + Keys(Backspace, Enter),
           seventy + Goto(75, 20) + Fg[8] + Dot + Fg[15] + Goto(75, 20), cells);
    Expect("DEL after 70 empties cell 70", seventyOne + Keys(Byte(127), Enter),
           seventy + Goto(75, 20) + Fg[8] + Dot + Fg[15] + Goto(75, 20), cells);
}

// DEL (127), which most of today's terminals send for Backspace, erases exactly as code 8.
TEST_F(WallEditorKeysTest, BackspaceAndDel) {
    for (const Key& erase : {Backspace, Byte(127)}) {
        SCOPED_TRACE(erase.Caller == "\b" ? "code 8" : "DEL");
        Expect("erase at position 3 in white", Keys(Plain("a"), Plain("b"), erase, Enter),
               "ab" + E(R"(\e[20;7H\e[0;1;30;40m\xFA\e[0;1;37;40m\e[20;7H)"),
               {
                   {'a', 15}
        });
        Expect("the emptied cell is typed again",
               Keys(Plain("a"), Plain("b"), erase, Plain("z"), Enter),
               "ab" + Goto(7, 20) + Fg[8] + Dot + Fg[15] + Goto(7, 20) + "z",
               {
                   {'a', 15},
                   {'z', 15}
        });
        Expect("erase at position 1 does nothing", Keys(erase, Plain("a"), Enter), "a",
               {
                   {'a', 15}
        });
        Expect("erased back to position 1 writes no liner", Keys(Plain("a"), erase, erase, Enter),
               "a" + Goto(6, 20) + Fg[8] + Dot + Fg[15] + Goto(6, 20), {});
    }
}

TEST_F(WallEditorKeysTest, ColourKeys) {
    Expect("Up at position 3 in white", Keys(Plain("a"), Plain("b"), Up, Plain("c"), Enter),
           "ab" +
               E(R"(\e[22;23H\e[0;37;40mWrite your liner - Current Color [\e[0;34;40m\xFE)"
                 R"(\e[0;37;40m]\e[0;34;40m\e[20;8H)") +
               "c",
           {
               {'a', 15},
               {'b', 15},
               {'c', 1 }
    });
    std::string fifteenUps;
    for (int c = 1; c <= 15; ++c) {
        fifteenUps += ColorChange(c, 1);
    }
    Expect("fifteen Ups come back to white", std::vector<Key>(15, Up) + Keys(Plain("x"), Enter),
           fifteenUps + "x",
           {
               {'x', 15}
    });
    Expect("Down at 1 wraps to 15", Keys(Up, Down, Plain("x"), Enter),
           ColorChange(1, 1) + ColorChange(15, 1) + "x",
           {
               {'x', 15}
    });
    Expect("Down from white", Keys(Down, Plain("y"), Enter), ColorChange(14, 1) + "y",
           {
               {'y', 14}
    });
    Expect("a colour counts from the next character on", Keys(Plain("a"), Up, Plain("b"), Enter),
           "a" + ColorChange(1, 2) + "b",
           {
               {'a', 15},
               {'b', 1 }
    });
}

TEST_F(WallEditorTest, ScrollMovesWholeLinersUpAndRedrawsThem) {
    for (int k = 1; k <= 13; ++k) {
        StrStore(Liner(k).Author, "Bartholomew" + std::to_string(k));
        StrStore(Liner(k).Author, "A" + std::to_string(k)); // leftovers behind the name
        for (int j = 1; j <= 70; ++j) {
            Cell(Liner(k), j) = {static_cast<std::uint8_t>('a' + k - 1),
                                 static_cast<std::uint8_t>(k)};
        }
    }
    const LinerWallRecord before = LinerWall;
    OpenRemote();
    fake::RemoteBytes("\r");
    EXPECT_EQ(fake::Run(EditLiner), -1);

    std::string rows;
    for (int k = 1; k <= 12; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(BytesOf(Liner(k)), BytesOf(before.Liners[k])); // liner k + 1, all 165 bytes
        rows += Goto(6, 7 + k) + Fg[k + 1] + Repeat(std::string(1, static_cast<char>('a' + k)), 70);
    }
    EXPECT_SAME_BYTES(NewLocal(), rows + BlankWallRow(13) + Prompt(15) + Fg[15] + Goto(6, 20));
    EXPECT_EQ(StrView(Liner(13).Author), "Jane Caller");
}

TEST_F(WallEditorTest, NewAuthorKeepsTheBytesBehindItAndIsCutTo24) {
    // The last liner's author before, the caller, and all 25 bytes of the new author after.
    auto expect = [this](const char* lastAuthor, const char* caller, const std::string& field) {
        SCOPED_TRACE(caller);
        FreshWall();
        DefaultWall();
        StrStore(Liner(13).Author, lastAuthor);
        StrStore(DoorState.UserName, caller);
        OpenRemote();
        fake::RemoteBytes("\r");
        EXPECT_EQ(fake::Run(EditLiner), -1);
        EXPECT_EQ(StrView(Liner(12).Author), lastAuthor);
        EXPECT_SAME_BYTES(BytesOf(Liner(13).Author), field);
    };
    expect("Bartholomew", "Al", E(R"(\x02Alrtholomew)") + std::string(13, '\0'));
    expect("Nobody", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123", E(R"(\x18ABCDEFGHIJKLMNOPQRSTUVWX)"));
    expect("Nobody", "", E(R"(\0Nobody)") + std::string(18, '\0'));
}

} // namespace
