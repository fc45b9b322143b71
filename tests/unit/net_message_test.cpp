// The stored message of a liner: the bytes the writer makes, a message that went through
// crashmail's export and toss and came back readable cell for cell, an ordinary echomail
// that is no liner, and a table of damaged and hostile messages.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "wall/net/net_message.h"

namespace {

// Starts from one fixed liner: SampleLiner builds it, Write turns it into message bytes through
// WriteLinerMessage, and Read hands bytes back to ReadLinerMessage for a verdict and a liner. The
// first tests pin the written bytes and the origin line's width, the next ones check that a liner
// read back equals the one written, and the later ones alter or cut the good message and check the
// verdict. Messages travel between the helpers as std::string with an explicit length, since they
// hold NUL bytes. The address test stands apart and uses only the parser and the printer.
std::string ReadFixture(const std::string& name) {
    std::ifstream in(std::string(PLINTHAR_SOURCE_DIR) + "/tests/unit/fixtures/net/" + name,
                     std::ios::binary);
    EXPECT_TRUE(in.good()) << "missing fixture " << name;
    // The stream-buffer iterator takes the bytes raw, white space included. A file that did not
    // open gives an empty string, so the caller's own check fails after the message above.
    return {std::istreambuf_iterator<char>(in), {}};
}

// Spells out long runs of a repeated group in the expectations: Times("fa", 49) is 98 hex digits.
// An n of 0 or less gives an empty string.
std::string Times(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        out += s;
    }
    return out;
}

// The liner of the fixtures: "Hello " 82h " from board A!" in colours 1-15 running round,
// then blank cells.
NetLiner SampleLiner() {
    // The expectations below are worked out from these values by hand, so a change to a field here
    // has to be carried into the expected body, the Swap texts and the fixture that the toss test
    // compares with.
    NetLiner l{};
    StrStore(l.Liner.Author, "Al Cat");
    // 21 characters, so 49 of the 70 cells stay blank. The blank after \x82 also ends the hex
    // escape; a letter from a to f there would be drawn into it.
    const std::string text = "Hello \x82 from board A!";
    // Cell counts from 1, while the Cells array used in the next loop counts from 0. Blanking the
    // whole row first leaves cells 22 to 70 as BlankCell once the text is in.
    for (int j = 1; j <= CellsPerLiner; ++j) {
        Cell(l.Liner, j) = BlankCell;
    }
    for (std::size_t j = 0; j < text.size(); ++j) {
        // Colour 0 is left out: j = 0 gives 1, j = 14 gives 15, j = 15 starts again at 1 and the
        // last, j = 20, gives 6. Hence the digits 123456789abcdef123456 in the expected colour
        // line.
        l.Liner.Cells[j] = {static_cast<std::uint8_t>(text[j]),
                            static_cast<std::uint8_t>(1 + j % 15)};
    }
    StrStore(l.Board, "Board A");
    // An EXPECT and not an ASSERT, because an ASSERT returns without a value and cannot stand in a
    // function that returns one.
    EXPECT_TRUE(ParseFtnAddress("21:1/101", l.From));
    StrStore(l.MsgId, "21:1/101 6767e0a5");
    // Exactly 14 digits, year to second, with no terminator copied; whoever reads When has to give
    // the length.
    std::memcpy(l.When, "20261222070421", 14);
    return l;
}

// The time is fixed, so the bytes come out the same on each run. It is the same moment as
// SampleLiner's When, which is why the header's date and the WHEN line agree in the first test.
std::string Write(const NetLiner& l, std::string_view origin = "Board A, somewhere") {
    const UtcTime t{2026, 12, 22, 7, 4, 21};
    std::uint8_t buf[MaxMsgBytes];
    const std::size_t n = WriteLinerMessage({&l, &t, origin}, buf, sizeof buf);
    // Built from the returned count and not as a C string, which would end at the first NUL,
    // inside the header.
    return {reinterpret_cast<const char*>(buf), n};
}

