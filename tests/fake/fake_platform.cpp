// The scripted stand-in for the FOSSIL driver, the console, the clock and the end handling.
// Time is virtual: it moves only on DelayMs, on a read that has to wait for its byte, and
// when the door keeps polling with nothing to read (then it jumps to the next scripted
// event). The file services are not here: the tests use the real ones over scratch folders.
#include "tests/fake/fake_platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <bitset>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <limits>
#include <map>

#include "door/platform/console.h"
#include "door/platform/end_handling.h"
#include "door/platform/fossil.h"

namespace {

constexpr std::uint64_t TickUs = 54945;
// No script runs a visit longer than a day; a door still waiting then would wait forever.
constexpr std::uint64_t ClockCapUs = 24ull * 3600 * 1000 * 1000;
// Nor does any script need this many platform calls: a door past it is spinning.
constexpr std::uint64_t CallBudget = 50'000'000;
// A door that polls this often in a row with nothing to read blocks until something comes.
// The longest run of looks that must answer at once is three: the escape decoder's last
// look after its second wait, then the two looks for the second byte of a 0-prefixed key
// (ESC, 0 and nothing behind them). So the fourth empty probe in a row is the first to wait.
constexpr int IdleProbesBeforeWait = 4;
constexpr std::uint64_t Never = UINT64_MAX;

// The status a real FOSSIL gives besides carrier detect: AH bits 5 and 6 (transmit buffer
// not full, empty) and AL bit 3 (always set). A kit that tests more than bit 7 of AL for the
// carrier, or more than bit 7 of AH after a send, trips over them.
constexpr std::uint16_t IdleLineStatus = 0x6008;

struct TimedByte {
    std::uint8_t Byte;
    std::uint64_t AtUs;
};

struct Machine {
    std::uint64_t NowUs = 0;
    std::uint64_t NextTickUs = TickUs;
    std::uint64_t Calls = 0;
    int IdleProbes = 0;
    std::deque<TimedByte> LocalIn;
    std::deque<TimedByte> RemoteIn;
    std::uint64_t CarrierDropUs = Never;
    std::size_t DropAfterSent = SIZE_MAX;
    bool CarrierDroppedBySend = false;
    std::uint16_t InitAnswer = FossilReadyAnswer;
    int SendBusy = 0;
    int OpenPort = -1; // the port FossilInit opened, -1 while none is
    std::string Local;
    std::string Remote;
    std::vector<std::string> Log;
    std::map<std::string, std::string> Env;
    std::string ProgramPath = "/doors/wall/plinthar";
    EndHandler EndChain = nullptr;
    TickVector TickVec = nullptr;
    std::uint64_t WakeUs[WakeSlotCount + 1] = {}; // by slot: the wake-up tick's time, 0 none
    bool VectorRead = false;                      // GetIntVector has been asked for the tick vector
    TickVector VectorFound = nullptr;             // what that first question answered
    bool EndingBegun = false;                     // an ending's handlers are running
    std::uint8_t EndingCode = 0;
    std::string EndingPlace;
    bool ReportPending = false; // the ending began with RunError: its report comes last
};

Machine M;

// The descriptors open at Reset: the test's own. Every other one belongs to the program,
// and its end closes them, as the exit of a process does (a lock goes with it, too).
constexpr int DescriptorsWatched = 4096;
std::bitset<DescriptorsWatched> OpenAtReset;

bool DescriptorOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// The highest descriptor open now. One look at /proc/self/fd instead of a question per
// descriptor keeps a Reset and an end cheap for tests that run thousands of them.
int HighestDescriptor() {
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) {
        return DescriptorsWatched - 1;
    }
    int top = -1;
    while (const dirent* entry = ::readdir(dir)) {
        const int fd = std::atoi(entry->d_name); // "." and ".." read as 0
        top = fd > top ? fd : top;
    }
    ::closedir(dir);
    return top < DescriptorsWatched ? top : DescriptorsWatched - 1;
}

void NoteOpenDescriptors() {
    OpenAtReset.reset();
    for (int fd = 0, top = HighestDescriptor(); fd <= top; ++fd) {
        OpenAtReset[static_cast<std::size_t>(fd)] = DescriptorOpen(fd);
    }
}

void CloseProgramFiles() {
    for (int fd = 0, top = HighestDescriptor(); fd <= top; ++fd) {
        if (!OpenAtReset[static_cast<std::size_t>(fd)] && DescriptorOpen(fd)) {
            ::close(fd);
        }
    }
}

void CountCall() {
    if (++M.Calls > CallBudget) {
        throw fake::Starved{};
    }
}

