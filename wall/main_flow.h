// The visit from start to end. Only the program's entry and the tests of whole visits call
// it; the wall's shared globals are in wall/store/wall_state.h.
#pragma once

[[noreturn]] void RunDoor();