// Passes the string's own size, so a message cut short or lengthened by a test reaches the reader
// with just that many bytes.
MsgVerdict Read(const std::string& bytes, NetLiner& out) {
    return ReadLinerMessage(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), out);
}

// Strings are compared by their used part through StrView, the cells as raw memory and When as
// exactly 14 bytes. The checks are EXPECTs, so one call reports each field that differs.
void ExpectSameLiner(const NetLiner& a, const NetLiner& b) {
    EXPECT_EQ(StrView(a.Liner.Author), StrView(b.Liner.Author));
    EXPECT_EQ(0, std::memcmp(a.Liner.Cells, b.Liner.Cells, sizeof a.Liner.Cells));
    EXPECT_EQ(StrView(a.Board), StrView(b.Board));
    EXPECT_EQ(StrView(a.MsgId), StrView(b.MsgId));
    EXPECT_EQ(std::string(a.When, 14), std::string(b.When, 14));
    EXPECT_TRUE(SameAddress(a.From, b.From));
}

TEST(NetMessage, WriterMakesTheHeaderAndBodyOfAKnownMessage) {
    const std::string msg = Write(SampleLiner());
    // Fatal, because the copy below reads a whole MsgHeader from the start of the message.
    ASSERT_GT(msg.size(), sizeof(MsgHeader));
    MsgHeader h{};
    std::memcpy(&h, msg.data(), sizeof h);
    EXPECT_STREQ(h.FromUserName, "Al Cat");
    EXPECT_STREQ(h.ToUserName, "All");
    EXPECT_STREQ(h.Subject, "One-liner");
    // The text is 19 characters, with two blanks between date and time, and the 20th byte compared
    // is the NUL that ends the field. The explicit length keeps that NUL in the expectation.
    EXPECT_EQ(std::string(h.DateTime, 20), std::string("22 Dec 26  07:04:21\0", 20));
    // The header's numbers are stored low byte first, so they are put together by hand and the
    // test does not depend on the machine's byte order. Node 101 is the bytes 101, 0.
    EXPECT_EQ(h.Attribute[0] | h.Attribute[1] << 8, MsgAttrLocal);
    EXPECT_EQ(h.OrigNode[0] | h.OrigNode[1] << 8, 101);
    EXPECT_EQ(h.OrigNet[0] | h.OrigNet[1] << 8, 1);
    const std::string body = msg.substr(sizeof h);
    // Cells are two hex digits each, 21 + 49 = 70 pairs, and colours one digit each, blank cells
    // being fa in colour 8. The readable text line leaves the trailing blank cells out. CHRS
    // starts a literal of its own because its C would be read as part of \x01. The closing NUL is
    // added as a one-character string, since a C string would lose it.
    const std::string expected = std::string("\x01MSGID: 21:1/101 6767e0a5\r"
                                             "\x01TZUTC: 0000\r"
                                             "\x01PLINTHAR: LINER 1.0\r"
                                             "\x01PLINTHAR-WHEN: 20261222070421\r"
                                             "\x01PLINTHAR-AUTHOR: 416c20436174\r"
                                             "\x01PLINTHAR-BOARD: 426f6172642041\r"
                                             "\x01PLINTHAR-CHARS: "
                                             "48656c6c6f2082206672" // Hello 82h fr
                                             "6f6d20626f6172642041" // om board A
                                             "21") +                // !
                                 Times("fa", 49) +                  // blank cells
                                 "\r\x01PLINTHAR-COLORS: 123456789abcdef123456" +
                                 std::string(49, '8') +
                                 "\r\x01"
                                 "CHRS: CP437 2\r"
                                 "Hello \x82 from board A!\r\r"
                                 "Al Cat on Board A\r\r"
                                 "--- Plinthar 2.00\r"
                                 " * Origin: Board A, somewhere (21:1/101)\r" +
                                 std::string(1, '\0');
    EXPECT_EQ(body, expected);
}

