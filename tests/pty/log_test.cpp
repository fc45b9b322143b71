// The visit log's file on the real system: sixteen processes appending at once never mix
// their lines, also when a stuck process holds the log's lock and each line goes in without
// it; the turn-over under that load keeps every line whole; a full log that cannot be
// turned over takes no more; a log that cannot be written answers false at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "door/platform/log_file.h"
#include "tests/pty/pty_child.h"

using namespace ptytest;
namespace fs = std::filesystem;

namespace {

class Log : public ::testing::Test {
  public:
    void SetUp() override {
        char pattern[] = "/tmp/plinthar-log-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        Dir = pattern;
        Path = Dir + "/QUARVEX.LOG";
        Old = Path + ".1";
    }
    void TearDown() override { fs::remove_all(Dir); }

    // Line n of writer w: long enough to need more than one small write if it were split,
    // and checkable: its body is the writer's letter repeated.
    static std::string LineOf(int w, int n) {
        const std::string head = "node=" + std::to_string(w) + " n=" + std::to_string(n) + " ";
        return head + std::string(300, static_cast<char>('a' + w)) + "\n";
    }

    // Runs `writers` processes at once, each appending `lines` lines; every one must end 0.
    void Writers(int writers, int lines, std::uint32_t limit) const {
        std::vector<pid_t> kids;
        for (int w = 0; w < writers; ++w) {
            const pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                int failed = 0;
                for (int n = 1; n <= lines; ++n) {
                    failed += LogAppend(S(Path), S(Old), LineOf(w, n), limit) ? 0 : 1;
                }
                _exit(failed == 0 ? 0 : 1);
            }
            kids.push_back(pid);
        }
        for (const pid_t pid : kids) {
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer failed";
        }
    }

    // The lines of a file; every one must be one writer's whole line.
    static std::vector<std::string> WholeLines(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(in), {}};
        std::vector<std::string> lines;
        std::size_t from = 0;
        while (from < text.size()) {
            const std::size_t end = text.find('\n', from);
            EXPECT_NE(end, std::string::npos) << path << " ends inside a line";
            if (end == std::string::npos) {
                break;
            }
            lines.push_back(text.substr(from, end + 1 - from));
            from = end + 1;
        }
        for (const std::string& line : lines) {
            const int w = std::atoi(line.c_str() + 5);
            const int n = std::atoi(line.c_str() + line.find(" n=") + 3);
            EXPECT_EQ(line, LineOf(w, n)) << "a mixed or cut line in " << path;
        }
        return lines;
    }

    static std::string ReadText(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    std::string Dir;
    std::string Path;
    std::string Old;
};

TEST_F(Log, SixteenWritersAtOnceNeverMixALine) {
    constexpr int writers = 16;
    constexpr int lines = 200;
    Writers(writers, lines, 64u << 20);
    const auto all = WholeLines(Path);
    EXPECT_EQ(all.size(), static_cast<std::size_t>(writers * lines));
    EXPECT_FALSE(fs::exists(Old));
    // Each writer's lines in its own order, none lost.
    std::map<int, int> last;
    for (const std::string& line : all) {
        const int w = std::atoi(line.c_str() + 5);
        const int n = std::atoi(line.c_str() + line.find(" n=") + 3);
        EXPECT_EQ(n, last[w] + 1) << "writer " << w;
        last[w] = n;
    }
    EXPECT_EQ(last.size(), static_cast<std::size_t>(writers));
}

