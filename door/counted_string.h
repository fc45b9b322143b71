// Counted strings: a length byte and up to N bytes of text, the layout the data files store.
// Storing a text writes the length byte and the text's bytes only; the bytes behind the
// length keep what they held, as on disk. No allocation, no system calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

template <std::size_t N> struct __attribute__((packed)) CountedString {
    std::uint8_t Len;
    std::uint8_t Text[N];
};

using String255 = CountedString<255>;
using Name24 = CountedString<24>;
static_assert(sizeof(String255) == 256);
static_assert(sizeof(Name24) == 25);

// The length in use, never more than the field holds: a stored length above N (a file from
// elsewhere) reads as N, so nothing ever looks past the field.
template <std::size_t N> constexpr std::size_t StrLength(const CountedString<N>& s) {
    return s.Len < N ? s.Len : N;
}

template <std::size_t N> std::string_view StrView(const CountedString<N>& s) {
    return {reinterpret_cast<const char*>(s.Text), StrLength(s)};
}

// Keeps the first N bytes of text; only the length byte and the stored bytes are written.
template <std::size_t N> void StrStore(CountedString<N>& dst, std::string_view text) {
    const std::size_t n = text.size() < N ? text.size() : N;
    for (std::size_t i = 0; i < n; ++i) {
        dst.Text[i] = static_cast<std::uint8_t>(text[i]);
    }
    dst.Len = static_cast<std::uint8_t>(n);
}

// Appends what fits; the rest of the text is dropped.
template <std::size_t N> void StrAppend(CountedString<N>& dst, std::string_view text) {
    std::size_t len = StrLength(dst);
    for (std::size_t i = 0; i < text.size() && len < N; ++i, ++len) {
        dst.Text[len] = static_cast<std::uint8_t>(text[i]);
    }
    dst.Len = static_cast<std::uint8_t>(len);
}

template <std::size_t N> void StrAppendChar(CountedString<N>& dst, char c) {
    StrAppend(dst, std::string_view(&c, 1));
}

// The last character, or 0 for an empty string.
template <std::size_t N> std::uint8_t StrLast(const CountedString<N>& s) {
    const std::size_t len = StrLength(s);
    return len == 0 ? 0 : s.Text[len - 1];
}

// Zeroes n bytes through a volatile pointer: the compiler may not drop these stores as dead
// even where nothing reads the bytes again (a secret about to go out of scope), so a promise
// that a password is wiped holds in an optimized build too.
inline void WipeBytes(void* bytes, std::size_t n) {
    volatile std::uint8_t* p = static_cast<volatile std::uint8_t*>(bytes);
    for (std::size_t i = 0; i < n; ++i) {
        p[i] = 0;
    }
}

// The part of text from pos on, at most n bytes of it; empty when pos is past the end. It
// never throws, so the program needs nothing of the C++ runtime library beyond the headers.
constexpr std::string_view SubView(std::string_view text, std::size_t pos,
                                   std::size_t n = std::string_view::npos) {
    if (pos >= text.size()) {
        return {};
    }
    const std::size_t left = text.size() - pos;
    return {text.data() + pos, n < left ? n : left};
}

// Whole-string comparison: same length and the same bytes, case counts.
template <std::size_t N, std::size_t M>
bool StrEqual(const CountedString<N>& a, const CountedString<M>& b) {
    return StrView(a) == StrView(b);
}