// Moves the clock to `toUs`, running the tick vector once for every tick boundary crossed.
void AdvanceTo(std::uint64_t toUs) {
    while (M.NextTickUs <= toUs) {
        M.NowUs = M.NextTickUs;
        M.NextTickUs += TickUs;
        if (M.TickVec != nullptr) {
            M.TickVec();
        }
    }
    if (toUs > M.NowUs) {
        M.NowUs = toUs;
    }
}

bool CarrierPresent() { return !M.CarrierDroppedBySend && M.NowUs < M.CarrierDropUs; }

bool Arrived(const std::deque<TimedByte>& q) { return !q.empty() && q.front().AtUs <= M.NowUs; }

// The next moment something changes for a door that waits: a byte arrives, a tick falls
// (only when a handler is there to see it), the carrier drops.
std::uint64_t NextEventUs() {
    std::uint64_t next = Never;
    auto consider = [&next](std::uint64_t at) {
        if (at > M.NowUs && at < next) {
            next = at;
        }
    };
    if (!M.LocalIn.empty()) {
        consider(M.LocalIn.front().AtUs);
    }
    if (!M.RemoteIn.empty()) {
        consider(M.RemoteIn.front().AtUs);
    }
    // As on the real layer, a tick wakes a waiting door only when the kit asked for it.
    if (M.TickVec != nullptr) {
        for (const std::uint64_t wake : M.WakeUs) {
            if (wake != 0) {
                consider(wake);
            }
        }
    }
    if (CarrierPresent()) {
        consider(M.CarrierDropUs);
    }
    return next;
}

// Called by a readiness probe that found nothing. From the fourth empty probe in a row on,
// each waits for the next event, as the real line blocks in poll().
void IdleProbe() {
    if (++M.IdleProbes < IdleProbesBeforeWait) {
        return;
    }
    const std::uint64_t next = NextEventUs();
    if (next == Never || next > ClockCapUs) {
        throw fake::Starved{};
    }
    AdvanceTo(next);
}

// Something other than an empty probe happened: the next probe answers at once.
void Busy() { M.IdleProbes = 0; }

// A hang-up shows as a byte waiting, as a modem's NO CARRIER result would.
bool RemoteWaiting() { return Arrived(M.RemoteIn) || !CarrierPresent(); }

void CheckPortOpen(const char* op, std::int16_t port) {
    if (M.OpenPort != port) {
        M.Log.push_back(std::string(op) + " " + std::to_string(port) + " on a closed port");
    }
}

// Takes the next byte of a queue, waiting (in virtual time) for it to arrive.
std::uint8_t TakeByte(std::deque<TimedByte>& q) {
    if (q.empty()) {
        throw fake::Starved{};
    }
    if (q.front().AtUs > ClockCapUs) {
        throw fake::Starved{};
    }
    AdvanceTo(q.front().AtUs);
    const std::uint8_t b = q.front().Byte;
    q.pop_front();
    return b;
}

void Queue(std::deque<TimedByte>& q, std::string_view bytes, std::uint32_t atMs) {
    std::uint64_t at = std::uint64_t{atMs} * 1000;
    if (!q.empty() && q.back().AtUs > at) {
        at = q.back().AtUs; // a byte never overtakes the one queued before it
    }
    for (const char c : bytes) {
        q.push_back({static_cast<std::uint8_t>(c), at});
    }
}

// Runs the chain of end handlers; each is taken off before it runs, so none runs twice,
// even when one of them ends the program again.
void RunEndChain() {
    while (EndHandler h = M.EndChain) {
        M.EndChain = nullptr;
        h();
    }
}

} // namespace

// ---- the fake's own interface ----

namespace fake {

void Reset() {
    M = Machine{};
    NoteOpenDescriptors();
}

std::uint64_t NowUs() { return M.NowUs; }

std::uint64_t WakeUs(std::uint8_t slot) {
    return slot >= 1 && slot <= WakeSlotCount ? M.WakeUs[slot] : 0;
}

void SetEnv(const std::string& name, const std::string& value) { M.Env[name] = value; }
void SetProgramPath(const std::string& path) { M.ProgramPath = path; }

void LocalKeys(std::string_view bytes, std::uint32_t atMs) { Queue(M.LocalIn, bytes, atMs); }
void RemoteBytes(std::string_view bytes, std::uint32_t atMs) { Queue(M.RemoteIn, bytes, atMs); }

void DropCarrierAtMs(std::uint32_t ms) { M.CarrierDropUs = std::uint64_t{ms} * 1000; }
void DropCarrierAfterSent(std::size_t n) {
    M.DropAfterSent = n;
    M.CarrierDroppedBySend = M.Remote.size() >= n;
}

void SetFossilInitAnswer(std::uint16_t answer) { M.InitAnswer = answer; }
void SendBusyFor(int n) { M.SendBusy = n; }

const std::string& Local() { return M.Local; }
const std::string& Remote() { return M.Remote; }
const std::vector<std::string>& Log() { return M.Log; }

int Run(void (*fn)()) {
    try {
        fn();
    } catch (const ProgramEnd& end) {
        return end.code;
    }
    return -1;
}

} // namespace fake

