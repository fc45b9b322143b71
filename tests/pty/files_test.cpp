// The real file services over scratch folders: system errors as DOS error numbers with the
// run-time error report, names matched without regard to case, directories that are never
// files, transfers that loop over partial reads, the attribute query, and the whole-file
// replacement and lock that nodes share.
#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "door/platform/console.h"
#include "door/platform/end_handling.h"
#include "door/platform/files.h"
#include "tests/pty/pty_child.h"

using namespace ptytest;
namespace fs = std::filesystem;

namespace {

// The door's two lock files beside `lock`, its reports at `place`.
LockFileNames Locks(const std::string& lock, const char* place) {
    const std::string keeper = fs::path(lock).replace_filename("QUARVEX.LK2").string();
    return {S(lock), place, S(keeper), "lock QUARVEX.LK2"};
}

class Files : public ::testing::Test {
  public:
    void SetUp() override {
        char pattern[] = "/tmp/plinthar-files-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        Dir = pattern;
        fs::permissions(Dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::permissions(Dir / "locked", fs::perms::owner_all, ignored);
        fs::remove_all(Dir, ignored);
    }
    std::string P(const std::string& name) const { return (Dir / name).string(); }
    void Put(const std::string& name, const std::string& text) const {
        std::ofstream(P(name), std::ios::binary) << text;
    }
    std::string Get(const std::string& name) const {
        std::ifstream in(P(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The whole text of the file behind name as the services find it.
    std::string ReadThrough(const std::string& name) const {
        FileHandle h = -1;
        if (!FileTryOpenRead(S(P(name)), h)) {
            return "<none>";
        }
        char buf[256];
        const std::uint32_t n = FileRead(h, buf, sizeof buf, "read test");
        FileClose(h, "close test");
        return std::string(buf, n);
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(Dir)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    fs::path Dir;
};

struct ErrorCase {
    const char* Name;
    std::function<void(const Files&)> Prepare;
    std::function<void(const std::string& dir)> Act; // runs in the child and fails
    int Code;
    bool AsNobody;
};

class FileErrors : public Files, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(FileErrors, EndWithTheDosNumberAndTheReport) {
    const ErrorCase& c = GetParam();
    c.Prepare(*this);
    const std::string dir = Dir.string();
    Child child;
    ChildOptions options;
    options.Stdin = Stream::Pipe;
    options.Stdout = Stream::Pipe;
    options.AsNobody = c.AsNobody;
    const auto act = c.Act;
    Start(child, options, [act, dir] {
        act(dir);
        Halt(99); // the operation did not fail
    });
    const Exit end = Wait(child);
    EXPECT_EQ(end.Code, c.Code);
    EXPECT_EQ(Escaped(ReadAll(child.StdoutRead)),
              Escaped("Runtime error " + std::to_string(c.Code) + " at load QUARVEX.TOP.\r\n"));
}

void Nothing(const Files&) {}

INSTANTIATE_TEST_SUITE_P(
    Numbers, FileErrors,
    ::testing::Values(
        ErrorCase{"MissingFile", Nothing,
                  [](const std::string& d) {
                      FileOpen(S(d + "/QUARVEX.TOP"), FileMode::ReadOnly, "load QUARVEX.TOP");
                  },
                  2, false},
        ErrorCase{"MissingFolder", Nothing,
                  [](const std::string& d) {
                      FileOpen(S(d + "/gone/QUARVEX.TOP"), FileMode::ReadOnly, "load QUARVEX.TOP");
                  },
                  3, false},
        ErrorCase{"CreateInMissingFolder", Nothing,
                  [](const std::string& d) {
                      FileCreate(S(d + "/gone/QUARVEX.TOP"), "load QUARVEX.TOP");
                  },
                  3, false},
        ErrorCase{"FileOnTheWay", [](const Files& f) { f.Put("plain", "x"); },
                  [](const std::string& d) {
                      FileOpen(S(d + "/plain/QUARVEX.TOP"), FileMode::ReadOnly, "load QUARVEX.TOP");
                  },
                  3, false},
        ErrorCase{"DirectoryOpened",
                  [](const Files& f) { fs::create_directory(f.P("QUARVEX.TOP")); },
                  [](const std::string& d) {
                      FileOpen(S(d + "/quarvex.top"), FileMode::ReadOnly, "load QUARVEX.TOP");
                  },
                  5, false},
        ErrorCase{
            "DirectoryCreated", [](const Files& f) { fs::create_directory(f.P("QUARVEX.TOP")); },
            [](const std::string& d) { FileCreate(S(d + "/QUARVEX.TOP"), "load QUARVEX.TOP"); }, 5,
            false},
        ErrorCase{"ReadOnlyFile",
                  [](const Files& f) {
                      f.Put("QUARVEX.TOP", "data");
                      fs::permissions(f.P("QUARVEX.TOP"), fs::perms::owner_read |
                                                              fs::perms::group_read |
                                                              fs::perms::others_read);
                  },
                  [](const std::string& d) {
                      FileOpen(S(d + "/QUARVEX.TOP"), FileMode::ReadWrite, "load QUARVEX.TOP");
                  },
                  5, true},
        ErrorCase{"ReadOnlyFolder",
                  [](const Files& f) {
                      fs::create_directory(f.P("locked"));
                      fs::permissions(f.P("locked"), fs::perms::owner_read | fs::perms::owner_exec |
                                                         fs::perms::others_read |
                                                         fs::perms::others_exec);
                  },
                  [](const std::string& d) {
                      FileCreate(S(d + "/locked/QUARVEX.TOP"), "load QUARVEX.TOP");
                  },
                  5, true},
        ErrorCase{"InvalidHandle", Nothing,
                  [](const std::string&) { FileClose(4242, "load QUARVEX.TOP"); }, 6, false},
        ErrorCase{"ReadFromAWriteOnlyHandle", Nothing,
                  [](const std::string&) {
                      char b;
                      FileRead(STDOUT_FILENO, &b, 1, "load QUARVEX.TOP");
                  },
                  6, false}),
    [](const ::testing::TestParamInfo<ErrorCase>& p) { return std::string(p.param.Name); });

TEST_F(Files, AFullDiskIsAShortWriteNotAnError) {
    Child child;
    ChildOptions options;
    options.Stdin = Stream::Pipe;
    options.Stdout = Stream::Pipe;
    Start(child, options, [] {
        // The services open only regular files; the device stands in for a full disk.
        const FileHandle h = open("/dev/full", O_WRONLY);
        const char data[16] = {};
        Report(std::to_string(FileWrite(h, data, sizeof data, "save QUARVEX.TOP")));
        Halt(0);
    });
    EXPECT_EQ(Wait(child).Code, 0);
    EXPECT_EQ(ReadAll(child.ReportRead), "0\n");
}

TEST_F(Files, TheExactNameFirstThenTheFirstMatchInByteOrder) {
    Put("DOOR.SYS", "upper");
    Put("Door.sys", "mixed");
    Put("door.sys", "lower");
    EXPECT_EQ(ReadThrough("door.sys"), "lower");
    EXPECT_EQ(ReadThrough("Door.sys"), "mixed");
    EXPECT_EQ(ReadThrough("DOOR.sys"), "upper"); // "DOOR.SYS" < "Door.sys" < "door.sys"
    EXPECT_EQ(ReadThrough("DOOR.SYSX"), "<none>");
}

TEST_F(Files, TheLastPartAloneIgnoresCase) {
    fs::create_directory(Dir / "node1");
    Put("node1/door.sys", "found");
    EXPECT_EQ(ReadThrough("node1/DOOR.SYS"), "found");
    EXPECT_EQ(ReadThrough("NODE1/door.sys"), "<none>");
}

TEST_F(Files, CreateCutsTheFileOfAnotherSpellingAndNamesANewOneAsAsked) {
    Put("quarvex.top", "old contents");
    const FileHandle h = FileCreate(S(P("QUARVEX.TOP")), "load QUARVEX.TOP");
    EXPECT_EQ(FileWrite(h, "new", 3, "load QUARVEX.TOP"), 3u);
    FileClose(h, "load QUARVEX.TOP");
    EXPECT_EQ(Get("quarvex.top"), "new");
    FileClose(FileCreate(S(P("QUARVEX.LIN")), "load QUARVEX.LIN"), "load QUARVEX.LIN");
    EXPECT_EQ(Names(), (std::vector<std::string>{"QUARVEX.LIN", "quarvex.top"}));
}

TEST_F(Files, ADirectoryIsNeverAFile) {
    fs::create_directory(Dir / "QUARVEX.ANS");
    EXPECT_EQ(ReadThrough("QUARVEX.ANS"), "<none>");
    EXPECT_EQ(ReadThrough("quarvex.ans"), "<none>");
}

TEST_F(Files, ReadCollectsPartialTransfersUntilTheCountOrTheEnd) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::thread writer([w = fds[1]] {
        for (int i = 0; i < 4; ++i) {
            const std::string part(300, static_cast<char>('a' + i));
            EXPECT_EQ(write(w, part.data(), part.size()), 300);
            SleepMs(20);
        }
        close(w);
    });
    char buf[1500];
    EXPECT_EQ(FileRead(fds[0], buf, 1000, "read pipe"), 1000u); // over four writes
    EXPECT_EQ(FileRead(fds[0], buf, 500, "read pipe"), 200u);   // short at the end
    writer.join();
    close(fds[0]);
}

TEST_F(Files, AttributesOfFolderFileAndMissingName) {
    fs::create_directory(Dir / "sub");
    Put("DOOR.SYS", "x");
    std::uint8_t attr = 0;
    ASSERT_TRUE(GetFileAttr(S(P("sub")), attr));
    EXPECT_EQ(attr, FileAttrDirectory);
    ASSERT_TRUE(GetFileAttr(S(P("door.sys")), attr));
    EXPECT_EQ(attr, 0x20);
    EXPECT_FALSE(GetFileAttr(S(P("nothing.here")), attr));
    EXPECT_FALSE(GetFileAttr(S(P("gone/DOOR.SYS")), attr));
}

TEST_F(Files, AReadOnlyFileHasTheReadOnlyAttribute) {
    Put("DOOR.SYS", "x");
    fs::permissions(P("DOOR.SYS"), fs::perms::owner_read | fs::perms::others_read);
    const std::string path = P("door.sys");
    Child child;
    ChildOptions options;
    options.Stdin = Stream::Pipe;
    options.Stdout = Stream::Pipe;
    options.AsNobody = true;
    Start(child, options, [path] {
        std::uint8_t attr = 0;
        Report(GetFileAttr(S(path), attr) ? std::to_string(attr) : "absent");
        Halt(0);
    });
    EXPECT_EQ(Wait(child).Code, 0);
    EXPECT_EQ(ReadAll(child.ReportRead), "1\n");
}

// A folder's names are read once; what this process makes or removes there afterwards is
// still found (or no longer found) under any spelling, and a long name is looked up anew.
TEST_F(Files, NamesMadeOrRemovedAfterTheFolderWasReadAreFoundAsTheyAre) {
    EXPECT_EQ(ReadThrough("odd.NAME"), "<none>"); // the folder is read here
    const FileHandle made = FileCreate(S(P("Odd.Name")), "make");
    EXPECT_EQ(FileWrite(made, "made", 4, "make"), 4u);
    FileClose(made, "make");
    EXPECT_EQ(ReadThrough("ODD.name"), "made");
    FileRemove(S(P("Odd.Name")));
    EXPECT_EQ(ReadThrough("ODD.name"), "<none>");

    const FileHandle fresh = FileCreateExclusive(S(P("t.new")), "save");
    EXPECT_EQ(FileWrite(fresh, "tally", 5, "save"), 5u);
    FileClose(fresh, "save");
    FileInstall(S(P("t.new")), S(P("Tally.Dat")), "save");
    EXPECT_EQ(ReadThrough("TALLY.dat"), "tally");
    EXPECT_EQ(ReadThrough("T.NEW"), "<none>");

    Put("Long-Name-Of-A-File.Txt", "long");
    EXPECT_EQ(ReadThrough("LONG-name-of-a-file.txt"), "long");
}

// The names read once are not trusted blindly: a file that another process renames to a
// spelling of its own after the folder was read, from the spelling the door asks for or from
// another one, is found under its new name (the list names a spelling found missing, or one
// that is gone), also under the lock, where a save must not make a second file beside it.
TEST_F(Files, AFileRenamedAfterTheFolderWasReadIsFoundUnderItsNewName) {
    const struct {
        const char* Before;
        const char* After;
        bool Locked;
    } cases[] = {
        {"QUARVEX.TOP", "Quarvex.Top", false},
        {"QUARVEX.TOP", "quarVex.top", true },
        {"Quarvex.Top", "QuarVex.TOP", false},
        {"Quarvex.Top", "quarvex.tOp", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Before) + " -> " + c.After);
        fs::remove_all(Dir);
        fs::create_directory(Dir);
        Put(c.Before, "the tally");
        // A child of its own for each case: a run reads a folder once, and the folder is
        // new here each time.
        Child child;
        ChildOptions options;
        options.Stdin = Stream::Pipe;
        options.Stdout = Stream::Pipe;
        Start(child, options, [this, c] {
            // The folder is read for the missing name, and holds the tally as it was then.
            Report(ReadThrough("plinthar.ini"));
            Report(ReadThrough("QUARVEX.top"));
            fs::rename(P(c.Before), P(c.After));
            const FileHandle lock =
                c.Locked ? FileLock(Locks(P("QUARVEX.LCK"), "lock"), nullptr) : -1;
            Report(ReadThrough("QUARVEX.TOP"));
            std::uint8_t attr = 0;
            Report(GetFileAttr(S(P("QUARVEX.TOP")), attr) ? "there" : "missing");
            FileUnlock(lock);
            Halt(0);
        });
        EXPECT_EQ(Wait(child).Code, 0);
        EXPECT_EQ(ReadAll(child.ReportRead), "<none>\nthe tally\nthe tally\nthere\n");
        EXPECT_EQ(Names().size(), c.Locked ? 3u : 1u) << "no second tally beside the renamed one";
    }
}

TEST_F(Files, AReplacementGoesUnderTheOldSpellingAndKeepsTheMode) {
    Put("quarvex.top", "old");
    fs::permissions(P("quarvex.top"),
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    String255 target{};
    ASSERT_TRUE(FileReplaceTarget(S(P("QUARVEX.TOP")), target, "save"));
    EXPECT_EQ(StrView(target), P("quarvex.top"));
    String255 fresh{};
    FileFreshName(target, fresh, "save");
    const FileHandle h = FileCreateExclusive(fresh, "save");
    FileCopyOwnership(h, target, "save");
    EXPECT_EQ(FileWrite(h, "fresh", 5, "save"), 5u);
    FileSync(h, "save");
    FileClose(h, "save");
    FileInstall(fresh, target, "save");
    FileSyncFolder(target, "save");
    EXPECT_EQ(Get("quarvex.top"), "fresh");
    EXPECT_EQ(Names(), (std::vector<std::string>{"quarvex.top"}));
    EXPECT_EQ(fs::status(Dir / "quarvex.top").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    FileRemove(S(P("QUARVEX.TOP"))); // exactly that name: the look-alike stays
    EXPECT_TRUE(fs::exists(Dir / "quarvex.top"));
}

// A child with pipes for its input and output, to read its report from.
ChildOptions PipedChild() {
    ChildOptions options;
    options.Stdin = Stream::Pipe;
    options.Stdout = Stream::Pipe;
    return options;
}

// A child that reports "asking", waits for the lock and reports "locked" once it has it.
void StartWaiter(Child& child, const std::string& lock) {
    Start(child, PipedChild(), [lock] {
        GetEndHandler(); // the signal handlers, as at the door's start
        Report("asking");
        const FileHandle h = FileLock(Locks(lock, "lock QUARVEX.LCK"), nullptr);
        Report("locked");
        FileUnlock(h);
        Halt(0);
    });
    ASSERT_EQ(ReadUntil(child.ReportRead, "asking\n"), "asking\n");
}

TEST_F(Files, ALockWaitsWhileAnotherProcessHoldsIt) {
    const std::string lock = P("QUARVEX.LCK");
    const FileHandle held = FileLock(Locks(lock, "lock"), nullptr);
    Child child;
    StartWaiter(child, lock);
    EXPECT_EQ(ReadUntil(child.ReportRead, "locked\n", 300), "");
    FileUnlock(held);
    EXPECT_EQ(ReadUntil(child.ReportRead, "locked\n"), "locked\n");
    EXPECT_EQ(Wait(child).Code, 0);
}

// Either lock file deleted under both, again and again: the holder's lock on the other
// still keeps the waiter out, whatever file the waiter makes and locks under the name
// meanwhile.
TEST_F(Files, ADeletedLockFileLeavesTheLockHeld) {
    for (const char* deleted : {"QUARVEX.LCK", "QUARVEX.LK2"}) {
        SCOPED_TRACE(deleted);
        const std::string lock = P("QUARVEX.LCK");
        const FileHandle held = FileLock(Locks(lock, "lock"), nullptr);
        Child child;
        StartWaiter(child, lock);
        for (int i = 0; i < 5; ++i) {
            fs::remove(P(deleted));
            EXPECT_EQ(ReadUntil(child.ReportRead, "locked\n", 100), "");
        }
        FileUnlock(held);
        EXPECT_EQ(ReadUntil(child.ReportRead, "locked\n"), "locked\n");
        EXPECT_EQ(Wait(child).Code, 0);
        EXPECT_TRUE(fs::is_regular_file(P(deleted)));
    }
}

TEST_F(Files, TheEndSignalsEndAWaitForTheLock) {
    const std::string lock = P("QUARVEX.LCK");
    const FileHandle held = FileLock(Locks(lock, "lock"), nullptr);
    const struct {
        int Signal;
        int Code;
    } cases[] = {
        {SIGHUP,  0  },
        {SIGTERM, 255},
        {SIGINT,  255},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Signal);
        Child child;
        StartWaiter(child, lock);
        SleepMs(150); // well into the wait
        kill(child.Pid, c.Signal);
        const Exit end = Wait(child, 2000);
        EXPECT_TRUE(end.Exited);
        EXPECT_EQ(end.Code, c.Code);
        EXPECT_EQ(ReadAll(child.ReportRead), "");
    }
    FileUnlock(held);
}

TEST_F(Files, AFrozenHolderEndsTheWaitAfterItsBoundWithTheLockNamed) {
    const std::string lock = P("QUARVEX.LCK");
    const FileHandle held = FileLock(Locks(lock, "lock"), nullptr);
    Child child;
    Start(child, PipedChild(), [lock] {
        FileLock(Locks(lock, "lock QUARVEX.LCK"), nullptr);
        Halt(0);
    });
    const Exit end = Wait(child, (static_cast<int>(FileLockWaitSeconds) + 5) * 1000);
    FileUnlock(held);
    EXPECT_TRUE(end.Exited);
    EXPECT_EQ(end.Code, ErrorLockNotFree);
    EXPECT_EQ(ReadAll(child.StdoutRead), "Runtime error 33 at lock QUARVEX.LCK.\r\n");
}

TEST_F(Files, TheLockTakenTwiceInOneProcessEndsIt) {
    const std::string lock = P("QUARVEX.LCK");
    Child child;
    Start(child, PipedChild(), [lock] {
        FileLock(Locks(lock, "lock"), nullptr);
        FileLock(Locks(lock, "lock"), nullptr);
        Halt(0);
    });
    EXPECT_EQ(Wait(child).Code, ErrorLockNotFree);
}

TEST_F(Files, PipesAndDevicesAreRefusedWithoutBlocking) {
    ASSERT_EQ(mkfifo(P("DOOR.SYS").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", Dir / "QUARVEX.ANS");
    for (const char* name : {"DOOR.SYS", "QUARVEX.ANS"}) {
        SCOPED_TRACE(name);
        const std::string path = P(name);
        Child child;
        Start(child, PipedChild(), [path] {
            FileOpen(S(path), FileMode::ReadOnly, "read FILE");
            Halt(0);
        });
        EXPECT_EQ(Wait(child, 2000).Code, 5);
        EXPECT_EQ(ReadAll(child.StdoutRead), "Runtime error 5 at read FILE.\r\n");
    }
}

TEST_F(Files, ANewFileIsNeverMadeThroughWhatHoldsItsName) {
    Put("secret", "not the door's");
    fs::permissions(P("secret"), fs::perms::owner_read | fs::perms::owner_write);
    String255 first{};
    FileFreshName(S(P("QUARVEX.TOP")), first, "save");
    // The next name this process will take, planted as a link and as a pipe.
    const std::string taken(StrView(first));
    const std::size_t dash = taken.rfind('-');
    const std::string stem = taken.substr(0, dash + 1);
    const int serial = std::stoi(taken.substr(dash + 1));
    fs::create_symlink(P("secret"), stem + std::to_string(serial + 1) + ".NEW");
    ASSERT_EQ(mkfifo((stem + std::to_string(serial + 2) + ".NEW").c_str(), 0600), 0);
    for (int i = 1; i <= 2; ++i) {
        String255 fresh{};
        FileFreshName(S(P("QUARVEX.TOP")), fresh, "save");
        EXPECT_EQ(std::string(StrView(fresh)), stem + std::to_string(serial + i) + ".NEW");
        const FileHandle h = FileCreateExclusive(fresh, "save");
        EXPECT_TRUE(FileIsRegular(h));
        EXPECT_EQ(FileWrite(h, "new", 3, "save"), 3u);
        FileClose(h, "save");
        EXPECT_FALSE(fs::is_symlink(std::string(StrView(fresh))));
    }
    EXPECT_EQ(Get("secret"), "not the door's");
    EXPECT_EQ(fs::status(Dir / "secret").permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
}

} // namespace
