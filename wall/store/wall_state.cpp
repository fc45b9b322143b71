// The wall's own globals and the presence test. No system calls here: the attributes come
// from the platform's console services.
#include "wall/store/wall_state.h"

#include "door/platform/console.h"

String255 HomeDir;
String255 RaDir;
bool LinerWritten;

// Present means something that is not a folder is at the name; read-only, hidden and system
// files count.
bool FileExists(const String255& path) { return FileIsPresent(path); }
