// The idle wait that the readiness probes of the console and the line share: a few empty
// looks in a row answer at once, then the probe blocks in poll() on both inputs until a byte
// comes or the tick does. Before it blocks, what the door sent goes out.
#include <cstdint>
#include <poll.h>

#include "door/platform/platform_linux.h"

// The kit's decoders look up to three times in a row right after a key (ESC, 0 and nothing
// behind them); those looks must answer at once, so the fourth empty look is the first to wait.
constexpr std::uint8_t ProbesBeforeBlocking = 4;

static std::uint8_t EmptyProbes;

void OutputFlush() {
    ConsoleFlush();
    LineDrain();
}

void IdleActivity() { EmptyProbes = 0; }

bool IdleProbeEmpty() {
    if (EmptyProbes < ProbesBeforeBlocking) {
        ++EmptyProbes;
    }
    return EmptyProbes >= ProbesBeforeBlocking;
}

void IdleBlock() {
    OutputFlush();
    pollfd inputs[2];
    nfds_t count = 0;
    const int consoleFd = ConsoleWaitFd();
    if (consoleFd >= 0) {
        inputs[count++] = pollfd{consoleFd, POLLIN, 0};
    }
    const int lineFd = LineWaitFd();
    if (lineFd >= 0) {
        inputs[count++] = pollfd{lineFd, POLLIN, 0};
    }
    // EINTR is an answer too: the tick came, and the door looks at its time.
    poll(inputs, count, IdleWaitLimitMs);
}
