// Built and run by cmake/musl.cmake at configure time with exactly the static door's flags:
// the headers the platform takes from musl, the kernel and libinih, the door's own counted
// strings, a local static, and the calls that link libc.a and libinih.a. It prints
// "musl probe: 5 bytes" when all of that works.
#include <errno.h>
#include <fcntl.h>
#include <ini.h>
#include <linux/fs.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "door/counted_string.h"

static String255 Value;

static int TakeValue(void*, const char* section, const char* name, const char* value) {
    if (TextView(section) == "probe" && TextView(name) == "value") {
        StrStore(Value, value);
    }
    return 1;
}

static int Calls() {
    static int calls = 0; // a local static, started without a lock
    return ++calls;
}

int main(int argc, char** argv) {
    if (argc != 2 || ini_parse_string("[probe]\nvalue = hello\n", TakeValue, nullptr) != 0) {
        return 1;
    }
    timespec now{};
    struct stat st {};
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0 || fstat(1, &st) != 0 || Calls() != 1) {
        fprintf(stderr, "%s\n", strerror(errno));
        return 1;
    }
    printf("musl %s: %u bytes\n", argv[1], static_cast<unsigned>(StrLength(Value)));
    return 0;
}
