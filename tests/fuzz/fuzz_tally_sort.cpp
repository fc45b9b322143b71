// SortTopTable against the exchange sort with every pass (fuzz::ModelSortTopTable): the
// table must end byte for byte the same, bytes behind short names and stray length bytes
// included. The input is the table itself, repeated to fill 14500 bytes, with its counts
// then drawn from a few values (ties, free entries, the 32-bit extremes) as its first byte
// asks, so that the passes that can and cannot exchange both come up often.
#include <climits>
#include <cstring>

#include "tests/fuzz/fuzz_support.h"
#include "wall/store/records.h"
#include "wall/tally.h"

namespace {

// Byte 0: bits 0-1 how counts are drawn, bit 2 some names emptied (free entries), bit 3 the
// table sorted once before (as a loaded tally that a credit moved one author in).
constexpr std::int32_t Extremes[] = {INT32_MIN, INT32_MIN + 1, -1, 0, 1, INT32_MAX - 1, INT32_MAX};

std::int32_t DrawnCount(std::uint8_t mode, std::int32_t raw) {
    const auto u = static_cast<std::uint32_t>(raw);
    switch (mode & 3) {
    case 0: return raw;                                  // as the bytes give it
    case 1: return static_cast<std::int32_t>(u % 5) - 2; // few values: many ties
    case 2: return Extremes[u % (sizeof Extremes / sizeof Extremes[0])];
    default: return static_cast<std::int32_t>(u % 1000); // a board's plausible counts
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const std::uint8_t mode = data[0];
    auto* bytes = reinterpret_cast<std::uint8_t*>(&TopTable);
    for (std::size_t k = 0; k < sizeof TopTable; ++k) {
        bytes[k] = data[1 + k % (size - 1)];
    }
    for (int i = 1; i <= TopEntries; ++i) {
        TopEntry& e = Entry(i);
        SetCount(e, DrawnCount(mode, CountOf(e)));
        if ((mode & 4) != 0 && (e.Name.Text[0] & 3) == 0) {
            e.Name.Len = 0;
        }
    }
    if ((mode & 8) != 0) {
        fuzz::ModelSortTopTable(TopTable);
        // One author goes up past the top count (wrapping at the 32-bit end, as bytes do).
        const auto above =
            static_cast<std::int32_t>(static_cast<std::uint32_t>(CountOf(Entry(1))) + 1u);
        SetCount(Entry(1 + data[1] % TopEntries), above);
    }
    TopTableRecord expected;
    std::memcpy(&expected, &TopTable, sizeof expected);
    fuzz::ModelSortTopTable(expected);
    SortTopTable();
    FUZZ_CHECK(std::memcmp(&expected, &TopTable, sizeof expected) == 0);
    return 0;
}
