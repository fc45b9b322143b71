// The version, written once: the door's --version and banner, the tool's --version, the tear
// line of a liner sent to other boards. In the lowest room, so that the visit, the network and
// the tool all take it from here.
#pragma once

#include <stddef.h>

constexpr char PlintharVersion[] = "2.00";

// Text of a length known while compiling, ended by a zero.
template <size_t N> struct FixedText { char Text[N]; };

// `before`, the version and `after` as one text, put together while compiling.
template <size_t B, size_t A>
constexpr FixedText<B + sizeof PlintharVersion + A - 2> WithVersion(const char (&before)[B],
                                                                    const char (&after)[A]) {
    FixedText<B + sizeof PlintharVersion + A - 2> out{};
    size_t n = 0;
    for (size_t i = 0; i + 1 < B; ++i) {
        out.Text[n++] = before[i];
    }
    for (size_t i = 0; i + 1 < sizeof PlintharVersion; ++i) {
        out.Text[n++] = PlintharVersion[i];
    }
    for (size_t i = 0; i < A; ++i) {
        out.Text[n++] = after[i];
    }
    return out;
}