// A node that hangs while it holds the log's lock: the others give up their wait for it and
// append unlocked, where only the one write of a whole line keeps their lines apart.
TEST_F(Log, WithTheLockHeldElsewhereSixteenWritersStillNeverMixALine) {
    const int holder = open(Path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    constexpr int writers = 16;
    constexpr int lines = 4; // each waits out the lock's bound first
    const auto start = std::chrono::steady_clock::now();
    Writers(writers, lines, 64u << 20);
    const auto took = std::chrono::steady_clock::now() - start;
    close(holder);
    EXPECT_GE(took, std::chrono::milliseconds(lines * 200)) << "a writer had the held lock";
    EXPECT_EQ(WholeLines(Path).size(), static_cast<std::size_t>(writers * lines));
}

TEST_F(Log, TheTurnOverUnderSixteenWritersKeepsLinesWholeAndTheSizeBounded) {
    constexpr std::uint32_t limit = 16 * 1024;
    Writers(16, 150, limit);
    const auto current = WholeLines(Path);
    const auto old = WholeLines(Old);
    EXPECT_FALSE(current.empty());
    EXPECT_GT(old.size(), 40u) << "the old copy is a full log";
    EXPECT_LE(fs::file_size(Path), limit);
    EXPECT_LE(fs::file_size(Old), limit);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(Dir)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"QUARVEX.LOG", "QUARVEX.LOG.1"}));
}

TEST_F(Log, ALineThatWouldPassTheLimitStartsANewLog) {
    const std::string line(99, 'x');
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(LogAppend(S(Path), S(Old), line + "\n", 1000));
    }
    EXPECT_EQ(fs::file_size(Path), 1000u) << "exactly full is not past the limit";
    ASSERT_TRUE(LogAppend(S(Path), S(Old), "eleventh\n", 1000));
    EXPECT_EQ(fs::file_size(Old), 1000u);
    EXPECT_EQ(ReadText(Path), "eleventh\n");
    // A line longer than the limit still goes in whole, alone in its log.
    ASSERT_TRUE(LogAppend(S(Path), S(Old), std::string(1500, 'y') + "\n", 1000));
    EXPECT_EQ(ReadText(Old), "eleventh\n") << "one old copy: the older one is gone";
    EXPECT_EQ(fs::file_size(Path), 1501u);
}

// A full log that cannot be turned over keeps its limit: the line is left out, the log and
// its old copy as they were.
TEST_F(Log, AFullLogThatCannotTurnOverLeavesTheLineOut) {
    const std::string full(990, 'x');
    const struct {
        const char* name;
        bool lockHeld;   // by a stuck node: no turn-over without the lock
        std::string old; // where the old copy would go
    } cases[] = {
        {"the lock held elsewhere",          true,  ""                  },
        {"the old copy's name not takeable", false, "/no/such/folder/.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(Dir);
        fs::create_directory(Dir);
        std::ofstream(Path, std::ios::binary) << full << '\n';
        const int holder = open(Path.c_str(), O_WRONLY | O_APPEND);
        ASSERT_GE(holder, 0);
        if (c.lockHeld) {
            ASSERT_EQ(flock(holder, LOCK_EX), 0);
        }
        const std::string old = c.old.empty() ? Old : c.old;
        EXPECT_FALSE(LogAppend(S(Path), S(old), std::string(20, 'y') + "\n", 1000));
        EXPECT_TRUE(LogAppend(S(Path), S(old), "z\n", 1000)) << "a line that fits goes in";
        close(holder);
        EXPECT_EQ(ReadText(Path), full + "\nz\n");
        EXPECT_FALSE(fs::exists(Old));
    }
}

TEST_F(Log, ALogThatCannotBeWrittenAnswersFalseAtOnce) {
    fs::create_directory(Dir + "/folder");
    ASSERT_EQ(mkfifo((Dir + "/fifo").c_str(), 0600), 0);
    fs::create_symlink(Dir + "/target", Dir + "/link");
    for (const std::string name : {"folder", "fifo", "link", "missing/QUARVEX.LOG"}) {
        SCOPED_TRACE(name);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(LogAppend(S(Dir + "/" + name), S(Dir + "/old"), "line\n", 1000));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    }
    EXPECT_FALSE(fs::exists(Dir + "/target")) << "a link is never followed";
    EXPECT_FALSE(fs::exists(Dir + "/old"));
}

} // namespace
