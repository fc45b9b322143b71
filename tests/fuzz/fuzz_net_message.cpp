// Fuzzes the reader of stored liner messages, which takes every byte from other boards.
// A plain model, written with std::string and no care for speed, reads the same bytes: both
// must agree on the verdict and, for a liner, on every field. A liner read must also come
// back the same through the writer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tests/fuzz/fuzz_support.h"
#include "wall/net/net_message.h"

namespace {

struct Model {
    MsgVerdict Verdict;
    std::string Author, Board, MsgId, When, Chars, Colors;
};

bool AllHex(const std::string& s) {
    for (const char c : s) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

std::string Unhex(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i + 1 < s.size(); i += 2) {
        out += static_cast<char>(std::stoi(s.substr(i, 2), nullptr, 16));
    }
    return out;
}

bool Number(const std::string& s, unsigned long max) {
    if (s.empty() || s.size() > 5 || s.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    return std::stoul(s) <= max;
}

bool Address(std::string s) {
    s = s.substr(0, s.find('@'));
    const std::size_t colon = s.find(':');
    const std::size_t slash = s.find('/');
    if (colon == std::string::npos || slash == std::string::npos || slash < colon) {
        return false;
    }
    const std::size_t dot = s.find('.', slash);
    const std::string node =
        dot == std::string::npos ? s.substr(slash + 1) : s.substr(slash + 1, dot - slash - 1);
    return Number(s.substr(0, colon), 65535) && std::stoul(s.substr(0, colon)) != 0 &&
           Number(s.substr(colon + 1, slash - colon - 1), 65535) && Number(node, 65535) &&
           (dot == std::string::npos || Number(s.substr(dot + 1), 65535));
}

bool When(const std::string& w) {
    if (w.size() != 14 || w.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    auto at = [&w](std::size_t p, std::size_t n) { return std::stoi(w.substr(p, n)); };
    return at(0, 4) >= 1980 && at(4, 2) >= 1 && at(4, 2) <= 12 && at(6, 2) >= 1 && at(6, 2) <= 31 &&
           at(8, 2) < 24 && at(10, 2) < 60 && at(12, 2) < 61;
}

Model Plain(const std::string& bytes) {
    Model m{};
    if (bytes.size() > MaxMsgBytes) {
        m.Verdict = MsgVerdict::TooLarge;
        return m;
    }
    if (bytes.size() < 190) {
        m.Verdict = MsgVerdict::Malformed;
        return m;
    }
    std::string body = bytes.substr(190);
    body = body.substr(0, body.find('\0'));
    std::vector<std::string> lines(1);
    for (const char c : body) {
        if (c == '\r' || c == '\n') {
            lines.emplace_back();
        } else {
            lines.back() += c;
        }
    }
    const std::vector<std::string> names = {"MSGID",           "PLINTHAR",       "PLINTHAR-WHEN",
                                            "PLINTHAR-AUTHOR", "PLINTHAR-BOARD", "PLINTHAR-CHARS",
                                            "PLINTHAR-COLORS"};
    std::map<std::string, std::vector<std::string>> seen;
    for (const std::string& l : lines) {
        if (l.empty() || l[0] != '\x01' || l.find(": ") == std::string::npos) {
            continue;
        }
        const std::string name = l.substr(1, l.find(": ") - 1);
        for (const std::string& n : names) {
            if (n == name) {
                seen[name].push_back(l.substr(l.find(": ") + 2));
            }
        }
    }
    if (seen["PLINTHAR"].empty()) {
        m.Verdict = MsgVerdict::NotLiner;
        return m;
    }
    bool ok = true;
    bool future = false;
    for (const std::string& n : names) {
        ok = ok && seen[n].size() == 1;
    }
    // The kind is judged on its first line, as given.
    const std::string kind = seen["PLINTHAR"][0];
    if (kind.rfind("LINER ", 0) == 0 && kind.find('.') != std::string::npos) {
        const std::string v = kind.substr(6);
        const std::string major = v.substr(0, v.find('.'));
        const std::string minor = v.substr(v.find('.') + 1);
        if (Number(major, 65535) && Number(minor, 65535) && std::stoul(major) != 0) {
            future = std::stoul(major) > 1;
        } else {
            ok = false;
        }
    } else {
        ok = false;
    }
    if (future) {
        m.Verdict = MsgVerdict::FutureVersion;
        return m;
    }
    if (!ok) {
        m.Verdict = MsgVerdict::Malformed;
        return m;
    }
    const std::string id = seen["MSGID"][0];
    const std::size_t sp = id.find(' ');
    const bool idOk = sp != std::string::npos && id.size() <= 47 && id.size() - sp - 1 == 8 &&
                      AllHex(id.substr(sp + 1)) && Address(id.substr(0, sp));
    const std::string& a = seen["PLINTHAR-AUTHOR"][0];
    const std::string& b = seen["PLINTHAR-BOARD"][0];
    const std::string& ch = seen["PLINTHAR-CHARS"][0];
    const std::string& co = seen["PLINTHAR-COLORS"][0];
    if (!idOk || !When(seen["PLINTHAR-WHEN"][0]) || a.size() % 2 != 0 || a.size() > 48 ||
        !AllHex(a) || b.size() % 2 != 0 || b.size() > 72 || !AllHex(b) || ch.size() != 140 ||
        !AllHex(ch) || co.size() != 70 || !AllHex(co)) {
        m.Verdict = MsgVerdict::Malformed;
        return m;
    }
    m = {MsgVerdict::Liner, Unhex(a), Unhex(b), id, seen["PLINTHAR-WHEN"][0], Unhex(ch), co};
    return m;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    static NetLiner got;
    const MsgVerdict v = ReadLinerMessage(data, size, got);
    const Model want = Plain(bytes);
    FUZZ_CHECK(v == want.Verdict);
    if (v != MsgVerdict::Liner) {
        return 0;
    }
    FUZZ_CHECK(StrView(got.Liner.Author) == want.Author);
    FUZZ_CHECK(StrView(got.Board) == want.Board);
    FUZZ_CHECK(StrView(got.MsgId) == want.MsgId);
    FUZZ_CHECK(std::string(got.When, 14) == want.When);
    for (int j = 0; j < CellsPerLiner; ++j) {
        const auto ju = static_cast<std::size_t>(j);
        FUZZ_CHECK(got.Liner.Cells[j].Ch == static_cast<std::uint8_t>(want.Chars[ju]));
        FUZZ_CHECK(got.Liner.Cells[j].Color == std::stoi(want.Colors.substr(ju, 1), nullptr, 16));
    }
    // What was read travels on unchanged.
    static std::uint8_t again[MaxMsgBytes];
    const UtcTime t{2026, 1, 1, 0, 0, 0};
    const std::size_t n = WriteLinerMessage({&got, &t, "fuzz"}, again, sizeof again);
    FUZZ_CHECK(n > 0);
    static NetLiner back;
    FUZZ_CHECK(ReadLinerMessage(again, n, back) == MsgVerdict::Liner);
    FUZZ_CHECK(std::memcmp(&back.Liner.Cells, &got.Liner.Cells, sizeof got.Liner.Cells) == 0);
    FUZZ_CHECK(StrView(back.Liner.Author) == StrView(got.Liner.Author));
    FUZZ_CHECK(StrView(back.MsgId) == StrView(got.MsgId));
    return 0;
}
