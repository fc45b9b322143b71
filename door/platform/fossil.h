// The serial driver the kit talks to: the FOSSIL functions with their DOS-era answers, and
// beside them the line handed over by a drop file, its name for the log and its UTF-8.
// Port index p is COM p+1. On Linux the line behind a port is chosen by FOSSIL_COM<p+1>
// (a device path, "stdio", ...); the kit above never knows what backs it.
#pragma once

#include <stdint.h>

constexpr uint16_t FossilReadyAnswer = 0x1954;    // FossilInit: driver present, port ready
constexpr uint16_t FossilNothingWaiting = 0xFFFF; // FossilPeek: no byte received
constexpr uint16_t FossilSendAgain = 0x8000;      // FossilSend: bit 7 of AH, hand it over again
constexpr uint16_t FossilCarrier = 0x0080;        // FossilStatus: bit 7 of AL, carrier present

uint16_t FossilInit(int16_t port);

// What a drop file (DOOR32.SYS) says holds the caller of a port: a descriptor the board left
// open, carrying telnet or plain bytes. It backs the port when FOSSIL_COM<p+1> is not set;
// a handle of 0 or less, one of the door's own standard streams, or one that is not open
// means the caller is on standard input and output. Telnet is taken only on a socket.
enum class HandedLine : uint8_t { Plain, Telnet };
void FossilHandOver(int16_t port, int32_t handle, HandedLine kind);
// What backs port p, in FOSSIL_COM<p+1>'s words, for the log: the variable's value, the
// handed-over descriptor as stdio, fd:N or telnet:N, or the default device. Valid until the
// next call.
const char* FossilLineValue(int16_t port);
uint16_t FossilSend(int16_t port, uint8_t b);
uint16_t FossilReceive(int16_t port); // the byte is the low byte of the answer
uint16_t FossilPeek(int16_t port);
uint16_t FossilStatus(int16_t port);
// Function 1Bh's free room of the transmit buffer: how many bytes FossilWriteBlock takes now,
// without waiting. A port that is not open takes (and drops) any number.
uint16_t FossilTransmitFree(int16_t port);
// Function 19h: up to n bytes into the transmit buffer, never waiting; the answer is how
// many it took.
uint16_t FossilWriteBlock(int16_t port, const uint8_t* bytes, uint16_t n);
// Function 08h: waits until every byte sent has left the driver for the line.
void FossilFlush(int16_t port);
void FossilDeinit(int16_t port);
// The line speaks UTF-8: from now on each byte sent, code page 437, leaves as the UTF-8 of
// its glyph (bytes below 80h as they are), and FossilTransmitFree counts three bytes a byte.
// Off again at the next FossilInit. The door's own bytes and the received ones stay as they
// are.
void FossilSendUtf8(int16_t port, bool on);
