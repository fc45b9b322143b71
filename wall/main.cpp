// The program: the kit first takes over the end of the program, then the visit runs.
#include "door/door_state.h"
#include "wall/main_flow.h"

int main() {
    DoorInit();
    RunDoor();
}
