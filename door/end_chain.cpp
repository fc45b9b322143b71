// The links' handlers stand in the kit's chain as one handler, RunLinks, which runs them
// newest first and then hands the ending on to the handler it found when the first link
// joined. The links themselves are a list, so a link leaves from wherever it stands. A
// break may end the program between any two steps here: each step leaves a list that
// RunLinks can run.
#include "door/end_chain.h"

// The links joined, newest first, and the handler the chain goes on with after them.
static EndLink* Newest;
static EndHandler Below;

// The chain goes on below the links. Below is given on once only, so a copy of RunLinks
// cut off deeper in the chain (see JoinEndChain) ends its part there instead of going round.
static void HandOn() {
    SetEndHandler(Below);
    Below = nullptr;
}

// Each link leaves the list before its handler runs, so none runs twice; a handler that
// ends the program again finds RunLinks in the chain while links are left, and the handler
// below them once there are none.
static void RunLinks() {
    if (Newest == nullptr) {
        HandOn();
        return;
    }
    while (EndLink* link = Newest) {
        Newest = link->Older;
        if (Newest != nullptr) {
            SetEndHandler(RunLinks);
        } else {
            HandOn();
        }
        link->Handler();
    }
}

static bool Joined(const EndLink& link) {
    for (const EndLink* l = Newest; l != nullptr; l = l->Older) {
        if (l == &link) {
            return true;
        }
    }
    return false;
}

// Where RunLinks is not the handler the chain runs first, the chain was begun anew since
// the links joined (a program's start; the tests run many in one process) or a handler was
// set over them, and the links begin anew above what is there now.
void JoinEndChain(EndLink& link) {
    if (GetEndHandler() != RunLinks) {
        Newest = nullptr;
        Below = GetEndHandler();
        SetEndHandler(RunLinks);
    }
    if (Joined(link)) {
        return;
    }
    link.Older = Newest;
    __atomic_signal_fence(__ATOMIC_SEQ_CST); // the link whole before the list names it
    Newest = &link;
}

void LeaveEndChain(EndLink& link) {
    for (EndLink** at = &Newest; *at != nullptr; at = &(*at)->Older) {
        if (*at == &link) {
            *at = link.Older;
            break;
        }
    }
    // The last link gone: RunLinks takes itself out of the chain.
    if (Newest == nullptr && GetEndHandler() == RunLinks) {
        HandOn();
    }
}
