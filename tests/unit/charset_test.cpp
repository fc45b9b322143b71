// The caller's character set over the stand-in: UTF-8 keys read as code page 437 under the
// two UTF-8 rules (well-formed sequences one character each, what is not UTF-8 as bytes of
// code page 437 under "auto" and as no key under "utf8"), and the start of a visit, which
// sets the line to UTF-8 or asks the terminal: an answer of column 2 is UTF-8, column 3 or
// no answer within about a second code page 437.
#include "tests/unit/kit_fixture.h"

#include "door/charset.h"
#include "door/keys.h"
#include "door/watchdog.h"

namespace {

using kit::E;
using kit::Joined;
using Lines = std::vector<std::string>;

constexpr int Other = 255; // KeyOther: a byte that is not UTF-8, under "utf8"

struct Utf8KeyCase {
    const char* name;
    const char* bytes; // from the caller, unless local
    std::vector<int> autoKeys;
    std::vector<int> utf8Keys;
    int waits = 0; // 25 ms each, for a character the caller did not finish
    bool local = false;
};

// clang-format off
const Utf8KeyCase Utf8KeyCases[] = {
    {"e acute, two bytes", R"(\xC3\xA9)", {0x82}, {0x82}},
    {"pound sign", R"(\xC2\xA3)", {0x9C}, {0x9C}},
    {"full block, three bytes", R"(\xE2\x96\x88)", {0xDB}, {0xDB}},
    {"euro sign: not in code page 437", R"(\xE2\x82\xAC)", {'?'}, {'?'}},
    {"a face, four bytes", R"(\xF0\x9F\x98\x80)", {'?'}, {'?'}},
    {"cafe and a pound between letters", R"(caf\xC3\xA9 \xC2\xA35)",
     {'c', 'a', 'f', 0x82, ' ', 0x9C, '5'}, {'c', 'a', 'f', 0x82, ' ', 0x9C, '5'}},
    {"code page 437 e acute alone", R"(\x82)", {0x82}, {Other}},
    {"a lead byte before a letter", R"(\xC3A)", {0xC3, 'A'}, {Other, 'A'}},
    {"three bytes cut after two", R"(\xE2\x82A)", {0xE2, 0x82, 'A'}, {Other, 'A'}},
    {"an overlong form", R"(\xC0\x80)", {0xC0, 0x80}, {Other, Other}},
    {"a surrogate: one key not taken under utf8", R"(\xED\xA0\x80)", {0xED, 0xA0, 0x80},
     {Other}},
    {"above the last code point", R"(\xF4\x90\x80\x80)", {0xF4, 0x90, 0x80, 0x80}, {Other}},
    {"a lead byte with nothing behind it", R"(\xC3)", {0xC3}, {Other}, 1},
    {"keys after a cut character stay in order", R"(\xE2\x96\e[A)", {0xE2, 0x96, 1},
     {Other, 1}},
    {"the local keyboard's bytes stay as they are", R"(\xC3\xA9)", {0xC3, 0xA9}, {0xC3, 0xA9},
     0, true},
};
// clang-format on

class CharsetTest : public kit::KitTest {
  protected:
    void Start(bool local = false) {
        Fresh();
        LineCharset = LineCharsetRecord{}; // as at program start: code page 437
        DoorState.SecondsLeft = 3600;
        StartWatchdog();
        if (local) {
            OpenLocal();
        } else {
            OpenRemote();
        }
    }
    static int Key() { return kit::KeyOrFailure(); }
    bool Ask(std::string_view output, std::string_view keys) {
        try {
            StartCharset(output, keys);
        } catch (const fake::Starved&) {
            ADD_FAILURE() << "the question waited for ever";
            return false;
        }
        return true;
    }
};

TEST_F(CharsetTest, Utf8KeysBecomeCodePage437UnderBothRules) {
    for (const Charset rule : {Charset::Auto, Charset::Utf8}) {
        for (const Utf8KeyCase& c : Utf8KeyCases) {
            SCOPED_TRACE(std::string(rule == Charset::Auto ? "auto: " : "utf8: ") + c.name);
            Start();
            LineCharset.Keys = rule;
            (c.local ? fake::LocalKeys : fake::RemoteBytes)(E(c.bytes), 0);
            fake::RemoteBytes("Z", 5000); // nothing read ahead or left behind
            const std::vector<int>& want = rule == Charset::Auto ? c.autoKeys : c.utf8Keys;
            std::vector<int> got;
            for (std::size_t i = 0; i < want.size(); ++i) {
                got.push_back(Key());
            }
            EXPECT_EQ(got, want);
            EXPECT_EQ(fake::NowUs(), 25'000u * static_cast<unsigned>(c.waits));
            EXPECT_EQ(Key(), 'Z');
        }
    }
}

TEST_F(CharsetTest, CodePage437KeysStayAsTheyAre) {
    Start();
    fake::RemoteBytes(E(R"(\xC3\xA9\x82)"));
    EXPECT_EQ(Key(), 0xC3);
    EXPECT_EQ(Key(), 0xA9);
    EXPECT_EQ(Key(), 0x82);
}

// The question: CR, U+00E9 in UTF-8, the position request; then CR and erase to the end.
const std::string Question = E(R"(\r\xC3\xA9\e[6n)");
const std::string Erase = E(R"(\r\e[K)");
constexpr std::uint64_t WaitUs = 18 * 54945; // the wait's 18 ticks

TEST_F(CharsetTest, TheStartSetsTheLineOrAsksTheTerminal) {
    const struct {
        const char* name;
        const char* output;
        const char* keys;
        const char* answer; // from the caller, at 40 ms; nullptr: none
        bool utf8Out;
        Charset keysRule;
        bool asked;
        bool answered;
        std::uint64_t clockUs;
    } cases[] = {
        {"cp437: nothing sent or set",                         "cp437", "",      nullptr,        false, Charset::Cp437, false, false,
         0                                                                                                                                  },
        {"utf8: the line set, nothing asked",                  "UTF8",  "",      nullptr,        true,  Charset::Utf8,  false,
         false,                                                                                                                       0     },
        {"cp437 with UTF-8 keys, as ENiGMA converts",          "cp437", "auto",  nullptr,        false,
         Charset::Auto,                                                                                                 false, false, 0     },
        {"auto, answered column 2: UTF-8",                     "auto",  "",      R"(\e[1;2R)",   true,  Charset::Utf8,  true,
         true,                                                                                                                        40'000},
        {"auto, answered column 3: code page 437",             "auto",  "",      R"(\e[1;3R)",   false, Charset::Cp437,
         true,                                                                                                                 true,  40'000},
        {"auto, a key before the answer is passed over",       "auto",  "",      R"(x\e[24;2R)", true,
         Charset::Utf8,                                                                                                 true,  true,  40'000},
        {"auto, answered UTF-8, keys as they are",             "auto",  "cp437", R"(\e[1;2R)",   true,
         Charset::Cp437,                                                                                                true,  true,  40'000},
        {"auto, no answer: code page 437 after the wait",      "auto",  "",      nullptr,        false,
         Charset::Cp437,                                                                                                true,  false, WaitUs},
        {"auto, something else: code page 437 after the wait", "auto",  "",      R"(\e[?1;2c)",  false,
         Charset::Cp437,                                                                                                true,  false, WaitUs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Start();
        if (c.answer != nullptr) {
            fake::RemoteBytes(E(c.answer), 40);
        }
        fake::RemoteBytes("Z", 5000); // the first key after the start
        ASSERT_TRUE(Ask(c.output, c.keys));
        EXPECT_EQ(LineCharset.Utf8Out, c.utf8Out);
        EXPECT_EQ(LineCharset.Keys, c.keysRule);
        EXPECT_EQ(LineCharset.Asked, c.asked);
        EXPECT_EQ(LineCharset.Answered, c.answered);
        EXPECT_EQ(fake::NowUs(), c.clockUs);
        EXPECT_BYTES(NewLocal(), "") << "the local screen would answer the question itself";
        EXPECT_SAME_BYTES(NewRemote(), c.asked ? Question + Erase : "");
        const Lines utf8On = c.utf8Out ? Lines{"FossilSendUtf8 0 on"} : Lines{};
        Lines set;
        for (const std::string& line : NewLog()) {
            if (line.rfind("FossilSendUtf8", 0) == 0) {
                set.push_back(line);
            }
        }
        EXPECT_EQ(set, utf8On) << Joined(NewLog());
        EXPECT_EQ(Key(), 'Z');
    }
}

TEST_F(CharsetTest, LocalModeAsksNothing) {
    Start(true);
    ASSERT_TRUE(Ask("auto", ""));
    EXPECT_FALSE(LineCharset.Asked);
    EXPECT_FALSE(LineCharset.Utf8Out);
    EXPECT_EQ(LineCharset.Keys, Charset::Cp437);
    EXPECT_BYTES(NewLocal(), "");
    EXPECT_EQ(fake::NowUs(), 0u);
}

} // namespace