// ---- the FOSSIL driver ----

std::uint16_t FossilInit(std::int16_t port) {
    CountCall();
    Busy();
    M.Log.push_back("FossilInit " + std::to_string(port));
    if (M.InitAnswer == FossilReadyAnswer) {
        M.OpenPort = port;
    }
    return M.InitAnswer;
}

// The hand-over itself does nothing here; the log shows what the kit told the driver.
void FossilHandOver(std::int16_t port, std::int32_t handle, HandedLine kind) {
    M.Log.push_back("FossilHandOver " + std::to_string(port) + " " + std::to_string(handle) +
                    (kind == HandedLine::Telnet ? " telnet" : " plain"));
}

// What FOSSIL_COM<n> says in the scripted environment, else the default device.
const char* FossilLineValue(std::int16_t port) {
    static std::string value;
    const auto it = M.Env.find("FOSSIL_COM" + std::to_string(port + 1));
    value =
        it != M.Env.end() && !it->second.empty() ? it->second : "/dev/ttyS" + std::to_string(port);
    return value.c_str();
}

void FossilDeinit(std::int16_t port) {
    CountCall();
    Busy();
    M.Log.push_back("FossilDeinit " + std::to_string(port));
    if (M.OpenPort == port) {
        M.OpenPort = -1;
    }
}

std::uint16_t FossilSend(std::int16_t port, std::uint8_t b) {
    CountCall();
    Busy();
    CheckPortOpen("FossilSend", port);
    if (M.SendBusy > 0) {
        --M.SendBusy;
        return FossilSendAgain | IdleLineStatus;
    }
    M.Remote += static_cast<char>(b);
    if (M.Remote.size() >= M.DropAfterSent) {
        M.CarrierDroppedBySend = true;
    }
    return static_cast<std::uint16_t>(IdleLineStatus | (CarrierPresent() ? FossilCarrier : 0));
}

// The room stops where a scripted busy answer or a carrier that drops after so many bytes
// falls due, so that those bytes meet FossilSend one by one, as scripted.
std::uint16_t FossilTransmitFree(std::int16_t port) {
    CountCall();
    CheckPortOpen("FossilTransmitFree", port);
    if (M.SendBusy > 0) {
        return 0;
    }
    std::size_t free = std::numeric_limits<std::uint16_t>::max();
    if (M.DropAfterSent != SIZE_MAX) {
        const std::size_t left =
            M.DropAfterSent > M.Remote.size() ? M.DropAfterSent - M.Remote.size() : 0;
        free = left < free ? left : free;
    }
    return static_cast<std::uint16_t>(free);
}

std::uint16_t FossilWriteBlock(std::int16_t port, const std::uint8_t* bytes, std::uint16_t n) {
    const std::uint16_t free = FossilTransmitFree(port);
    Busy();
    const std::uint16_t take = n < free ? n : free;
    M.Remote.append(reinterpret_cast<const char*>(bytes), take);
    if (M.Remote.size() >= M.DropAfterSent) {
        M.CarrierDroppedBySend = true;
    }
    return take;
}

// The bytes stay as the door sent them; the log says the line was set to UTF-8.
void FossilSendUtf8(std::int16_t port, bool on) {
    CountCall();
    CheckPortOpen("FossilSendUtf8", port);
    M.Log.push_back("FossilSendUtf8 " + std::to_string(port) + (on ? " on" : " off"));
}

std::uint16_t FossilReceive(std::int16_t port) {
    CountCall();
    Busy();
    CheckPortOpen("FossilReceive", port);
    if (M.RemoteIn.empty() && !CarrierPresent()) {
        return 0; // the line is dead: nothing more will come
    }
    return TakeByte(M.RemoteIn);
}

std::uint16_t FossilPeek(std::int16_t port) {
    CountCall();
    CheckPortOpen("FossilPeek", port);
    if (!RemoteWaiting()) {
        IdleProbe();
    }
    if (!RemoteWaiting()) {
        return FossilNothingWaiting;
    }
    Busy();
    return Arrived(M.RemoteIn) ? M.RemoteIn.front().Byte : 0;
}

// Every byte sent is on the line at once here; the flush only shows in the log.
void FossilFlush(std::int16_t port) {
    CountCall();
    Busy();
    CheckPortOpen("FossilFlush", port);
    M.Log.push_back("FossilFlush " + std::to_string(port));
}

std::uint16_t FossilStatus(std::int16_t port) {
    CountCall();
    CheckPortOpen("FossilStatus", port);
    return static_cast<std::uint16_t>(IdleLineStatus | (CarrierPresent() ? FossilCarrier : 0));
}

// ---- the local console and the clock ----

