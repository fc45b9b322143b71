// GetKey over scripted keys and caller bytes: the key codes it returns, the waits of the
// escape decoder, which side is read first, and that nothing is lost or read twice (each
// case ends with one more key that must come out next).
#include "tests/unit/kit_fixture.h"

#include "door/keys.h"

namespace {

using kit::CarrierLostText;
using kit::E;
using kit::Joined;
using kit::TimeUpText;
using Lines = std::vector<std::string>;

struct Input {
    bool local; // the keyboard, else the caller
    const char* bytes;
    std::uint32_t atMs;
};

struct KeyCase {
    const char* name;
    bool localMode;
    std::vector<Input> input;
    std::vector<int> keys;
    Lines log;
    int clockMs = -1; // the clock after the keys; -1: 25 ms for each wait logged
};

constexpr bool Kbd = true;
constexpr bool Line = false;

// clang-format off
const KeyCase KeyCases[] = {
    {"lone ESC from the caller", false, {{Line, R"(\e)", 0}}, {27}, {"delay 25"}},
    {"lone ESC at the keyboard", false, {{Kbd, R"(\e)", 0}}, {27}, {"delay 25"}},
    {"ESC x: the ESC is dropped, after the second wait", false, {{Line, R"(\ex)", 0}}, {'x'},
     {"delay 25"}},
    {"ESC x y: no wait while bytes are there", false, {{Line, R"(\exy)", 0}}, {'x', 'y'}, {}},
    {"ESC ESC is one ESC", false, {{Line, R"(\e\e)", 0}}, {27}, {"delay 25"}},
    {"ESC [ alone gives [", false, {{Line, R"(\e[)", 0}}, {'['}, {"delay 25"}},
    {"ESC [ A B C D", false, {{Line, R"(\e[A\e[B\e[C\e[D)", 0}}, {1, 2, 3, 4}, {}},
    {"ESC [ H is another key and takes the H", false, {{Line, R"(\e[H)", 0}}, {255}, {}},
    {"ESC [ 1 ~ leaves the ~", false, {{Line, R"(\e[1~)", 0}}, {255, '~'}, {}},
    {"ESC 0 H", false, {{Line, R"(\e\0H)", 0}}, {1}, {}},
    {"ESC 0 with nothing after", false, {{Line, R"(\e\0)", 0}}, {0}, {"delay 25"}},
    {"lone 0 at once", false, {{Line, R"(\0)", 0}}, {0}, {}},
    {"0 H from the caller", false, {{Line, R"(\0H)", 0}}, {1}, {}},
    {"0 H at the keyboard", false, {{Kbd, R"(\0H)", 0}}, {1}, {}},
    {"every scan code, and one unknown", false, {{Kbd, R"(\0H\0P\0M\0K\0I\0Q\0G)", 0}},
     {1, 2, 3, 4, 5, 6, 255}, {}},
    {"0 G from the caller", false, {{Line, R"(\0G)", 0}}, {255}, {}},
    {"the caller's bytes 1-6 and 255 as they are", false,
     {{Line, R"(\x01\x02\x03\x04\x05\x06\xFF)", 0}}, {1, 2, 3, 4, 5, 6, 255}, {}},
    {"LF, CR, backspace, tab", false, {{Line, R"(\n\r\x08\t)", 0}}, {10, 13, 8, 9}, {}},
    {"a local key wins over a waiting byte", false, {{Kbd, "a", 0}, {Line, "b", 0}},
     {'a', 'b'}, {}},
    {"a local ESC takes the caller's [ A", false, {{Kbd, R"(\e)", 0}, {Line, "[A", 0}}, {1}, {}},
    {"ESC [ A typed locally is three keys", false, {{Kbd, R"(\e[A)", 0}}, {27, '[', 'A'},
     {"delay 25"}},
    {"0 at the keyboard, H from the caller", false, {{Kbd, R"(\0)", 0}, {Line, "H", 0}}, {1}, {}},
    {"the second byte of 0 comes from the keyboard first", false,
     {{Kbd, R"(\0H)", 0}, {Line, "x", 0}}, {1, 'x'}, {}},
    {"[ A arriving within the first wait", false, {{Line, R"(\e)", 0}, {Line, "[A", 20}}, {1},
     {"delay 25"}},
    {"A arriving after the second wait", false, {{Line, R"(\e[)", 0}, {Line, "A", 40}},
     {'[', 'A'}, {"delay 25"}, 40},
    {"x arriving after the first wait", false, {{Line, R"(\e)", 0}, {Line, "x", 30}}, {27, 'x'},
     {"delay 25"}, 30},
    {"a key that comes later", false, {{Line, "q", 300}}, {'q'}, {}, 300},
    {"local mode: lone ESC", true, {{Kbd, R"(\e)", 0}}, {27}, {"delay 25"}},
    {"local mode: ESC [ A is three keys", true, {{Kbd, R"(\e[A)", 0}}, {27, '[', 'A'},
     {"delay 25"}},
    {"local mode: 0 H", true, {{Kbd, R"(\0H)", 0}}, {1}, {}},
    {"local mode: lone 0", true, {{Kbd, R"(\0)", 0}}, {0}, {}},
    {"local mode: the caller's side is never read", true, {{Kbd, "a", 0}, {Line, "b", 0}},
     {'a'}, {}},
};
// clang-format on

class KeysTest : public kit::KitTest {
  protected:
    static int Key() { return kit::KeyOrFailure(); }
};

TEST_F(KeysTest, GetKeyDecodesEachScript) {
    for (const KeyCase& c : KeyCases) {
        SCOPED_TRACE(c.name);
        Fresh();
        if (c.localMode) {
            OpenLocal();
        } else {
            OpenRemote();
        }
        for (const Input& in : c.input) {
            (in.local ? fake::LocalKeys : fake::RemoteBytes)(E(in.bytes), in.atMs);
        }
        // The key after the script shows that nothing was left unread or read ahead.
        (c.localMode ? fake::LocalKeys : fake::RemoteBytes)("Z", 5000);

        std::vector<int> got;
        for (std::size_t i = 0; i < c.keys.size(); ++i) {
            got.push_back(Key());
        }
        EXPECT_EQ(got, c.keys);
        const std::uint64_t clockMs =
            c.clockMs >= 0 ? static_cast<std::uint64_t>(c.clockMs) : 25 * c.log.size();
        EXPECT_EQ(fake::NowUs(), clockMs * 1000) << "time spent on the keys";
        EXPECT_EQ(Key(), 'Z') << "the key after the script";
        EXPECT_EQ(NewLog(), c.log) << Joined(NewLog());
    }
}

// The guards of the four primitives: the time first in all of them, the carrier only when
// a received byte is read, nothing at all while the watch is off.
TEST_F(KeysTest, EachPrimitiveRunsItsOwnGuards) {
    enum class Sit { TimeUp, CarrierGone, WatchOff, LocalMode };
    // clang-format off
    const struct {
        const char* name;
        void (*call)();
        Sit sit;
        int code;
        const char* local;
    } cases[] = {
        {"LocalKeyReady, time up", [] { LocalKeyReady(); }, Sit::TimeUp, 0, TimeUpText},
        {"ReadLocalKey, time up", [] { ReadLocalKey(); }, Sit::TimeUp, 0, TimeUpText},
        {"RemoteCharReady, time up", [] { RemoteCharReady(); }, Sit::TimeUp, 0, TimeUpText},
        {"ReadRemoteChar, time up", [] { ReadRemoteChar(); }, Sit::TimeUp, 0, TimeUpText},
        {"LocalKeyReady, no carrier", [] { LocalKeyReady(); }, Sit::CarrierGone, -1, ""},
        {"ReadLocalKey, no carrier", [] { ReadLocalKey(); }, Sit::CarrierGone, -1, ""},
        {"RemoteCharReady, no carrier", [] { RemoteCharReady(); }, Sit::CarrierGone, -1, ""},
        {"ReadRemoteChar, no carrier", [] { ReadRemoteChar(); }, Sit::CarrierGone, 0,
         CarrierLostText},
        {"ReadRemoteChar, watch off", [] { EXPECT_EQ(ReadRemoteChar(), 'r'); }, Sit::WatchOff,
         -1, ""},
        {"RemoteCharReady, local mode", [] { EXPECT_FALSE(RemoteCharReady()); }, Sit::LocalMode,
         -1, ""},
        {"ReadRemoteChar, local mode", [] { ReadRemoteChar(); }, Sit::LocalMode, -1, ""},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        if (c.sit == Sit::LocalMode) {
            OpenLocal();
        } else {
            OpenRemote();
        }
        fake::LocalKeys("k");
        fake::RemoteBytes("r");
        DoorState.TimeUp = c.sit == Sit::TimeUp || c.sit == Sit::WatchOff;
        DoorState.WatchEnabled = c.sit != Sit::WatchOff;
        if (c.sit == Sit::CarrierGone || c.sit == Sit::WatchOff) {
            fake::DropCarrierAtMs(0);
        }
        EXPECT_EQ(kit::RunToEnd(c.call), c.code);
        EXPECT_BYTES(NewLocal(), c.local);
        for (const std::string& line : NewLog()) {
            EXPECT_EQ(line.find("closed port"), std::string::npos) << line;
        }
    }
}

TEST_F(KeysTest, AHangUpWhileWaitingEndsAtTheReadWithTheCarrierMessage) {
    OpenRemote();
    fake::DropCarrierAtMs(100);
    fake::RemoteBytes("k", 200);
    EXPECT_EQ(kit::RunToEnd([] { GetKey(); }), 0);
    EXPECT_BYTES(NewLocal(), CarrierLostText);
    EXPECT_EQ(NewRemote(), "");
    EXPECT_EQ(NewLog(), (Lines{std::string("message ") + CarrierLostText, "delay 1000",
                               "FossilDeinit 0", "vector restored", "end 0"}))
        << Joined(NewLog());
    EXPECT_EQ(fake::NowUs(), 1'100'000u) << "noticed when the line went, ended a second later";
}

} // namespace
