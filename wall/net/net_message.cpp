// The stored message of one liner. The body holds the kludges first (MSGID, the liner
// kludge with its format version, then the liner's fields in hexadecimal, which no FTN
// transport or character-set conversion can change), then the liner as plain text for
// people reading the echo, then the tear line and the origin line.
// Reading treats every byte as hostile: fixed buffers, every field bounded and checked.
#include "wall/net/net_message.h"

#include <string.h>

#include "door/base/text_rules.h"
#include "wall/store/version.h"

namespace {

// A text builder over the caller's buffer; what does not fit is dropped and remembered.
struct Out {
    uint8_t* Buf;
    size_t Cap;
    size_t Len;
    bool Full;
};

void Put(Out& o, uint8_t b) {
    if (o.Len < o.Cap) {
        o.Buf[o.Len++] = b;
    } else {
        o.Full = true;
    }
}

void Put(Out& o, TextView s) {
    for (const char c : s) {
        Put(o, static_cast<uint8_t>(c));
    }
}

void PutHex(Out& o, const uint8_t* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        Put(o, static_cast<uint8_t>(HexDigit(bytes[i] / 16u)));
        Put(o, static_cast<uint8_t>(HexDigit(bytes[i])));
    }
}

void PutKludge(Out& o, TextView name) {
    Put(o, 1);
    Put(o, name);
    Put(o, ": ");
}

void PutNumber(Out& o, uint32_t v) {
    uint8_t digits[DecimalMax];
    const size_t n = PutDecimal(digits, v);
    for (size_t i = 0; i < n; ++i) {
        Put(o, digits[i]);
    }
}

// A byte a reader's screen can show: control bytes become spaces, and so does the "·" of a
// cell that holds no typed character.
uint8_t PlainChar(const LinerCell& cell) {
    if (cell.Ch == BlankCell.Ch && cell.Color == BlankCell.Color) {
        return ' ';
    }
    return DrawnByte(cell.Ch);
}

// A header field for readers and tossers, which show and compare it as text: a control
// byte (a caller's name may hold any) goes in as a space, as in the plain text below; the
// kludges carry the name as it is.
void CopyField(char* field, size_t size, TextView text) {
    memset(field, 0, size);
    const size_t n = text.size() < size - 1 ? text.size() : size - 1;
    for (size_t i = 0; i < n; ++i) {
        const auto b = static_cast<uint8_t>(text[i]);
        field[i] = static_cast<char>(DrawnByte(b));
    }
}

void PutLe16(uint8_t (&field)[2], uint16_t v) { LeStore(field, v); }

constexpr const char* MonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

void TwoDigits(char* at, unsigned v) { PutDigits(at, v, 2); }

// "22 Dec 26  07:04:21", the stored message's own date field.
void FormatMsgDate(const UtcTime& t, char (&field)[20]) {
    memset(field, 0, sizeof field);
    TwoDigits(field, t.Day);
    field[2] = ' ';
    const int m = t.Month >= 1 && t.Month <= 12 ? t.Month - 1 : 0;
    memcpy(field + 3, MonthNames[m], 3);
    field[6] = ' ';
    TwoDigits(field + 7, t.Year % 100u);
    field[9] = ' ';
    field[10] = ' ';
    TwoDigits(field + 11, t.Hour);
    field[13] = ':';
    TwoDigits(field + 14, t.Minute);
    field[16] = ':';
    TwoDigits(field + 17, t.Second);
}

// ---- reading ----

