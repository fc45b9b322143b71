// What the fuzz targets share: a scratch folder on a memory file system, whole-file reads
// and writes, and a check that aborts with its reason (libFuzzer then keeps the input).
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "door/counted_string.h"
#include "tests/fuzz/models.h"

namespace fuzz {

[[noreturn]] inline void Fail(const char* file, int line, const char* what) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
    std::abort();
}

} // namespace fuzz

#define FUZZ_CHECK(cond)                                                                           \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            ::fuzz::Fail(__FILE__, __LINE__, #cond);                                               \
        }                                                                                          \
    } while (false)
#define FUZZ_FAIL(what) ::fuzz::Fail(__FILE__, __LINE__, what)

namespace fuzz {

// One folder per process, made at the first call, with a trailing separator. It lies in
// /dev/shm when there is one, so that the data files' flushes cost nothing.
inline const std::string& ScratchDir() {
    static const std::string dir = [] {
        const char* base = std::getenv("PLINTHAR_FUZZ_TMP");
        if (base == nullptr) {
            struct stat st {};
            base = ::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) ? "/dev/shm" : "/tmp";
        }
        std::string tmpl = std::string(base) + "/plinthar-fuzz-XXXXXX";
        if (::mkdtemp(tmpl.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        return tmpl + "/";
    }();
    return dir;
}

inline void WriteBytes(const std::string& path, std::string_view bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    FUZZ_CHECK(f != nullptr);
    FUZZ_CHECK(std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size());
    FUZZ_CHECK(std::fclose(f) == 0);
}

// The file's bytes; `present` tells whether it could be opened at all.
inline std::string ReadBytes(const std::string& path, bool& present) {
    std::string out;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    present = f != nullptr;
    if (f == nullptr) {
        return out;
    }
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) {
        out.append(buf, n);
    }
    std::fclose(f);
    return out;
}

inline void RemoveFile(const std::string& path) { ::unlink(path.c_str()); }

inline String255 Str255(std::string_view text) {
    String255 s{};
    StrStore(s, text);
    return s;
}

} // namespace fuzz
