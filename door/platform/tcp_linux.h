// The connect of a `tcp:HOST:PORT` line, for the line driver. Only door/platform/ includes
// this.
#pragma once

// Connects to "HOST:PORT" (a name or an address, "[v6]:PORT" too). Fills fd with the
// connected socket, non-blocking, and answers nullptr, or answers why it could not.
const char* TcpConnect(const char* address, int& fd);
