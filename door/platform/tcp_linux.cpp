// The connect of a `tcp:HOST:PORT` line: the BBS listens on a port of this machine for its
// door, and the door connects to it, every address of the name in turn, within a bound.
#include "door/platform/tcp_linux.h"

#include <errno.h>
#include <netdb.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "door/platform/platform_linux.h"

// How long a connect may take before the line counts as not there.
constexpr int ConnectWaitMs = 10000;

// The reason a connect failed, composed here so that it can name the host and the port.
static char ConnectWhy[320];

static const char* ConnectFailure(const char* host, const char* port, const char* why) {
    snprintf(ConnectWhy, sizeof ConnectWhy, "connecting to %.200s port %.20s: %s", host, port, why);
    return ConnectWhy;
}

// One address: 0 and fd filled when connected, else the errno of the failure.
static int ConnectOne(const addrinfo& a, int& fd) {
    const int s = socket(a.ai_family, a.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a.ai_protocol);
    if (s < 0) {
        return errno;
    }
    int err = 0;
    if (connect(s, a.ai_addr, a.ai_addrlen) != 0) {
        err = errno;
    }
    // The tick interrupts the wait; the deadline holds all the same.
    const int64_t deadline = NowMs() + ConnectWaitMs;
    while (err == EINPROGRESS || err == EINTR || err == EALREADY) {
        const int64_t left = deadline - NowMs();
        if (left <= 0) {
            err = ETIMEDOUT;
            break;
        }
        pollfd p{s, POLLOUT, 0};
        const int ready = poll(&p, 1, static_cast<int>(left));
        if (ready > 0) {
            socklen_t len = sizeof err;
            if (getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
                err = errno;
            }
        } else if (ready < 0 && errno != EINTR) {
            err = errno;
        }
    }
    if (err != 0) {
        close(s);
        return err;
    }
    fd = s;
    return 0;
}

const char* TcpConnect(const char* address, int& fd) {
    const char* colon = strrchr(address, ':');
    if (colon == nullptr || colon[1] == '\0') {
        return "no port: the value is tcp:HOST:PORT";
    }
    const char* start = address;
    size_t hostLen = static_cast<size_t>(colon - address);
    if (hostLen >= 2 && start[0] == '[' && start[hostLen - 1] == ']') {
        ++start; // an IPv6 address in brackets, as in [::1]:5000
        hostLen -= 2;
    }
    char host[256];
    if (hostLen == 0 || hostLen >= sizeof host) {
        return "no host: the value is tcp:HOST:PORT";
    }
    memcpy(host, start, hostLen);
    host[hostLen] = '\0';
    const char* port = colon + 1;

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int gai;
    do {
        gai = getaddrinfo(host, port, &hints, &found);
    } while (gai == EAI_SYSTEM && errno == EINTR);
    if (gai != 0) {
        return ConnectFailure(host, port, gai == EAI_SYSTEM ? strerror(errno) : gai_strerror(gai));
    }
    int err = ECONNREFUSED;
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        err = ConnectOne(*a, fd);
        if (err == 0) {
            break;
        }
    }
    freeaddrinfo(found);
    return err == 0 ? nullptr : ConnectFailure(host, port, strerror(err));
}
