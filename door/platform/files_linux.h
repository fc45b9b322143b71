// What the Linux file services lend to the rest of the Linux layer: the one table that turns
// system errors into DOS error numbers, and the case-blind lookup of a path's last part.
// Only door/platform/ includes this.
#pragma once

#include <cstddef>
#include <cstdint>

#include "door/counted_string.h"

// The operation that failed chooses the number an error without one of its own gets.
enum class FileOp : std::uint8_t { Open, Read, Write, Close };

// The DOS error number of errno `err` in operation `op`.
std::uint8_t DosErrorFor(int err, FileOp op);

constexpr std::size_t FileNameCapacity = 256;
// The name to use for `path`, zero-terminated: the path itself when it names something, else
// the first entry of its folder (in byte order) whose name equals the last part without
// regard to case, else the path as given.
void ResolveFileName(const String255& path, char (&name)[FileNameCapacity]);
