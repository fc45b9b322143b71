// Counted strings: a length byte and up to N bytes of text, the layout the data files store,
// and TextView, a length and a pointer to bytes held elsewhere, the form every text takes on
// its way through the door. Storing a text writes the length byte and the text's bytes only;
// the bytes behind the length keep what they held, as on disk. No allocation, no system calls,
// and C headers alone: the static door is built with no C++ library at all.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Some bytes held elsewhere, not owned: what the caller's text, a file's line or a literal is
// while the door reads it. Every look is bounded by the length, and nothing here throws.
struct TextView {
    static constexpr size_t npos = SIZE_MAX; // "not found", and "to the end" for a length

    constexpr TextView() = default;
    constexpr TextView(const char* text, size_t len) : Ptr(text), Len(len) {}
    // A string ended by a NUL (a literal, most often), as long as its bytes before the NUL.
    constexpr TextView(const char* text) : Ptr(text), Len(__builtin_strlen(text)) {}
    // Any other holder of contiguous chars that says where they are and how many: the tests'
    // and the sysop tool's strings pass to the door as they are.
    template <class T>
    requires requires(const T& t, void (*takeChars)(const char*), void (*takeCount)(size_t)) {
        takeChars(t.data());
        takeCount(t.size());
    }
    constexpr TextView(const T& text) : Ptr(text.data()), Len(text.size()) {}
    // And back into any type made of chars and a count, for the same callers.
    template <class T>
    requires requires(const char* text, size_t len) { T(text, len); }
    constexpr operator T() const { return T(Ptr, Len); }

    constexpr const char* data() const { return Ptr; }
    constexpr size_t size() const { return Len; }
    constexpr bool empty() const { return Len == 0; }
    constexpr const char* begin() const { return Ptr; }
    constexpr const char* end() const { return Ptr + Len; }
    constexpr char operator[](size_t i) const { return Ptr[i]; }
    constexpr char front() const { return Ptr[0]; }
    constexpr char back() const { return Ptr[Len - 1]; }

    constexpr void remove_prefix(size_t n) {
        Ptr += n;
        Len -= n;
    }
    constexpr void remove_suffix(size_t n) { Len -= n; }

    constexpr size_t find(char c, size_t from = 0) const {
        for (size_t i = from; i < Len; ++i) {
            if (Ptr[i] == c) {
                return i;
            }
        }
        return npos;
    }
    constexpr size_t find(TextView part, size_t from = 0) const {
        for (size_t i = from; part.Len <= Len && i <= Len - part.Len; ++i) {
            if (TextView(Ptr + i, part.Len) == part) {
                return i;
            }
        }
        return npos;
    }
    // The last c at or before from.
    constexpr size_t rfind(char c, size_t from = npos) const {
        for (size_t i = Len; i > 0; --i) {
            if (i - 1 <= from && Ptr[i - 1] == c) {
                return i - 1;
            }
        }
        return npos;
    }
    constexpr bool starts_with(TextView head) const {
        return head.Len <= Len && TextView(Ptr, head.Len) == head;
    }
    constexpr bool starts_with(char c) const { return Len != 0 && Ptr[0] == c; }
    constexpr bool ends_with(TextView tail) const {
        return tail.Len <= Len && TextView(Ptr + Len - tail.Len, tail.Len) == tail;
    }

    friend constexpr bool operator==(TextView a, TextView b) {
        if (a.Len != b.Len) {
            return false;
        }
        for (size_t i = 0; i < a.Len; ++i) {
            if (a.Ptr[i] != b.Ptr[i]) {
                return false;
            }
        }
        return true;
    }
    // Byte order, each byte taken unsigned, a text before any longer one it begins.
    static constexpr int Order(TextView a, TextView b) {
        const size_t n = a.Len < b.Len ? a.Len : b.Len;
        for (size_t i = 0; i < n; ++i) {
            const auto x = static_cast<uint8_t>(a.Ptr[i]);
            const auto y = static_cast<uint8_t>(b.Ptr[i]);
            if (x != y) {
                return x < y ? -1 : 1;
            }
        }
        return a.Len == b.Len ? 0 : (a.Len < b.Len ? -1 : 1);
    }
    friend constexpr bool operator<(TextView a, TextView b) { return Order(a, b) < 0; }
    friend constexpr bool operator>(TextView a, TextView b) { return Order(a, b) > 0; }
    friend constexpr bool operator<=(TextView a, TextView b) { return Order(a, b) <= 0; }
    friend constexpr bool operator>=(TextView a, TextView b) { return Order(a, b) >= 0; }

    const char* Ptr = nullptr;
    size_t Len = 0;
};

// The number of elements of a plain array, known while compiling.
template <class T, size_t N> constexpr size_t CountOf(const T (&)[N]) { return N; }

template <size_t N> struct __attribute__((packed)) CountedString {
    uint8_t Len;
    uint8_t Text[N];
};

using String255 = CountedString<255>;
using Name24 = CountedString<24>;
static_assert(sizeof(String255) == 256);
static_assert(sizeof(Name24) == 25);

// The length in use, never more than the field holds: a stored length above N (a file from
// elsewhere) reads as N, so nothing ever looks past the field.
template <size_t N> constexpr size_t StrLength(const CountedString<N>& s) {
    return s.Len < N ? s.Len : N;
}

template <size_t N> TextView StrView(const CountedString<N>& s) {
    return {reinterpret_cast<const char*>(s.Text), StrLength(s)};
}

// Keeps the first N bytes of text; only the length byte and the stored bytes are written.
template <size_t N> void StrStore(CountedString<N>& dst, TextView text) {
    const size_t n = text.size() < N ? text.size() : N;
    for (size_t i = 0; i < n; ++i) {
        dst.Text[i] = static_cast<uint8_t>(text[i]);
    }
    dst.Len = static_cast<uint8_t>(n);
}

// Appends what fits; the rest of the text is dropped.
template <size_t N> void StrAppend(CountedString<N>& dst, TextView text) {
    size_t len = StrLength(dst);
    for (size_t i = 0; i < text.size() && len < N; ++i, ++len) {
        dst.Text[len] = static_cast<uint8_t>(text[i]);
    }
    dst.Len = static_cast<uint8_t>(len);
}

template <size_t N> void StrAppendChar(CountedString<N>& dst, char c) {
    StrAppend(dst, TextView(&c, 1));
}

// The last character, or 0 for an empty string.
template <size_t N> uint8_t StrLast(const CountedString<N>& s) {
    const size_t len = StrLength(s);
    return len == 0 ? 0 : s.Text[len - 1];
}

// Zeroes n bytes through a volatile pointer: the compiler may not drop these stores as dead
// even where nothing reads the bytes again (a secret about to go out of scope), so a promise
// that a password is wiped holds in an optimized build too.
inline void WipeBytes(void* bytes, size_t n) {
    volatile uint8_t* p = static_cast<volatile uint8_t*>(bytes);
    for (size_t i = 0; i < n; ++i) {
        p[i] = 0;
    }
}

// The part of text from pos on, at most n bytes of it; empty when pos is past the end. It
// never throws.
constexpr TextView SubView(TextView text, size_t pos, size_t n = TextView::npos) {
    if (pos >= text.size()) {
        return {};
    }
    const size_t left = text.size() - pos;
    return {text.data() + pos, n < left ? n : left};
}

// Whole-string comparison: same length and the same bytes, case counts.
template <size_t N, size_t M> bool StrEqual(const CountedString<N>& a, const CountedString<M>& b) {
    return StrView(a) == StrView(b);
}
