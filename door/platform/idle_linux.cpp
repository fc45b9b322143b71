// The idle wait that the readiness probes of the console and the line share: a few empty
// looks in a row answer at once, then the probe blocks in poll() on both inputs until a byte
// comes, a signal asks for an end, or the wake-up tick falls due; no tick in between wakes
// it. Before it blocks, what the door sent goes out.
#include <poll.h>
#include <stdint.h>

#include "door/platform/platform_linux.h"

// The kit's decoders look up to three times in a row right after a key (ESC, 0 and nothing
// behind them); those looks must answer at once, so the fourth empty look is the first to wait.
constexpr uint8_t ProbesBeforeBlocking = 4;

static uint8_t EmptyProbes;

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
    TickCatchUp();
    if (TickWakeTaken()) {
        return; // the door looks at what the tick changed
    }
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
    // Nothing comes back but a byte, a hang-up, a signal or the wake-up tick. EINTR is an
    // answer too: the door looks at the signal's request.
    poll(inputs, count, TickWaitMs());
    TickCatchUp();
    TickWakeTaken();
}