TEST(NetMessage, TheOriginLineFitsSeventyNineColumnsWhateverTheOrigin) {
    NetLiner l = SampleLiner();
    const UtcTime t{2026, 12, 22, 7, 4, 21};
    // A short address and the longest one, five digits in each of four parts. The prefix takes 11
    // columns, and the address in parentheses with its blank takes 11 or 26, which leaves 57 or 42
    // of the 60 letters; uncut, the lines would be 82 and 97 wide.
    for (const FtnAddress from : {
             FtnAddress{21,    1,     101,   0    },
             FtnAddress{65535, 65535, 65535, 65535}
    }) {
        // Only From changes; MsgId keeps its old address. The line's address therefore has to come
        // from From.
        l.From = from;
        const std::string origin(60, 'o');
        std::uint8_t buf[MaxMsgBytes];
        const std::size_t n = WriteLinerMessage({&l, &t, origin}, buf, sizeof buf);
        const std::string msg(reinterpret_cast<const char*>(buf), n);
        const std::size_t at = msg.find(" * Origin: ");
        // Fatal, since substr throws when it is given npos as a start.
        ASSERT_NE(at, std::string::npos);
        // From the line's first blank up to, not including, its carriage return, so the size is
        // the number of columns shown.
        const std::string line = msg.substr(at, msg.find('\r', at) - at);
        EXPECT_EQ(line.size(), 79u) << line;
        char addr[32];
        // FormatFtnAddress fills addr and answers the length, and the string takes just that many
        // characters. The arguments are evaluated before the constructor reads addr, so the buffer
        // is filled by then.
        const std::string tail =
            "(" + std::string(addr, FormatFtnAddress(from, addr, sizeof addr)) + ")";
        // The cut has to fall on the origin's text: the address in its parentheses stays whole at
        // the end of the line.
        EXPECT_EQ(line.substr(line.size() - tail.size()), tail);
    }
}

TEST(NetMessage, ALinerSurvivesCrashmailsExportAndToss) {
    // Written by this writer, exported by crashmail 1.7 from board A's area, tossed by it
    // into board B's: crashmail's own header bytes (stack garbage behind the names, Sent
    // set) and a PATH kludge are added.
    const std::string tossed = ReadFixture("liner-tossed.msg");
    NetLiner got{};
    // Fatal, because the fields of got mean something only after the verdict Liner.
    ASSERT_EQ(Read(tossed, got), MsgVerdict::Liner);
    ExpectSameLiner(got, SampleLiner());
    // And the writer's own bytes read back the same.
    NetLiner again{};
    ASSERT_EQ(Read(Write(SampleLiner()), again), MsgVerdict::Liner);
    ExpectSameLiner(again, SampleLiner());
}

TEST(NetMessage, OrdinaryEchomailIsNoLiner) {
    NetLiner got{};
    // NotLiner and not Malformed: ordinary mail in the area has to be told from a damaged liner,
    // and the import counts the two under separate skip reasons.
    EXPECT_EQ(Read(ReadFixture("crashwrite-tossed.msg"), got), MsgVerdict::NotLiner);
}

TEST(NetMessage, EveryCellByteAndColourTravels) {
    NetLiner l = SampleLiner();
    // 37 is odd and so shares no factor with 256, which gives the 70 cells 70 different bytes: j =
    // 7 gives 259 % 256 = 3, and j = 63 gives 27, the ESC byte. The colours run through 0 to 15,
    // with 0 at j = 16.
    for (int j = 1; j <= CellsPerLiner; ++j) {
        // control bytes, ESC, NUL, DEL and code page 437 graphics alike
        Cell(l.Liner, j) = {static_cast<std::uint8_t>((j * 37) % 256),
                            static_cast<std::uint8_t>(j % 16)};
    }
    // The count takes in the NUL in the middle and ends the name after "name", before the two
    // exclamation marks. 24 bytes is the longest author accepted; the table below has 25 refused.
    StrStore(l.Liner.Author, std::string("\x1b[2J\x07\xff\x00 24 bytes of name!!", 24));
    NetLiner got{};
    const std::string msg = Write(l);
    ASSERT_EQ(Read(msg, got), MsgVerdict::Liner);
    ExpectSameLiner(got, l);
    // The header's name is text for readers and tossers: no control byte in it.
    EXPECT_EQ(msg.substr(0, 25), std::string(" [2J \xff  24 bytes of name!!", 24) + '\0');
}

