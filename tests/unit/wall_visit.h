// A whole visit through RunDoor over the stand-in, for the tests that run one: the main
// flow's own, and those of what a visit reads or writes on its way (the settings, the visit
// log). Only these include the main flow; the rest of the wall's tests reach its globals
// through wall/store/wall_state.h.
#pragma once

#include "tests/fake/fake_platform.h"
#include "wall/main_flow.h"

namespace wall {

// The exit code the visit ended with.
inline int RunVisit() { return fake::Run(RunDoor); }

} // namespace wall
