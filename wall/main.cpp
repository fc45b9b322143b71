// The program: the kit first takes over the end of the program, then the visit runs.
// A sysop's --version or --help as the first argument gets one line and nothing else; any
// other argument is ignored, since a BBS may pass a door whatever its setup says.
#include <stdio.h>

#include "door/counted_string.h"
#include "door/door_state.h"
#include "wall/main_flow.h"
#include "wall/store/version.h"

// The answers go out through plain standard output, before the kit starts: the console
// would take the sysop's terminal into raw mode for a visit that never comes. puts, which
// ends the line itself, rather than fputs on stdout: a program that names the C library's
// stdout gets a copy of that variable among its own records, written by the loader at
// every start, on a page of its own once the records are ordered by alignment.
static int Answer(const char* line) { return puts(line) >= 0 && fflush(nullptr) == 0 ? 0 : 1; }

int main(int argc, char** argv) {
    const TextView first = argc > 1 ? argv[1] : "";
    if (first == "--version") {
        static constexpr auto Version = WithVersion("Plinthar ", "");
        return Answer(Version.Text);
    }
    if (first == "--help") {
        return Answer("usage: RA=DIR plinthar, started by a BBS for a caller; DIR holds DOOR.SYS "
                      "(see plinthar(1))");
    }
    DoorInit();
    RunDoor();
}
