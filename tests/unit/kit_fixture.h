// The test bench for the door kit over the scripted platform: a fresh machine and a fresh
// DoorState per test, a scratch folder for real files, byte-exact comparisons that print
// the bytes as escaped text, and a way to run code up to the program's end.
// The wall's tests build on this fixture and clear the wall's own globals themselves.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "door/counted_string.h"
#include "door/door_state.h"
#include "door/keys.h"
#include "tests/fake/fake_platform.h"

namespace kit {

// The kit's two ending messages, in the escaped notation the expectations are written in.
constexpr const char* CarrierLostText = R"(\e[0;1;31m\xFE CARRIER LOST!!!\e[0m)";
constexpr const char* TimeUpText = R"(\e[0;1;31m\xFE BUMMER! Time is up.....\r\n)";

// The escaped notation of fake::Escaped back to bytes: \e ESC, \r CR, \n LF, \t TAB,
// \0 NUL, \xHH any byte, \\ a backslash. Write expectations as raw strings: E(R"(\e[2J)").
inline std::string E(std::string_view text) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char k = text[++i];
        switch (k) {
        case 'e': out += '\x1b'; break;
        case 'r': out += '\r'; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case '0': out += '\0'; break;
        case '\\': out += '\\'; break;
        case 'x':
            if (i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
                out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
                i += 2;
                break;
            }
            [[fallthrough]];
        default:
            out += '\\';
            out += k;
            break;
        }
    }
    return out;
}

// For EXPECT_PRED_FORMAT2: both sides shown escaped, with the first byte that differs.
inline ::testing::AssertionResult BytesEqual(const char* actualExpr, const char* expectedExpr,
                                             std::string_view actual, std::string_view expected) {
    if (actual == expected) {
        return ::testing::AssertionSuccess();
    }
    std::size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) {
        ++at;
    }
    return ::testing::AssertionFailure()
           << actualExpr << " differs from " << expectedExpr << " at byte " << at << "\n"
           << "  actual:   \"" << fake::Escaped(actual) << "\" (" << actual.size() << " bytes)\n"
           << "  expected: \"" << fake::Escaped(expected) << "\" (" << expected.size() << " bytes)";
}

inline String255 Str(std::string_view text) {
    String255 s{};
    StrStore(s, text);
    return s;
}

// How many descriptors this process has open: a test takes it before and after, so that
// a probe or an ending that leaves a file open shows.
inline std::size_t OpenDescriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++n;
    }
    return n;
}

inline std::string Joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) {
        out += "  " + l + "\n";
    }
    return out;
}

// Runs f up to the program's end and answers the exit code, -1 when f returned.
inline std::function<void()>& PendingRun() {
    static std::function<void()> f;
    return f;
}
template <typename F> int RunToEnd(F f) {
    PendingRun() = f;
    return fake::Run([] { PendingRun()(); });
}

// One key from GetKey, or -1 with a failure when GetKey ends the program or would wait for
// a key that never comes.
inline int KeyOrFailure() {
    try {
        return KeyByte(GetKey());
    } catch (const fake::Starved&) {
        ADD_FAILURE() << "GetKey waits for a key that never comes";
    } catch (const fake::ProgramEnd& end) {
        ADD_FAILURE() << "GetKey ended the program with " << end.code;
    }
    return -1;
}

// A fresh machine: scripts and captures empty, clock at 0, DoorState as at program start
// and then set up by DoorInit, as the program does before anything else.
class KitTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Fresh();
        std::string tmpl =
            (std::filesystem::temp_directory_path() / "plinthar-unit-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr) << "no scratch folder";
        scratch_ = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(scratch_, ec);
    }

    // Back to the start of a program, for tables that run each case from the beginning.
    // The scratch folder stays.
    void Fresh() {
        fake::Reset();
        std::memset(static_cast<void*>(&DoorState), 0, sizeof DoorState);
        DoorInit();
        Mark();
    }

    // The scratch folder, with a trailing separator.
    std::string Dir() const { return scratch_.string() + "/"; }
    String255 DirStr() const { return Str(Dir()); }
    String255 PathStr(const std::string& name) const { return Str(Dir() + name); }
    void WriteFile(const std::string& name, std::string_view bytes) const {
        std::ofstream out(scratch_ / name, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(out.good()) << "cannot write " << name;
    }

    // Remote mode on COM1 (port 0) or local mode, with the opening's output set aside so
    // that New*() shows only what came after.
    void OpenRemote(std::uint8_t com = 1) {
        OpenPort(com);
        Mark();
    }
    void OpenLocal() {
        OpenPort(0);
        Mark();
    }
    void Mark() {
        localMark_ = fake::Local().size();
        remoteMark_ = fake::Remote().size();
        logMark_ = fake::Log().size();
    }
    std::string NewLocal() const { return fake::Local().substr(localMark_); }
    std::string NewRemote() const { return fake::Remote().substr(remoteMark_); }
    std::vector<std::string> NewLog() const {
        return {fake::Log().begin() + static_cast<std::ptrdiff_t>(logMark_), fake::Log().end()};
    }

  private:
    std::filesystem::path scratch_;
    std::size_t localMark_ = 0;
    std::size_t remoteMark_ = 0;
    std::size_t logMark_ = 0;
};

} // namespace kit

// EXPECT_BYTES(fake::Local(), R"(\e[0m\e[2J)"): the expectation in escaped notation.
#define EXPECT_BYTES(actual, escaped)                                                              \
    EXPECT_PRED_FORMAT2(::kit::BytesEqual, actual, ::kit::E(escaped))
// The same for two byte strings as they are.
#define EXPECT_SAME_BYTES(actual, expected) EXPECT_PRED_FORMAT2(::kit::BytesEqual, actual, expected)
