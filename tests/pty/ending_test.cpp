// The real end handling: the table of endings that the stand-in runs too, the report of an
// error with no handler at all, and the buffers the start gives back as it finishes.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include "door/platform/end_handling.h"
#include "tests/common/ending_cases.h"
#include "tests/pty/pty_child.h"

using namespace ptytest;

namespace {

class Ending : public ::testing::TestWithParam<endingcases::EndCase> {};

TEST_P(Ending, RunsTheChainOnceThenReportsThenExits) {
    const endingcases::EndCase c = GetParam();
    Child child;
    ChildOptions options;
    options.Stdin = Stream::Pipe;
    options.Stdout = Stream::Pipe;
    Start(child, options, [c] {
        endingcases::Note = Report;
        endingcases::Run(c);
    });
    const Exit end = Wait(child);
    EXPECT_EQ(end.Code, c.Code);
    EXPECT_EQ(ReadAll(child.ReportRead), c.Notes);
    EXPECT_EQ(Escaped(ReadAll(child.StdoutRead)), Escaped(c.Screen));
}

INSTANTIATE_TEST_SUITE_P(Cases, Ending, ::testing::ValuesIn(endingcases::Cases),
                         [](const ::testing::TestParamInfo<endingcases::EndCase>& p) {
                             return endingcases::CaseName(p.param);
                         });

TEST(EndingReport, RunErrorWithNoHandlerStillReportsAndExitsWithTheNumber) {
    Child child;
    ChildOptions options;
    options.Stdin = Stream::Pipe;
    options.Stdout = Stream::Pipe;
    Start(child, options, [] { RunError(101, "save QUARVEX.LIN"); });
    EXPECT_EQ(Wait(child).Code, 101);
    EXPECT_EQ(Escaped(ReadAll(child.StdoutRead)),
              Escaped("Runtime error 101 at save QUARVEX.LIN.\r\n"));
}

// Whether the page at `at` is in this process's memory (/proc/self/pagemap's bit 63).
static bool Resident(const void* at) {
    std::FILE* map = std::fopen("/proc/self/pagemap", "rb");
    if (map == nullptr) {
        return true;
    }
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    std::uint64_t entry = 0;
    const bool read =
        std::fseek(map, static_cast<long>(reinterpret_cast<std::uintptr_t>(at) / page * 8),
                   SEEK_SET) == 0 &&
        std::fread(&entry, sizeof entry, 1, map) == 1;
    std::fclose(map);
    return !read || (entry >> 63) != 0;
}

// Only the whole pages inside a buffer given before the start finishes go: the bytes on
// the pages it shares at both ends stay, and so does a buffer given after the start.
TEST(StartBuffers, WholePagesGoBackAsTheStartFinishesAndNothingElse) {
    Child child;
    ChildOptions options;
    options.Stdin = Stream::Pipe;
    options.Stdout = Stream::Pipe;
    Start(child, options, [] {
        constexpr std::size_t Page = 4096;
        alignas(Page) static std::uint8_t pages[4 * Page];
        alignas(Page) static std::uint8_t later[Page];
        std::memset(pages, 0xAB, sizeof pages);
        std::memset(later, 0xCD, sizeof later);
        GiveBackAfterStart(pages + 100, 3 * Page); // whole pages: the second and the third
        PlatformFinishStart();
        GiveBackAfterStart(later, sizeof later);
        PlatformFinishStart();
        std::string seen;
        for (std::size_t k = 0; k < 4; ++k) {
            seen += Resident(pages + k * Page) ? "in " : "out ";
        }
        seen += Resident(later) ? "in" : "out";
        Report(seen);
        const std::size_t at[] = {0, 99, Page - 1, Page, 3 * Page - 1, 3 * Page, sizeof pages - 1};
        std::string bytes;
        for (const std::size_t i : at) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%02x ", pages[i]);
            bytes += hex;
        }
        bytes += later[0] == 0xCD && later[Page - 1] == 0xCD ? "kept" : "lost";
        Report(bytes);
        Halt(0);
    });
    EXPECT_EQ(Wait(child).Code, 0);
    EXPECT_EQ(ReadAll(child.ReportRead), "in out out in in\n"
                                         "ab ab ab 00 00 ab ab kept\n");
}

} // namespace