void ConsoleWriteByte(std::uint8_t b) {
    CountCall();
    Busy();
    M.Local += static_cast<char>(b);
}

std::size_t ConsoleRoom() {
    CountCall();
    return SIZE_MAX;
}

void ConsoleWriteBlock(const std::uint8_t* bytes, std::size_t n) {
    CountCall();
    Busy();
    M.Local.append(reinterpret_cast<const char*>(bytes), n);
}

void ConsoleWriteText(TextView text) {
    CountCall();
    Busy();
    M.Local += text;
    M.Log.push_back("message " + fake::Escaped(text));
}

bool ConsoleKeyWaiting() {
    CountCall();
    if (!Arrived(M.LocalIn)) {
        IdleProbe();
    }
    if (!Arrived(M.LocalIn)) {
        return false;
    }
    Busy();
    return true;
}

// The scripted keyboard never ends.
bool ConsoleInputEnded() {
    CountCall();
    return false;
}

std::uint8_t ConsoleReadByte() {
    CountCall();
    Busy();
    return TakeByte(M.LocalIn);
}

void DelayMs(std::uint32_t ms) {
    CountCall();
    Busy();
    M.Log.push_back("delay " + std::to_string(ms));
    AdvanceTo(M.NowUs + std::uint64_t{ms} * 1000);
}

TickVector GetIntVector(std::uint8_t vector) {
    CountCall();
    if (vector != TimerTickVector) {
        return nullptr;
    }
    if (!M.VectorRead) {
        M.VectorRead = true;
        M.VectorFound = M.TickVec;
    }
    return M.TickVec;
}

// Putting back the vector that was first found (none on a fresh machine) is the restore;
// any other handler is a new one.
void SetIntVector(std::uint8_t vector, TickVector handler) {
    CountCall();
    if (vector != TimerTickVector) {
        M.Log.push_back("vector " + std::to_string(vector) + " set");
        return;
    }
    M.TickVec = handler;
    if (handler == nullptr) {
        for (std::uint64_t& wake : M.WakeUs) {
            wake = 0;
        }
    }
    const TickVector original = M.VectorRead ? M.VectorFound : nullptr;
    M.Log.push_back(handler == original ? "vector restored" : "vector set");
}

void SendEndOfInterrupt() {}

void WakeAfterTicks(std::uint8_t slot, std::uint32_t ticks) {
    CountCall();
    if (slot < 1 || slot > WakeSlotCount) {
        return;
    }
    // The tick `ticks` boundaries on from the last one the handler has seen.
    M.WakeUs[slot] = ticks == 0 ? 0 : M.NextTickUs + std::uint64_t{ticks - 1} * TickUs;
}

String255 LookupEnvVar(TextView name) {
    CountCall();
    std::string key(name);
    for (char& c : key) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    String255 value{};
    const auto it = M.Env.find(key);
    if (it != M.Env.end()) {
        StrStore(value, it->second);
    }
    return value;
}

String255 ProgramPath() {
    CountCall();
    String255 path{};
    StrStore(path, M.ProgramPath);
    return path;
}

// ---- the end handling ----

// The first ending's code and place, as the real layer keeps them while its handlers run.
static void BeginEnding(std::uint8_t code, const std::string& place, bool report) {
    if (!M.EndingBegun) {
        M.EndingBegun = true;
        M.EndingCode = code;
        M.EndingPlace = place;
        M.ReportPending = report;
    }
}

std::uint8_t EndingExitCode() { return M.EndingCode; }
const char* EndingErrorPlace() { return M.EndingPlace.c_str(); }

EndHandler GetEndHandler() { return M.EndChain; }
void SetEndHandler(EndHandler handler) { M.EndChain = handler; }
void EndIfAsked() {} // no signals on the stand-in

// What is left of the ending, whichever call got here: a Halt or RunError from inside a
// handler carries on with the chain and ends with the code and the one report that the
// ending began with, as the real layer does.
[[noreturn]] static void FinishEnding() {
    RunEndChain();
    const std::uint8_t code = M.EndingCode;
    if (M.ReportPending) {
        M.ReportPending = false;
        M.Local += "Runtime error " + std::to_string(code) + " at " + M.EndingPlace + ".\r\n";
    }
    M.EndingBegun = false; // the next run starts a fresh program
    CloseProgramFiles();
    M.Log.push_back("end " + std::to_string(code));
    throw fake::ProgramEnd{code};
}

void Halt(std::uint8_t code) {
    BeginEnding(code, "", false);
    FinishEnding();
}

void RunError(std::uint8_t code, const char* place) {
    if (!M.EndingBegun) {
        const std::string where(place); // the place may live in a buffer the handlers reuse
        M.Log.push_back("runtime error " + std::to_string(code) + " at " + where);
        BeginEnding(code, where, true);
    }
    FinishEnding();
}