// A valid message with one change made to it, and what the reader must answer.
struct Hostile {
    const char* Name;
    // Takes the message by value, so a row alters its own copy. A plain function pointer is enough
    // because the lambdas in the table capture nothing.
    std::string (*Change)(std::string);
    MsgVerdict Expected;
};

// Changes the first match only. The address with its serial is first met in the MSGID line, so the
// origin line further down keeps its address. A text that is not found fails the test and leaves
// the message as it was, so a row cannot pass unnoticed without its change.
std::string Swap(std::string m, std::string_view from, std::string_view to) {
    const std::size_t at = m.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? m : m.replace(at, from.size(), to);
}
std::string DropLine(std::string m, std::string_view start) {
    const std::size_t at = m.find(start);
    EXPECT_NE(at, std::string::npos) << start;
    // The + 1 takes the line's carriage return along, so no empty line is left behind. The start
    // text has to be in the message.
    return m.erase(at, m.find('\r', at) - at + 1);
}
// Puts a second copy, carriage return included, straight after the first, so that the repetition
// is the one thing wrong. The start text has to be in the message.
std::string DoubleLine(std::string m, std::string_view start) {
    const std::size_t at = m.find(start);
    const std::size_t end = m.find('\r', at) + 1;
    return m.insert(end, m.substr(at, end - at));
}

