// The wall's own globals and the presence test. No system calls here: the attributes come
// from the platform's console services.
#include "wall/store/wall_state.h"

#include "door/platform/console.h"

String255 HomeDir;
String255 RaDir;
bool LinerWritten;

// Present means the attributes can be read and mark neither a folder nor a volume label;
// read-only, hidden and system files count.
bool FileExists(const String255& path) {
    std::uint8_t attr = 0;
    if (!GetFileAttr(path, attr)) {
        return false;
    }
    return (attr & (FileAttrDirectory | FileAttrVolume)) == 0;
}