// Hex pairs into bytes; false unless the text is exactly pairs and fits `cap`.
bool DecodeHex(TextView text, uint8_t* out, size_t cap, size_t& n) {
    if (text.size() % 2 != 0 || text.size() / 2 > cap) {
        return false;
    }
    n = text.size() / 2;
    for (size_t i = 0; i < n; ++i) {
        const int hi = HexDigitValue(static_cast<uint8_t>(text[2 * i]));
        const int lo = HexDigitValue(static_cast<uint8_t>(text[2 * i + 1]));
        if (hi < 0 || lo < 0) {
            return false;
        }
        out[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return true;
}

// At most five digits: an FTN address's part or a format's number.
bool ParseUnsigned(TextView text, uint32_t max, uint32_t& out) {
    return text.size() <= 5 && ParseDecimal(text.data(), text.size(), max, out);
}

// The fields a liner message must carry, each exactly once.
enum Field : unsigned {
    FieldMsgId = 1u << 0,
    FieldLiner = 1u << 1,
    FieldWhen = 1u << 2,
    FieldAuthor = 1u << 3,
    FieldBoard = 1u << 4,
    FieldChars = 1u << 5,
    FieldColors = 1u << 6,
};
constexpr unsigned AllFields = (1u << 7) - 1;

struct Kludge {
    TextView Name;
    Field Bit;
};
constexpr Kludge Kludges[] = {
    {"MSGID",           FieldMsgId },
    {"PLINTHAR",        FieldLiner },
    {"PLINTHAR-WHEN",   FieldWhen  },
    {"PLINTHAR-AUTHOR", FieldAuthor},
    {"PLINTHAR-BOARD",  FieldBoard },
    {"PLINTHAR-CHARS",  FieldChars },
    {"PLINTHAR-COLORS", FieldColors},
};

struct ReadState {
    unsigned Seen;
    bool Bad;
    bool Future;
    NetLiner* Liner;
};

// "LINER 1.0": the message kind and its format version.
void TakeLinerKind(ReadState& st, TextView v) {
    constexpr TextView Kind = "LINER ";
    if (SubView(v, 0, Kind.size()) != Kind) {
        st.Bad = true;
        return;
    }
    v.remove_prefix(Kind.size());
    const size_t dot = v.find('.');
    uint32_t major = 0;
    uint32_t minor = 0;
    if (dot == TextView::npos || !ParseUnsigned(SubView(v, 0, dot), 65535, major) ||
        !ParseUnsigned(SubView(v, dot + 1), 65535, minor) || major == 0) {
        st.Bad = true;
        return;
    }
    if (major > LinerFormatMajor) {
        st.Future = true;
    }
}

void TakeMsgId(ReadState& st, TextView v) {
    const size_t space = v.find(' ');
    if (space == TextView::npos || v.size() > 47) {
        st.Bad = true;
        return;
    }
    const TextView serial = SubView(v, space + 1);
    bool hex = serial.size() == 8;
    for (const char c : serial) {
        hex = hex && HexDigitValue(static_cast<uint8_t>(c)) >= 0;
    }
    if (!hex || !ParseFtnAddress(SubView(v, 0, space), st.Liner->From)) {
        st.Bad = true;
        return;
    }
    StrStore(st.Liner->MsgId, v);
}

void TakeField(ReadState& st, Field field, TextView v) {
    NetLiner& l = *st.Liner;
    uint8_t bytes[2 * CellsPerLiner];
    size_t n = 0;
    switch (field) {
    case FieldMsgId: TakeMsgId(st, v); return;
    case FieldLiner: TakeLinerKind(st, v); return;
    case FieldWhen:
        if (!ValidWhen(v)) {
            st.Bad = true;
            return;
        }
        memcpy(l.When, v.data(), sizeof l.When);
        return;
    case FieldAuthor:
        if (!DecodeHex(v, bytes, sizeof l.Liner.Author.Text, n)) {
            st.Bad = true;
            return;
        }
        StrStore(l.Liner.Author, {reinterpret_cast<const char*>(bytes), n});
        return;
    case FieldBoard:
        if (!DecodeHex(v, bytes, sizeof l.Board.Text, n)) {
            st.Bad = true;
            return;
        }
        StrStore(l.Board, {reinterpret_cast<const char*>(bytes), n});
        return;
    case FieldChars:
        if (!DecodeHex(v, bytes, CellsPerLiner, n) || n != CellsPerLiner) {
            st.Bad = true;
            return;
        }
        for (int j = 1; j <= CellsPerLiner; ++j) {
            Cell(l.Liner, j).Ch = bytes[j - 1];
        }
        return;
    case FieldColors:
        if (v.size() != CellsPerLiner) {
            st.Bad = true;
            return;
        }
        for (int j = 1; j <= CellsPerLiner; ++j) {
            const int c = HexDigitValue(static_cast<uint8_t>(v[static_cast<size_t>(j - 1)]));
            if (c < 0) {
                st.Bad = true;
                return;
            }
            Cell(l.Liner, j).Color = static_cast<uint8_t>(c);
        }
        return;
    }
}

// One line of the body. Only kludge lines (a leading 01h) say anything to the reader.
void TakeLine(ReadState& st, TextView line) {
    if (line.empty() || line[0] != 1) {
        return;
    }
    line.remove_prefix(1);
    const size_t colon = line.find(": ");
    if (colon == TextView::npos) {
        return;
    }
    const TextView name = SubView(line, 0, colon);
    const TextView value = SubView(line, colon + 2);
    for (const Kludge& k : Kludges) {
        if (k.Name != name) {
            continue;
        }
        if ((st.Seen & k.Bit) != 0) {
            st.Bad = true; // a field given twice is not trusted either time
            return;
        }
        st.Seen |= k.Bit;
        TakeField(st, k.Bit, value);
        return;
    }
}

} // namespace

bool ValidWhen(TextView text) {
    if (text.size() != 14 || !AllDecimalDigits(text.data(), text.size())) {
        return false;
    }
    const char* p = text.data();
    const uint32_t year = DecimalValue(p, 4);
    const uint32_t month = DecimalValue(p + 4, 2);
    const uint32_t day = DecimalValue(p + 6, 2);
    return year >= 1980 && month >= 1 && month <= 12 && day >= 1 && day <= 31 &&
           DecimalValue(p + 8, 2) < 24 && DecimalValue(p + 10, 2) < 60 &&
           DecimalValue(p + 12, 2) < 61;
}

const char* MsgVerdictName(MsgVerdict v) {
    switch (v) {
    case MsgVerdict::Liner: return "liner";
    case MsgVerdict::NotLiner: return "not a liner";
    case MsgVerdict::Malformed: return "malformed";
    case MsgVerdict::FutureVersion: return "later format";
    case MsgVerdict::TooLarge: return "too large";
    }
    return "?";
}

bool ParseFtnAddress(TextView text, FtnAddress& out) {
    const size_t at = text.find('@');
    if (at != TextView::npos) {
        text = SubView(text, 0, at); // the domain names the network, not the board
    }
    const size_t colon = text.find(':');
    const size_t slash = text.find('/');
    if (colon == TextView::npos || slash == TextView::npos || slash < colon) {
        return false;
    }
    size_t dot = text.find('.', slash);
    uint32_t zone = 0;
    uint32_t net = 0;
    uint32_t node = 0;
    uint32_t point = 0;
    const TextView nodeText = dot == TextView::npos ? SubView(text, slash + 1)
                                                    : SubView(text, slash + 1, dot - slash - 1);
    if (!ParseUnsigned(SubView(text, 0, colon), 65535, zone) ||
        !ParseUnsigned(SubView(text, colon + 1, slash - colon - 1), 65535, net) ||
        !ParseUnsigned(nodeText, 65535, node) || zone == 0) {
        return false;
    }
    if (dot != TextView::npos && !ParseUnsigned(SubView(text, dot + 1), 65535, point)) {
        return false;
    }
    out = {static_cast<uint16_t>(zone), static_cast<uint16_t>(net), static_cast<uint16_t>(node),
           static_cast<uint16_t>(point)};
    return true;
}

bool SameAddress(const FtnAddress& a, const FtnAddress& b) {
    return a.Zone == b.Zone && a.Net == b.Net && a.Node == b.Node && a.Point == b.Point;
}

size_t FormatFtnAddress(const FtnAddress& a, char* out, size_t cap) {
    Out o{reinterpret_cast<uint8_t*>(out), cap, 0, false};
    PutNumber(o, a.Zone);
    Put(o, ':');
    PutNumber(o, a.Net);
    Put(o, '/');
    PutNumber(o, a.Node);
    if (a.Point != 0) {
        Put(o, '.');
        PutNumber(o, a.Point);
    }
    return o.Len;
}

void FormatWhen(const UtcTime& t, char (&when)[14]) {
    const unsigned year = t.Year;
    TwoDigits(when, year / 100);
    TwoDigits(when + 2, year % 100);
    TwoDigits(when + 4, t.Month);
    TwoDigits(when + 6, t.Day);
    TwoDigits(when + 8, t.Hour);
    TwoDigits(when + 10, t.Minute);
    TwoDigits(when + 12, t.Second);
}

size_t WriteLinerMessage(const MsgWriteInput& in, uint8_t* out, size_t cap) {
    const NetLiner& l = *in.Liner;
    const LinerRecord& liner = l.Liner;
    if (cap < sizeof(MsgHeader)) {
        return 0;
    }
    MsgHeader h{};
    CopyField(h.FromUserName, sizeof h.FromUserName, StrView(liner.Author));
    CopyField(h.ToUserName, sizeof h.ToUserName, "All");
    CopyField(h.Subject, sizeof h.Subject, "One-liner");
    FormatMsgDate(*in.Now, h.DateTime);
    PutLe16(h.OrigNode, l.From.Node);
    PutLe16(h.OrigNet, l.From.Net);
    PutLe16(h.OrigZone, l.From.Zone);
    PutLe16(h.OrigPoint, l.From.Point);
    PutLe16(h.Attribute, MsgAttrLocal);
    memcpy(out, &h, sizeof h);

    Out o{out, cap, sizeof h, false};
    PutKludge(o, "MSGID");
    Put(o, StrView(l.MsgId));
    Put(o, '\r');
    // The header's date is UTC: a reader that shows it in local time needs to be told.
    PutKludge(o, "TZUTC");
    Put(o, "0000\r");
    PutKludge(o, "PLINTHAR");
    Put(o, "LINER ");
    PutNumber(o, LinerFormatMajor);
    Put(o, '.');
    PutNumber(o, LinerFormatMinor);
    Put(o, '\r');
    PutKludge(o, "PLINTHAR-WHEN");
    Put(o, TextView(l.When, sizeof l.When));
    Put(o, '\r');
    PutKludge(o, "PLINTHAR-AUTHOR");
    PutHex(o, liner.Author.Text, StrLength(liner.Author));
    Put(o, '\r');
    PutKludge(o, "PLINTHAR-BOARD");
    PutHex(o, l.Board.Text, StrLength(l.Board));
    Put(o, '\r');
    PutKludge(o, "PLINTHAR-CHARS");
    for (const LinerCell& cell : liner.Cells) {
        PutHex(o, &cell.Ch, 1);
    }
    Put(o, '\r');
    PutKludge(o, "PLINTHAR-COLORS");
    for (const LinerCell& cell : liner.Cells) {
        Put(o, static_cast<uint8_t>(HexDigit(cell.Color)));
    }
    Put(o, '\r');
    PutKludge(o, "CHRS");
    Put(o, "CP437 2\r");

    // The liner as a person sees it, trailing empty cells left out.
    int last = CellsPerLiner;
    while (last > 0 && PlainChar(liner.Cells[last - 1]) == ' ') {
        --last;
    }
    for (int j = 1; j <= last; ++j) {
        Put(o, PlainChar(liner.Cells[j - 1]));
    }
    Put(o, "\r\r");
    for (const char c : StrView(liner.Author)) {
        const auto b = static_cast<uint8_t>(c);
        Put(o, DrawnByte(b));
    }
    Put(o, " on ");
    for (const char c : StrView(l.Board)) {
        const auto b = static_cast<uint8_t>(c);
        Put(o, DrawnByte(b));
    }
    // The origin line, cut so that it fits the 79 columns a line of echomail may take.
    constexpr TextView OriginStart = " * Origin: ";
    constexpr size_t LineLimit = 79;
    char addr[32];
    const size_t addrLen = FormatFtnAddress(l.From, addr, sizeof addr);
    const size_t room = LineLimit - OriginStart.size() - addrLen - 3; // " (" and ")"
    static constexpr auto TearLine = WithVersion("\r\r--- Plinthar ", "\r");
    Put(o, TextView(TearLine.Text, sizeof TearLine.Text - 1));
    Put(o, OriginStart);
    Put(o, SubView(in.Origin, 0, room));
    Put(o, " (");
    Put(o, TextView(addr, addrLen));
    Put(o, ")\r");
    Put(o, 0);
    return o.Full ? 0 : o.Len;
}

MsgVerdict ReadLinerMessage(const uint8_t* bytes, size_t size, NetLiner& out) {
    if (size > MaxMsgBytes) {
        return MsgVerdict::TooLarge;
    }
    if (size < sizeof(MsgHeader)) {
        return MsgVerdict::Malformed;
    }
    out = NetLiner{};
    ReadState st{0, false, false, &out};
    size_t start = sizeof(MsgHeader);
    size_t i = start;
    // Lines end at CR, LF or CR LF; the text ends at its NUL or at the end of the file.
    for (; i <= size; ++i) {
        const bool end = i == size || bytes[i] == 0;
        if (end || bytes[i] == '\r' || bytes[i] == '\n') {
            TakeLine(st, {reinterpret_cast<const char*>(bytes + start), i - start});
            if (end) {
                break;
            }
            start = i + 1;
        }
    }
    if ((st.Seen & FieldLiner) == 0) {
        return MsgVerdict::NotLiner;
    }
    if (st.Future) {
        return MsgVerdict::FutureVersion;
    }
    if (st.Bad || st.Seen != AllFields) {
        return MsgVerdict::Malformed;
    }
    return MsgVerdict::Liner;
}