// Rows come in pairs around a limit where there is one: at MaxMsgBytes the message is a liner, one
// byte more is TooLarge, though the padding lies after the NUL and is not read as text. A newer
// major version wins over missing fields: LINER 9.1 without its CHARS line is FutureVersion, not
// Malformed. Shortening 21fafa to 21fa removes one cell's two digits, 70 to 69; 50 digits make an
// author of 25 bytes.
const Hostile HostileCases[] = {
    {"as written",                        [](std::string m) { return m; },                                           MsgVerdict::Liner    },
    {"LF line ends",
     [](std::string m) {
         // Runs over the whole message, the binary header included, not just the body's line ends.
         for (char& c : m) {
             c = c == '\r' ? '\n' : c;
         }
         return m;
     },                                                                                                              MsgVerdict::Liner    },
    {"no NUL at the end",                 [](std::string m) { return m.substr(0, m.size() - 1); },
     MsgVerdict::Liner                                                                                                                    },
    {"text after the NUL is not read",
     [](std::string m) { return m + "\x01PLINTHAR-WHEN: 99999999999999\r"; },                                        MsgVerdict::Liner    },
    {"a later minor version",             [](std::string m) { return Swap(m, "LINER 1.0", "LINER 1.7"); },
     MsgVerdict::Liner                                                                                                                    },
    {"a later major version",             [](std::string m) { return Swap(m, "LINER 1.0", "LINER 2.0"); },
     MsgVerdict::FutureVersion                                                                                                            },
    {"a later version with other fields",
     [](std::string m) { return DropLine(Swap(m, "LINER 1.0", "LINER 9.1"), "\x01PLINTHAR-CH"); },
     MsgVerdict::FutureVersion                                                                                                            },
    {"version 0",                         [](std::string m) { return Swap(m, "LINER 1.0", "LINER 0.9"); },
     MsgVerdict::Malformed                                                                                                                },
    {"version not a number",              [](std::string m) { return Swap(m, "LINER 1.0", "LINER x.y"); },
     MsgVerdict::Malformed                                                                                                                },
    {"another kind",                      [](std::string m) { return Swap(m, "LINER 1.0", "POLL 1.0"); },
     MsgVerdict::Malformed                                                                                                                },
    {"no liner kludge",                   [](std::string m) { return DropLine(m, "\x01PLINTHAR: "); },
     MsgVerdict::NotLiner                                                                                                                 },
    {"no MSGID",                          [](std::string m) { return DropLine(m, "\x01MSGID"); },                    MsgVerdict::Malformed},
    {"two MSGIDs",                        [](std::string m) { return DoubleLine(m, "\x01MSGID"); },                  MsgVerdict::Malformed},
    {"two colour lines",                  [](std::string m) { return DoubleLine(m, "\x01PLINTHAR-COLORS"); },
     MsgVerdict::Malformed                                                                                                                },
    {"MSGID without serial",              [](std::string m) { return Swap(m, "21:1/101 6767e0a5", "21:1/101"); },
     MsgVerdict::Malformed                                                                                                                },
    {"MSGID serial not hex",
     [](std::string m) { return Swap(m, "21:1/101 6767e0a5", "21:1/101 6767e0aZ"); },
     MsgVerdict::Malformed                                                                                                                },
    {"MSGID address zone 0",
     [](std::string m) { return Swap(m, "21:1/101 6767e0a5", "0:1/101 6767e0a5"); },
     MsgVerdict::Malformed                                                                                                                },
    {"MSGID address past 16 bits",
     [](std::string m) { return Swap(m, "21:1/101 6767e0a5", "21:1/65536 6767e0a5"); },
     MsgVerdict::Malformed                                                                                                                },
    {"MSGID with a domain and a point",
     [](std::string m) { return Swap(m, "21:1/101 6767e0a5", "21:1/101.7@fsxnet 6767e0a5"); },
     MsgVerdict::Liner                                                                                                                    },
    {"MSGID too long",
     [](std::string m) { return Swap(m, "21:1/101 ", "21:1/101@" + std::string(40, 'x') + " "); },
     MsgVerdict::Malformed                                                                                                                },
    {"no date",                           [](std::string m) { return DropLine(m, "\x01PLINTHAR-WHEN"); },
     MsgVerdict::Malformed                                                                                                                },
    {"month 13",                          [](std::string m) { return Swap(m, "20261222070421", "20261322070421"); },
     MsgVerdict::Malformed                                                                                                                },
    {"hour 24",                           [](std::string m) { return Swap(m, "20261222070421", "20261222240421"); },
     MsgVerdict::Malformed                                                                                                                },
    {"date too short",                    [](std::string m) { return Swap(m, "20261222070421", "2026122207042"); },
     MsgVerdict::Malformed                                                                                                                },
    {"author of 25 bytes",
     [](std::string m) { return Swap(m, "416c20436174", std::string(50, '4')); },
     MsgVerdict::Malformed                                                                                                                },
    {"author odd hex",                    [](std::string m) { return Swap(m, "416c20436174", "416c2043617"); },
     MsgVerdict::Malformed                                                                                                                },
    {"empty author",                      [](std::string m) { return Swap(m, "AUTHOR: 416c20436174", "AUTHOR: "); },
     MsgVerdict::Liner                                                                                                                    },
    {"board of 37 bytes",
     [](std::string m) { return Swap(m, "426f6172642041", std::string(74, 'a')); },
     MsgVerdict::Malformed                                                                                                                },
    {"69 cells",                          [](std::string m) { return Swap(m, "21fafa", "21fa"); },                   MsgVerdict::Malformed},
    {"71 colours",                        [](std::string m) { return Swap(m, "COLORS: 1", "COLORS: 11"); },
     MsgVerdict::Malformed                                                                                                                },
    {"colour not hex",                    [](std::string m) { return Swap(m, "COLORS: 1", "COLORS: g"); },
     MsgVerdict::Malformed                                                                                                                },
    {"cells not hex",                     [](std::string m) { return Swap(m, "CHARS: 48", "CHARS: 4x"); },
     MsgVerdict::Malformed                                                                                                                },
    {"kludge without its blank",          [](std::string m) { return Swap(m, "CHARS: ", "CHARS:"); },
     MsgVerdict::Malformed                                                                                                                },
    {"header only",                       [](std::string m) { return m.substr(0, sizeof(MsgHeader)); },
     MsgVerdict::NotLiner                                                                                                                 },
    {"shorter than a header",             [](std::string m) { return m.substr(0, 100); },
     MsgVerdict::Malformed                                                                                                                },
    {"at the size bound",
     [](std::string m) { return m + std::string(MaxMsgBytes - m.size(), 'x'); },                                     MsgVerdict::Liner    },
    {"past the size bound",
     [](std::string m) { return m + std::string(MaxMsgBytes + 1 - m.size(), 'x'); },
     MsgVerdict::TooLarge                                                                                                                 },
};

