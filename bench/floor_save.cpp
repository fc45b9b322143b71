// The least a node can do to save the wall's two files durably, as a floor for the door's
// save (bench/saves): wait for one byte on standard input (the caller's Enter), then under
// an exclusive lock on QUARVEX.LCK in the folder given, write QUARVEX.TOP (14500 bytes) and
// QUARVEX.LIN (2145 bytes) to new files, flush each, rename both into place, flush the
// folder once, and exit. No re-read, no merge, no record of the installation; with
// --record it also writes, flushes and at the end removes a 2093-byte record file, as the
// door's both-or-neither save does, to show what that record costs.
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace {

bool WriteFile(const std::string& path, std::size_t size, bool flush = true) {
    static char bytes[14500];
    const int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    const bool ok =
        write(fd, bytes, size) == static_cast<ssize_t>(size) && (!flush || fsync(fd) == 0);
    return close(fd) == 0 && ok;
}

bool Flush(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool ok = fd >= 0 && fsync(fd) == 0;
    close(fd);
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    const bool record = argc == 3 && std::strcmp(argv[1], "--record") == 0;
    if (argc != 2 && !record) {
        std::fprintf(stderr, "usage: floor_save [--record] FOLDER (saves when a byte comes)\n");
        return 2;
    }
    const std::string dir = argv[argc - 1];
    const std::string recordPath = dir + "/QUARVEX.JNL";
    char go = 0;
    if (read(0, &go, 1) != 1) {
        return 1;
    }
    const int lock = open((dir + "/QUARVEX.LCK").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    if (lock < 0 || flock(lock, LOCK_EX) != 0) {
        return 1;
    }
    const std::string tag = "." + std::to_string(getpid()) + ".NEW";
    const struct {
        const char* Name;
        std::size_t Size;
    } files[] = {
        {"QUARVEX.TOP", 14500},
        {"QUARVEX.LIN", 2145 },
    };
    if (record && !WriteFile(recordPath, 2093, false)) {
        return 1;
    }
    for (const auto& f : files) {
        if (!WriteFile(dir + "/" + f.Name + tag, f.Size)) {
            return 1;
        }
    }
    if (record && !Flush(recordPath)) {
        return 1;
    }
    for (const auto& f : files) {
        const std::string to = dir + "/" + f.Name;
        if (rename((to + tag).c_str(), to.c_str()) != 0) {
            return 1;
        }
    }
    const int folder = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool ok = folder >= 0 && fsync(folder) == 0;
    close(folder);
    if (record) {
        unlink(recordPath.c_str());
    }
    close(lock);
    return ok ? 0 : 1;
}
