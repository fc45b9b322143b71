// Fuzzes GetKey's decoder. The input is split into local keys and caller bytes with their
// arrival times, and GetKey is called until the input runs out (the stand-in reports that
// the door waits for nothing more) or the carrier drops. Bytes that all wait from the start
// are decoded by a plain model as well, which the door must match key for key; timed
// bytes must decode without a hang, a stray ending, or a key made from nothing.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "door/door_state.h"
#include "door/keys.h"
#include "tests/fake/fake_platform.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

struct Model {
    std::vector<std::uint8_t> Keys;
    int Delays = 0;
};

std::uint8_t Take(std::deque<std::uint8_t>& q) {
    const std::uint8_t b = q.front();
    q.pop_front();
    return b;
}

std::uint8_t CursorKey(std::uint8_t final) {
    switch (final) {
    case 'A': return 1;
    case 'B': return 2;
    case 'C': return 3;
    case 'D': return 4;
    default: return 255;
    }
}

std::uint8_t ScanKey(std::uint8_t scan) {
    switch (scan) {
    case 0x48: return 1;
    case 0x50: return 2;
    case 0x4D: return 3;
    case 0x4B: return 4;
    case 0x49: return 5;
    case 0x51: return 6;
    default: return 255;
    }
}

// Every byte has arrived before the first key is asked for, so no wait changes anything:
// the local side goes first, an ESC looks at the caller's side only, a 0 at both.
Model Decode(std::deque<std::uint8_t> local, std::deque<std::uint8_t> remote, bool localMode) {
    Model m;
    if (localMode) {
        remote.clear(); // never looked at
    }
    while (!local.empty() || !remote.empty()) {
        std::uint8_t c = !local.empty() ? Take(local) : Take(remote);
        if (c == 27) {
            if (remote.empty()) {
                ++m.Delays;
            } else {
                c = Take(remote);
                if (remote.empty()) {
                    ++m.Delays;
                } else if (c == '[') {
                    c = CursorKey(Take(remote));
                }
            }
        }
        if (c == 0) {
            if (!local.empty()) {
                c = ScanKey(Take(local));
            } else if (!remote.empty()) {
                c = ScanKey(Take(remote));
            }
        }
        m.Keys.push_back(c);
    }
    return m;
}

} // namespace

// Byte 0: bit 0 local mode, bit 1 timed arrivals, bit 2 the carrier drops at byte 1 x 4 ms.
// Then pairs: a control byte (bit 0: from the caller; bits 1-7: ms after the previous byte,
// when timed) and the byte itself.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const bool localMode = (data[0] & 1) != 0;
    const bool timed = (data[0] & 2) != 0;
    const bool dropCarrier = (data[0] & 4) != 0;
    const std::uint32_t dropMs = std::uint32_t{data[1]} * 4;

    fake::Reset();
    std::memset(static_cast<void*>(&DoorState), 0, sizeof DoorState);
    DoorInit();
    std::deque<std::uint8_t> local;
    std::deque<std::uint8_t> remote;
    std::uint32_t atMs = 0;
    for (std::size_t i = 2; i + 1 < size; i += 2) {
        const bool fromCaller = (data[i] & 1) != 0;
        if (timed) {
            atMs += data[i] >> 1;
        }
        const std::string byte(1, static_cast<char>(data[i + 1]));
        if (fromCaller) {
            fake::RemoteBytes(byte, atMs);
            remote.push_back(data[i + 1]);
        } else {
            fake::LocalKeys(byte, atMs);
            local.push_back(data[i + 1]);
        }
    }
    if (dropCarrier) {
        fake::DropCarrierAtMs(dropMs);
    }
    const std::size_t total = local.size() + remote.size();

    std::vector<std::uint8_t> keys;
    int code = -1;
    bool starved = false;
    try {
        OpenPort(localMode ? 0 : 1);
        for (;;) {
            keys.push_back(KeyByte(GetKey()));
            FUZZ_CHECK(keys.size() <= total); // every key takes at least one byte
        }
    } catch (const fake::Starved&) {
        starved = true;
    } catch (const fake::ProgramEnd& end) {
        code = end.code;
    }

    int delays = 0;
    bool carrierLost = false;
    for (const std::string& entry : fake::Log()) {
        FUZZ_CHECK(entry.find("closed port") == std::string::npos);
        if (entry.rfind("delay ", 0) == 0) {
            FUZZ_CHECK(entry == "delay 25" || entry == "delay 1000"); // decoder, carrier lost
            delays += entry == "delay 25";
        }
        carrierLost = carrierLost || entry.find("CARRIER LOST") != std::string::npos;
    }
    FUZZ_CHECK(delays <= 2 * static_cast<int>(keys.size() + 1));
    if (!starved) {
        // Only a lost carrier ends the program here, and only on a line.
        FUZZ_CHECK(dropCarrier && !localMode);
        FUZZ_CHECK(code == 0);
        FUZZ_CHECK(carrierLost);
    }
    if (!timed && !(dropCarrier && !localMode)) {
        const Model m = Decode(local, remote, localMode);
        FUZZ_CHECK(starved);
        FUZZ_CHECK(keys == m.Keys);
        FUZZ_CHECK(delays == m.Delays);
    }
    return 0;
}