TEST(NetMessage, HostileAndDamagedMessages) {
    const std::string good = Write(SampleLiner());
    for (const Hostile& c : HostileCases) {
        // A new liner for each row, so nothing read for one case is left over in the next.
        NetLiner got{};
        EXPECT_EQ(Read(c.Change(good), got), c.Expected) << c.Name;
    }
}

TEST(NetMessage, EveryCutOfAMessageIsReadSafelyAndNeverGivesAHalfLiner) {
    const std::string good = Write(SampleLiner());
    // The position of the carriage return that ends the colour line, the last field a liner needs.
    // The literal is split so that the C of CHRS is not read as part of \x01.
    const std::size_t lastField = good.find("\r\x01"
                                            "CHRS");
    // Runs from the empty string to one byte short of the whole message.
    for (std::size_t n = 0; n < good.size(); ++n) {
        NetLiner got{};
        const MsgVerdict v = Read(good.substr(0, n), got);
        // A cut exactly at lastField has all 70 colour digits but no carriage return, and still
        // has to read as a liner. One byte less leaves 69 digits, which is not one. Beyond this
        // point only the CHRS line, the readable text and the closing NUL are lost.
        if (n >= lastField) {
            EXPECT_EQ(v, MsgVerdict::Liner) << n;
            ExpectSameLiner(got, SampleLiner());
        } else {
            // Which refusal it is depends on where the cut falls, inside the header, before the
            // liner kludge or after it, so only Liner is ruled out.
            EXPECT_NE(v, MsgVerdict::Liner) << n;
        }
    }
}

TEST(NetMessage, AddressesParseAndPrint) {
    struct Case {
        const char* Text;
        bool Ok;
        FtnAddress Want;
        const char* Printed;
    };
    // A point of 0 is the same as none and is not printed, and a domain after @ is accepted but
    // dropped. Each part may go up to 65535. Refused are a missing zone or node, an empty net, a
    // dot with no point after it, a sign, a part too many and the empty text; Want and Printed go
    // unused in those rows.
    const Case cases[] = {
        {"21:1/101",                true,  {21, 1, 101, 0},              "21:1/101"               },
        {"21:1/101.0",              true,  {21, 1, 101, 0},              "21:1/101"               },
        {"2:5020/1042.7",           true,  {2, 5020, 1042, 7},           "2:5020/1042.7"          },
        {"1:2/3@fidonet",           true,  {1, 2, 3, 0},                 "1:2/3"                  },
        {"65535:65535/65535.65535", true,  {65535, 65535, 65535, 65535}, "65535:65535/65535.65535"},
        {"1/2",                     false, {},                           ""                       },
        {"1:2",                     false, {},                           ""                       },
        {"1:/2",                    false, {},                           ""                       },
        {"1:2/3.",                  false, {},                           ""                       },
        {"-1:2/3",                  false, {},                           ""                       },
        {"1:2/3/4",                 false, {},                           ""                       },
        {"",                        false, {},                           ""                       },
    };
    for (const Case& c : cases) {
        FtnAddress a{};
        // Fatal, so a wrong answer ends the test at this text, before an address that was not
        // parsed is compared or printed.
        ASSERT_EQ(ParseFtnAddress(c.Text, a), c.Ok) << c.Text;
        if (c.Ok) {
            EXPECT_TRUE(SameAddress(a, c.Want)) << c.Text;
            // The longest address prints as 23 characters, so 32 bytes leave room to spare.
            char out[32];
            EXPECT_EQ(std::string(out, FormatFtnAddress(a, out, sizeof out)), c.Printed);
        }
    }
}

} // namespace
