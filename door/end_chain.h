// A place in the chain of end handlers for the parts above the kit that need one only for a
// while: the lock, a staged message, a page being written, the visit's log line. Their
// handlers run together, newest first, above the handlers set directly with SetEndHandler
// (the kit's DoorExitHandler, set at the start), which are set before any link joins. A
// handler set over joined links breaks that: the next link to join begins the links anew
// above it, and those joined before, with what was below them, no longer run. No system
// calls here.
#pragma once

#include "door/platform/end_handling.h"

// One part's link: its handler, and while it is joined, the link joined before it.
struct EndLink {
    EndHandler Handler;
    EndLink* Older;
};

// The link's handler runs at an ending, before the handlers that were there when it joined,
// unless the link leaves first. A link already joined keeps its place.
void JoinEndChain(EndLink& link);
// Takes the link's handler out of the chain wherever it stands, so that parts may leave in
// any order and none takes another's handler with it. A link not joined is left as it is,
// and so is one whose handler is running: it was taken out as it began.
void LeaveEndChain(EndLink& link);
