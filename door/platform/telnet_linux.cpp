// The telnet side of a `telnet:N` line: the input filter (commands out, option requests
// answered, CR LF and CR NUL as one CR) and the opening offers. It only moves bytes; the
// line driver sends what it leaves in the reply buffer. The doubling of 0xFF on output is
// the line driver's, where a byte enters its output path.
#include "door/platform/telnet_linux.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "door/counted_string.h"

TelnetState TelnetLine;

// ---------------------------------------------------------------------------------------
// Options

struct TelnetOptionRow {
    uint8_t Option;
    bool DoorPerforms;   // a DO is agreed to with WILL
    bool CallerPerforms; // the client's WILL is agreed to with DO
    bool Offered;        // IAC WILL at the opening
    bool Asked;          // IAC DO at the opening
};

// A client that echoes too would show every key twice, so its WILL ECHO is refused.
constexpr TelnetOptionRow TelnetOptions[] = {
    {TelnetBinary, true, true,  false, false},
    {TelnetEcho,   true, false, true,  false},
    {TelnetSga,    true, true,  true,  true },
};

static const TelnetOptionRow* OptionRow(uint8_t option) {
    for (size_t i = 1; i <= CountOf(TelnetOptions); ++i) {
        if (TelnetOptions[i - 1].Option == option) {
            return &TelnetOptions[i - 1];
        }
    }
    return nullptr;
}

static void Answer(TelnetState& t, uint8_t verb, uint8_t option) {
    if (t.ReplyCount + 3 > TelnetReplyCapacity) {
        return; // reads of the line's size never get here
    }
    t.Reply[t.ReplyCount] = TelnetIac;
    t.Reply[t.ReplyCount + 1] = verb;
    t.Reply[t.ReplyCount + 2] = option;
    t.ReplyCount += 3;
}

// WILL and WONT speak of the client's side of an option, DO and DONT of the door's. Only a
// change of state is answered, and the answer to the door's own request is not answered
// again, so two ends that keep to this never loop.
static void Negotiate(TelnetState& t, uint8_t verb, uint8_t option) {
    const bool doorSide = verb == TelnetDo || verb == TelnetDont;
    const bool on = verb == TelnetDo || verb == TelnetWill;
    TelnetOption& state = doorSide ? t.Us[option] : t.Him[option];
    const uint8_t agree = doorSide ? TelnetWill : TelnetDo;
    const uint8_t refuse = doorSide ? TelnetWont : TelnetDont;
    const TelnetOptionRow* row = OptionRow(option);
    const bool allowed = row != nullptr && (doorSide ? row->DoorPerforms : row->CallerPerforms);
    if (!on) {
        if (state == TelnetOption::Yes) {
            Answer(t, refuse, option);
        }
        state = TelnetOption::No; // a refusal of the door's offer needs no answer
    } else if (state == TelnetOption::WantYes) {
        state = TelnetOption::Yes; // the client agrees to what the door asked
    } else if (state == TelnetOption::No) {
        if (allowed) {
            state = TelnetOption::Yes;
            Answer(t, agree, option);
        } else {
            Answer(t, refuse, option);
        }
    }
}

void TelnetStart(TelnetState& t) {
    t = TelnetState{};
    t.On = true;
    for (size_t i = 1; i <= CountOf(TelnetOptions); ++i) {
        const TelnetOptionRow& row = TelnetOptions[i - 1];
        if (row.Offered) {
            t.Us[row.Option] = TelnetOption::WantYes;
            Answer(t, TelnetWill, row.Option);
        }
    }
    for (size_t i = 1; i <= CountOf(TelnetOptions); ++i) {
        const TelnetOptionRow& row = TelnetOptions[i - 1];
        if (row.Asked) {
            t.Him[row.Option] = TelnetOption::WantYes;
            Answer(t, TelnetDo, row.Option);
        }
    }
}

// ---------------------------------------------------------------------------------------
// The input filter

constexpr uint8_t Cr = 13;
constexpr uint8_t Lf = 10;
constexpr uint8_t Nul = 0;

// A client sends the Enter key as CR LF or CR NUL; the door wants the CR alone.
static bool KeepData(TelnetState& t, uint8_t c) {
    const bool endOfCr = t.AfterCr && (c == Lf || c == Nul);
    t.AfterCr = !endOfCr && c == Cr;
    return !endOfCr;
}

// The byte after an IAC outside a subnegotiation. True when it is a data byte (IAC IAC).
static bool Command(TelnetState& t, uint8_t c) {
    t.Parse = TelnetParse::Data;
    if (c == TelnetIac) {
        return true;
    }
    if (c == TelnetWill || c == TelnetWont || c == TelnetDo || c == TelnetDont) {
        t.Verb = c;
        t.Parse = TelnetParse::Verb;
    } else if (c == TelnetSb) {
        t.Parse = TelnetParse::Sub;
    }
    // Any other command (NOP, GA, AYT, BRK, IP, AO, EC, EL, DM, a stray SE) is dropped.
    return false;
}

size_t TelnetReceive(TelnetState& t, uint8_t* bytes, size_t n) {
    size_t kept = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t c = bytes[i];
        bool data = false;
        switch (t.Parse) {
        case TelnetParse::Data:
            if (c == TelnetIac) {
                t.Parse = TelnetParse::Iac;
            } else {
                data = true;
            }
            break;
        case TelnetParse::Iac: data = Command(t, c); break;
        case TelnetParse::Verb:
            Negotiate(t, t.Verb, c);
            t.Parse = TelnetParse::Data;
            break;
        case TelnetParse::Sub:
            if (c == TelnetIac) {
                t.Parse = TelnetParse::SubIac;
            }
            break;
        case TelnetParse::SubIac:
            if (c == TelnetSe) {
                t.Parse = TelnetParse::Data;
            } else if (c == TelnetIac) {
                t.Parse = TelnetParse::Sub; // a doubled 0xFF inside the subnegotiation
            } else {
                // A client that never closed its subnegotiation: what follows the IAC is
                // a command again, so the input does not stay swallowed for good.
                Command(t, c);
            }
            break;
        }
        if (data && KeepData(t, c)) {
            bytes[kept] = c;
            ++kept;
        }
    }
    return kept;
}

// ---------------------------------------------------------------------------------------
// Sockets

const char* TelnetCheckSocket(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) {
        return strerror(errno);
    }
    return S_ISSOCK(st.st_mode) ? nullptr : "not a socket";
}
