// The telnet protocol of a `telnet:N` socket: the input filter with its option answers, the
// opening offers, the byte that must be doubled on output. The filter works on bytes alone
// and leaves its answers for the line driver to send. Only door/platform/ includes this.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The telnet command bytes the door deals in; every command starts with TelnetIac.
constexpr uint8_t TelnetIac = 255;  // "interpret as command"; doubled, a data 0xFF
constexpr uint8_t TelnetDont = 254; // asks the other side to stop an option
constexpr uint8_t TelnetDo = 253;   // asks the other side to perform an option
constexpr uint8_t TelnetWont = 252; // refuses, or stops, performing an option
constexpr uint8_t TelnetWill = 251; // offers, or agrees, to perform an option
constexpr uint8_t TelnetSb = 250;   // opens a subnegotiation, closed by IAC SE
constexpr uint8_t TelnetSe = 240;

// The options the door agrees to; every other one is refused.
constexpr uint8_t TelnetBinary = 0; // 8-bit data, both ways
constexpr uint8_t TelnetEcho = 1;   // the door echoes; the caller's client must not
constexpr uint8_t TelnetSga = 3;    // suppress go-ahead: character at a time

// Where the input filter stands between two bytes, so a command may span reads.
enum class TelnetParse : uint8_t { Data, Iac, Verb, Sub, SubIac };

// One side's state of one option. Zero is "off", as after a connect.
enum class TelnetOption : uint8_t { No, Yes, WantYes };

// Room for the answers one read can call for (three bytes for each three-byte command,
// one command begun in an earlier read) and the opening offers.
constexpr size_t TelnetReplyCapacity = 256;

struct TelnetState {
    bool On; // the line speaks telnet
    TelnetParse Parse;
    uint8_t Verb;          // WILL, WONT, DO or DONT, waiting for its option byte
    bool AfterCr;          // the last data byte was CR: an LF or a NUL behind it is dropped
    TelnetOption Us[256];  // options the door performs (the caller asks with DO)
    TelnetOption Him[256]; // options the caller's client performs (it offers with WILL)
    uint8_t Reply[TelnetReplyCapacity];
    size_t ReplyCount; // bytes of Reply waiting to be sent, raw
};

// The telnet state of the caller's line.
extern TelnetState TelnetLine;

// A fresh connection: every option off, and the opening offers in Reply (IAC WILL ECHO,
// IAC WILL SUPPRESS-GO-AHEAD, IAC DO SUPPRESS-GO-AHEAD), which keep the caller's client in
// character mode without local echo.
void TelnetStart(TelnetState& t);
// Takes the telnet commands out of the n bytes just received, in place, and answers the
// option requests in Reply. Returns how many data bytes are left at the front of bytes.
size_t TelnetReceive(TelnetState& t, uint8_t* bytes, size_t n);

// Checks that fd is a socket, as a telnet line must be; the reason when it is not.
const char* TelnetCheckSocket(int fd);
