// Fuzzes the telnet input filter, which takes hostile network input and keeps its state from
// one read to the next. The input's first byte seeds how the stream is cut into reads; the
// rest is the stream. A plain model reads the whole stream at once and says which data bytes
// the door must see: the filter, fed the same bytes read by read, must give exactly those (no
// data byte lost or invented, whatever the cuts), and its answers must stay bounded: at most
// one three-byte answer per option command, each a well-formed answer to that command's
// option, agreeing only to the options the door takes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "door/platform/telnet_linux.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr std::uint8_t Iac = 255, Will = 251, Wont = 252, Do = 253, Dont = 254, Sb = 250, Se = 240;

bool IsVerb(std::uint8_t c) { return c == Will || c == Wont || c == Do || c == Dont; }

// What the door sees of a whole stream, and where each option command ends.
struct Model {
    std::vector<std::uint8_t> Data;
    std::vector<std::size_t> OptionEnds; // index of each option command's last byte
};

Model Expect(const std::uint8_t* s, std::size_t n) {
    Model m;
    std::vector<std::uint8_t> raw; // data bytes before the Enter rule
    std::size_t i = 0;
    bool inSub = false;
    while (i < n) {
        const std::uint8_t c = s[i];
        if (c != Iac) {
            if (!inSub) {
                raw.push_back(c);
            }
            ++i;
            continue;
        }
        if (i + 1 >= n) {
            break; // a command cut off by the end of the stream
        }
        const std::uint8_t next = s[i + 1];
        if (inSub) {
            // IAC SE closes; IAC IAC is a 0xFF inside; any other IAC begins a command.
            if (next == Se || next == Iac) {
                inSub = next == Iac;
                i += 2;
                continue;
            }
            inSub = false;
        }
        if (next == Iac) {
            raw.push_back(Iac);
            i += 2;
        } else if (IsVerb(next)) {
            if (i + 2 < n) {
                m.OptionEnds.push_back(i + 2);
            }
            i += 3;
        } else {
            inSub = next == Sb;
            i += 2;
        }
    }
    // Enter arrives as CR LF or CR NUL: the door sees the CR alone.
    bool afterCr = false;
    for (const std::uint8_t c : raw) {
        if (afterCr && (c == 10 || c == 0)) {
            afterCr = false;
            continue;
        }
        m.Data.push_back(c);
        afterCr = c == 13;
    }
    return m;
}

// The answers of one read: whole triples, each to an option command of that read, agreeing
// (WILL, DO) only to what the door takes: it performs binary, echo and suppress-go-ahead, and
// lets the client perform binary and suppress-go-ahead.
void CheckReplies(const TelnetState& t, std::size_t commands) {
    FUZZ_CHECK(t.ReplyCount % 3 == 0);
    FUZZ_CHECK(t.ReplyCount <= 3 * commands);
    for (std::size_t k = 0; k < t.ReplyCount; k += 3) {
        FUZZ_CHECK(t.Reply[k] == Iac && IsVerb(t.Reply[k + 1]));
        const std::uint8_t option = t.Reply[k + 2];
        if (t.Reply[k + 1] == Will) {
            FUZZ_CHECK(option == TelnetBinary || option == TelnetEcho || option == TelnetSga);
        }
        if (t.Reply[k + 1] == Do) {
            FUZZ_CHECK(option == TelnetBinary || option == TelnetSga);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    std::uint32_t seed = data[0] * 2654435761u + 1;
    const std::uint8_t* stream = data + 1;
    const std::size_t n = size - 1;
    const Model want = Expect(stream, n);

    static TelnetState t;
    TelnetStart(t);
    t.ReplyCount = 0; // the opening offers are sent before the first read
    std::vector<std::uint8_t> got;
    std::size_t pos = 0;
    std::size_t nextEnd = 0; // the first option command not yet reached
    while (pos < n) {
        seed = seed * 1103515245u + 12345u;
        std::size_t len = 1 + (seed >> 16) % 64; // a read of 1 to 64 bytes
        if (len > n - pos) {
            len = n - pos;
        }
        std::uint8_t buf[64];
        for (std::size_t i = 0; i < len; ++i) {
            buf[i] = stream[pos + i];
        }
        const std::size_t kept = TelnetReceive(t, buf, len);
        FUZZ_CHECK(kept <= len);
        got.insert(got.end(), buf, buf + kept);
        std::size_t commands = 0;
        while (nextEnd < want.OptionEnds.size() && want.OptionEnds[nextEnd] < pos + len) {
            ++commands;
            ++nextEnd;
        }
        CheckReplies(t, commands);
        t.ReplyCount = 0; // the line driver sends them
        pos += len;
    }
    FUZZ_CHECK(got == want.Data);
    return 0;
}
