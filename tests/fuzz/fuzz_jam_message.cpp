// Fuzzes the reading of a JAM message as the stored message the liner reader takes: the
// subfields and the text come from whatever program wrote the base. A plain model, written
// with std::string, rebuilds the same bytes: both must agree, and what they make must go
// through the liner reader.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "tests/fuzz/fuzz_support.h"
#include "wall/net/net_jam.h"

namespace {

std::uint32_t Le(const std::string& s, std::size_t at, int n) {
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) {
        v = v << 8 | static_cast<std::uint8_t>(s[at + static_cast<std::size_t>(i)]);
    }
    return v;
}

// The stored message: a blank 190-byte header, a line per MSGID, PID and FTS kludge
// subfield, the text, a NUL; "" where a subfield runs past the end or holds a line end.
std::string Model(const std::string& subs, const std::string& text, bool& over) {
    std::string out(190, '\0');
    std::size_t at = 0;
    while (at + 8 <= subs.size()) {
        const std::uint32_t id = Le(subs, at, 2);
        const std::uint32_t len = Le(subs, at + 4, 4);
        at += 8;
        if (len > subs.size() - at) {
            return "";
        }
        const std::string data = subs.substr(at, len);
        at += len;
        const char* prefix = id == 4      ? "\1MSGID: "
                             : id == 7    ? "\1PID: "
                             : id == 2000 ? "\1"
                                          : nullptr;
        if (prefix == nullptr) {
            continue;
        }
        if (data.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
            return "";
        }
        out += prefix + data + "\r";
    }
    out += text;
    out += '\0';
    over = out.size() > MaxMsgBytes;
    return out;
}

std::uint8_t Stored[MaxMsgBytes + 1];

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Two bytes: how many of the rest are subfields; the others are the text.
    if (size < 2) {
        return 0;
    }
    const std::string all(reinterpret_cast<const char*>(data) + 2, size - 2);
    const std::size_t split = std::min<std::size_t>(data[0] | data[1] << 8, all.size());
    const std::string subs = all.substr(0, split);
    const std::string text = all.substr(split);
    bool over = false;
    const std::string want = Model(subs, text, over);
    const std::size_t got = JamToStored(reinterpret_cast<const std::uint8_t*>(subs.data()),
                                        static_cast<std::uint32_t>(subs.size()),
                                        reinterpret_cast<const std::uint8_t*>(text.data()),
                                        static_cast<std::uint32_t>(text.size()), Stored);
    if (want.empty()) {
        FUZZ_CHECK(got == 0);
        return 0;
    }
    if (over) {
        FUZZ_CHECK(got == MaxMsgBytes + 1);
        return 0;
    }
    FUZZ_CHECK(got == want.size());
    FUZZ_CHECK(std::memcmp(Stored, want.data(), got) == 0);
    NetLiner l{};
    ReadLinerMessage(Stored, got, l);
    return 0;
}
