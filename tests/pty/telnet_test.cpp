// The network lines: the telnet input filter on a table of byte streams, each also cut at
// every position and fed a byte at a time; a telnet socket end to end (opening offers,
// 0xFF doubled, commands split across reads, answers, hang-up); a tcp: line that connects
// to a listener on this machine and passes bytes as they are; the refusals of both kinds.
#include <arpa/inet.h>
#include <cstdio>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "door/platform/end_handling.h"
#include "door/platform/fossil.h"
#include "door/platform/telnet_linux.h"
#include "tests/pty/pty_child.h"

using namespace ptytest;

namespace {

// Byte streams written as words: the names below stand for their bytes, "$hh" is the byte
// hh, and any other word is its own text.
struct ByteName {
    const char* Name;
    std::uint8_t Byte;
};

constexpr ByteName ByteNames[] = {
    {"IAC",    255},
    {"DONT",   254},
    {"DO",     253},
    {"WONT",   252},
    {"WILL",   251},
    {"SB",     250},
    {"GA",     249},
    {"EL",     248},
    {"EC",     247},
    {"AYT",    246},
    {"AO",     245},
    {"IP",     244},
    {"BRK",    243},
    {"DM",     242},
    {"NOP",    241},
    {"SE",     240},
    {"BINARY", 0  },
    {"ECHO",   1  },
    {"SGA",    3  },
    {"TTYPE",  24 },
    {"NAWS",   31 },
    {"CR",     13 },
    {"LF",     10 },
    {"NUL",    0  },
};

std::string Bytes(const std::string& words) {
    std::string out;
    std::size_t at = 0;
    while (at < words.size()) {
        std::size_t end = words.find(' ', at);
        if (end == std::string::npos) {
            end = words.size();
        }
        const std::string word = words.substr(at, end - at);
        at = end + 1;
        if (word.empty()) {
            continue;
        }
        bool named = false;
        for (const ByteName& n : ByteNames) {
            if (word == n.Name) {
                out += static_cast<char>(n.Byte);
                named = true;
            }
        }
        if (!named && word.size() == 3 && word[0] == '$') {
            out += static_cast<char>(std::stoi(word.substr(1), nullptr, 16));
        } else if (!named) {
            out += word;
        }
    }
    return out;
}

// The door's first bytes on a telnet line: echo and character mode asked for.
const std::string Opening = Bytes("IAC WILL ECHO IAC WILL SGA IAC DO SGA");

// ---------------------------------------------------------------------------------------
// The filter alone

struct FilterResult {
    std::string Data;
    std::string Replies;
};

// Feeds the pieces of input, in order, to a fresh connection whose opening is already out.
FilterResult Filter(const std::vector<std::string>& pieces) {
    TelnetState t{};
    TelnetStart(t);
    t.ReplyCount = 0;
    FilterResult r;
    for (const std::string& piece : pieces) {
        std::string buffer = piece;
        auto* bytes = reinterpret_cast<std::uint8_t*>(buffer.data());
        const std::size_t kept = TelnetReceive(t, bytes, buffer.size());
        r.Data += buffer.substr(0, kept);
        r.Replies.append(reinterpret_cast<const char*>(t.Reply), t.ReplyCount);
        t.ReplyCount = 0;
    }
    return r;
}

TEST(TelnetFilter, StartOffersEchoAndCharacterMode) {
    TelnetState t{};
    TelnetStart(t);
    EXPECT_TRUE(t.On);
    EXPECT_EQ(Escaped(std::string(reinterpret_cast<const char*>(t.Reply), t.ReplyCount)),
              Escaped(Opening));
}

struct FilterCase {
    const char* Name;
    const char* In;
    const char* Data;    // what the door receives
    const char* Replies; // what goes back to the client
};

const FilterCase FilterCases[] = {
    {"PlainText",                                  "hello,world",                                                 "hello,world",         ""                            },
    {"DoubledIacIsOneDataByte",                    "a IAC IAC b IAC IAC IAC IAC",                                 "a $ff b $ff $ff",     ""                            },
    {"CrLfAndCrNulAreOneCr",                       "1 CR LF 2 CR NUL 3",                                          "1 CR 2 CR 3",         ""                            },
    {"CrBeforeOtherBytesStays",                    "CR CR LF x CR q CR IAC IAC",                                  "CR CR x CR q CR $ff", ""                            },
    {"LfAndNulAloneStay",                          "LF NUL LF",                                                   "LF NUL LF",           ""                            },
    {"ACommandBetweenCrAndLf",                     "CR IAC NOP LF .",                                             "CR .",                ""                            },
    {"TheClientAgreesToTheOpening",                "IAC DO ECHO IAC DO SGA IAC WILL SGA k",                       "k",                   ""                            },
    {"TheClientRefusesTheOpening",                 "IAC DONT ECHO IAC DONT SGA IAC WONT SGA k",                   "k",                   ""                            },
    {"RefusedThenAskedAgain",                      "IAC DONT SGA IAC DO SGA",                                     "",                    "IAC WILL SGA"                },
    {"UnknownOptionsAreRefused",                   "IAC DO TTYPE IAC WILL NAWS",                                  "",                    "IAC WONT TTYPE IAC DONT NAWS"},
    {"EchoFromTheClientIsRefused",                 "IAC WILL ECHO",                                               "",                    "IAC DONT ECHO"               },
    {"OptionByte255IsAnOption",                    "IAC DO $ff",                                                  "",                    "IAC WONT $ff"                },
    {"BinaryAgreedOnceEachWay",                    "IAC DO BINARY IAC DO BINARY IAC WILL BINARY IAC WILL BINARY", "",
     "IAC WILL BINARY IAC DO BINARY"                                                                                                                                   },
    {"StoppingAnAgreedOptionIsAnsweredOnce",       "IAC DO ECHO IAC DONT ECHO IAC DONT ECHO",                     "",
     "IAC WONT ECHO"                                                                                                                                                   },
    {"StoppingWhatIsOffIsNotAnswered",             "IAC WONT TTYPE IAC DONT TTYPE IAC WONT ECHO",                 "",                    ""                            },
    {"TwoByteCommandsAreDropped",
     "a IAC NOP b IAC DM c IAC BRK d IAC IP e IAC AO f IAC AYT g IAC EC h IAC EL i IAC GA j IAC SE "
     "k IAC $41 l",                                                                                               "abcdefghijkl",        ""                            },
    {"SubnegotiationIsDropped",                    "< IAC SB TTYPE NUL xterm IAC SE >",                           "<>",                  ""                            },
    {"SubnegotiationWithDoubledIacAndBareSe",      "< IAC SB NAWS NUL IAC IAC NUL SE IAC SE >",                   "<>",
     ""                                                                                                                                                                },
    {"UnclosedSubnegotiationEndsAtTheNextCommand", "IAC SB TTYPE zz IAC WILL ECHO ok",                            "ok",
     "IAC DONT ECHO"                                                                                                                                                   },
};

class TelnetFilterCase : public ::testing::TestWithParam<FilterCase> {};

// The same result whole, cut in two at every position, and a byte at a time: the state
// must carry a command, a subnegotiation and a CR across reads.
TEST_P(TelnetFilterCase, SameAtEveryCut) {
    const FilterCase& c = GetParam();
    const std::string in = Bytes(c.In);
    const std::string data = Escaped(Bytes(c.Data));
    const std::string replies = Escaped(Bytes(c.Replies));
    const FilterResult whole = Filter({in});
    EXPECT_EQ(Escaped(whole.Data), data);
    EXPECT_EQ(Escaped(whole.Replies), replies);
    for (std::size_t cut = 1; cut < in.size(); ++cut) {
        const FilterResult two = Filter({in.substr(0, cut), in.substr(cut)});
        EXPECT_EQ(Escaped(two.Data), data) << "cut at " << cut;
        EXPECT_EQ(Escaped(two.Replies), replies) << "cut at " << cut;
    }
    std::vector<std::string> bytes;
    for (const char ch : in) {
        bytes.emplace_back(1, ch);
    }
    const FilterResult single = Filter(bytes);
    EXPECT_EQ(Escaped(single.Data), data) << "a byte at a time";
    EXPECT_EQ(Escaped(single.Replies), replies) << "a byte at a time";
}

INSTANTIATE_TEST_SUITE_P(Streams, TelnetFilterCase, ::testing::ValuesIn(FilterCases),
                         [](const ::testing::TestParamInfo<FilterCase>& p) {
                             return std::string(p.param.Name);
                         });

// ---------------------------------------------------------------------------------------
// Real lines

std::string Hex4(std::uint16_t v) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", v);
    return text;
}

std::string Carrier() { return (FossilStatus(0) & FossilCarrier) != 0 ? "carrier" : "no-carrier"; }

// In the child: the bytes the door receives up to and with the first 'Q', in hex.
void ReportReceivedUpToQ() {
    std::string got = "got";
    for (;;) {
        while (FossilPeek(0) == FossilNothingWaiting) {
        }
        const std::uint8_t b = static_cast<std::uint8_t>(FossilReceive(0) & 0xFF);
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02x", b);
        got += hex;
        if (b == 'Q' || Carrier() == "no-carrier") {
            break;
        }
    }
    Report(got);
}

// In the child: the door sends A, then 0xFF and B as one run, reads to the caller's Q, and reports
// the carrier once the test has hung up.
void SendReceiveHangUp() {
    Report(Hex4(FossilInit(0)));
    FossilSend(0, 'A');
    const std::uint8_t run[] = {0xFF, 'B'}; // a run doubles its 0xFF as a single send does
    FossilWriteBlock(0, run, sizeof run);
    ReportReceivedUpToQ();
    AwaitGo();
    while (FossilPeek(0) == FossilNothingWaiting) {
    }
    Report(Carrier());
    Halt(0);
}

TEST(TelnetLine, OffersDoublesFiltersAnswersAndSeesTheHangUp) {
    int sockets[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
    Child child;
    ChildOptions options;
    options.Stdin = Stream::Pipe;
    options.Stdout = Stream::Pipe;
    options.PassFd = sockets[1];
    options.Env = {
        {"FOSSIL_COM1", "telnet:" + std::to_string(PassedFd)}
    };
    Start(child, options, SendReceiveHangUp);
    close(sockets[1]);
    const int caller = sockets[0];
    EXPECT_EQ(ReadUntil(child.ReportRead, "\n"), "1954\n");
    // The offers come first, then the door's bytes with its 0xFF doubled.
    const std::string first = Opening + Bytes("A IAC IAC B");
    EXPECT_EQ(Escaped(ReadUntil(caller, first)), Escaped(first));
    // Commands cut across reads between data bytes: each piece is a read of its own.
    const char* pieces[] = {"a",    "IAC",  "DO",         "TTYPE",          "b IAC",
                            "IAC",  "c CR", "LF",         "d IAC SB TTYPE", "$01 xterm IAC",
                            "SE e", "IAC",  "WILL NAWS Q"};
    for (const char* piece : pieces) {
        WriteAll(caller, Bytes(piece));
        SleepMs(20);
    }
    EXPECT_EQ(ReadUntil(child.ReportRead, "\n"), "got 61 62 ff 63 0d 64 65 51\n");
    const std::string answers = Bytes("IAC WONT TTYPE IAC DONT NAWS");
    EXPECT_EQ(Escaped(ReadUntil(caller, answers, 1000)), Escaped(answers));
    close(caller);
    Go(child);
    EXPECT_EQ(ReadUntil(child.ReportRead, "\n"), "no-carrier\n");
    EXPECT_EQ(Wait(child).Code, 0);
}

// A listener on 127.0.0.1 at a free port, which goes into port; -1 when there is none.
int Listen(int& port) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 1) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (s >= 0) {
            close(s);
        }
        return -1;
    }
    port = ntohs(a.sin_port);
    return s;
}

int AcceptWithin(int listener, int timeoutMs) {
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) != 1) {
        return -1;
    }
    return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

class TcpLine : public ::testing::TestWithParam<const char*> {};

TEST_P(TcpLine, ConnectsAndPassesBytesAsTheyAre) {
    int port = 0;
    const int listener = Listen(port);
    ASSERT_GE(listener, 0);
    Child child;
    ChildOptions options;
    options.Stdin = Stream::Pipe;
    options.Stdout = Stream::Pipe;
    options.Env = {
        {"FOSSIL_COM1", std::string("tcp:") + GetParam() + ":" + std::to_string(port)}
    };
    Start(child, options, SendReceiveHangUp);
    const int caller = AcceptWithin(listener, 3000);
    close(listener);
    ASSERT_GE(caller, 0) << "the door did not connect";
    EXPECT_EQ(ReadUntil(child.ReportRead, "\n"), "1954\n");
    // No offers and no doubling: the first bytes are the door's own.
    EXPECT_EQ(Escaped(ReadUntil(caller, "B")), Escaped(Bytes("A $ff B")));
    WriteAll(caller, Bytes("IAC WILL ECHO CR LF NUL IAC IAC Q"));
    EXPECT_EQ(ReadUntil(child.ReportRead, "\n"), "got ff fb 01 0d 0a 00 ff ff 51\n");
    close(caller);
    Go(child);
    EXPECT_EQ(ReadUntil(child.ReportRead, "\n"), "no-carrier\n");
    EXPECT_EQ(Wait(child).Code, 0);
}

INSTANTIATE_TEST_SUITE_P(Hosts, TcpLine, ::testing::Values("127.0.0.1", "localhost"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                             return std::string(p.index == 0 ? "Address" : "Name");
                         });

// ---------------------------------------------------------------------------------------
// Refusals

struct RefusalCase {
    const char* Name;
    std::string Value;  // FOSSIL_COM1; "PORT" stands for a port where nobody listens
    std::string Reason; // the system's words for why
};

const RefusalCase RefusalCases[] = {
    {"TelnetOnATerminal", "telnet:0",           "not a socket"       },
    {"TelnetClosed",      "telnet:77",          "Bad file descriptor"},
    {"NobodyListens",     "tcp:127.0.0.1:PORT", "Connection refused" },
    {"NoPort",            "tcp:localhost",      "no port"            },
    {"NoHost",            "tcp::23",            "no host"            },
};

class LineRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(LineRefusal, AnswersNotReadyAndLogsOneLine) {
    const RefusalCase& c = GetParam();
    std::string value = c.Value;
    std::string port;
    if (const std::size_t at = value.find("PORT"); at != std::string::npos) {
        int free = 0;
        const int listener = Listen(free);
        ASSERT_GE(listener, 0);
        close(listener); // bound a moment ago, now nobody's
        port = std::to_string(free);
        value.replace(at, 4, port);
    }
    Child child;
    ChildOptions options;
    options.Stdin = Stream::Pty; // a terminal, for telnet:0
    options.Stdout = Stream::Pipe;
    options.Stderr = Stream::Pipe;
    options.Env = {
        {"FOSSIL_COM1", value}
    };
    Start(child, options, [] {
        Report(FossilInit(0) == FossilReadyAnswer ? "ready" : "failed");
        Halt(0);
    });
    EXPECT_EQ(Wait(child).Code, 0);
    EXPECT_EQ(ReadAll(child.ReportRead), "failed\n");
    const std::string log = ReadAll(child.StderrRead);
    EXPECT_EQ(log.find('\n'), log.size() - 1) << log;
    std::vector<std::string> parts = {"COM1:", value, c.Reason, "FOSSIL_COM1 "};
    if (!port.empty()) {
        parts.push_back("port " + port + ":"); // the reason names the port it tried
    }
    for (const std::string& part : parts) {
        EXPECT_NE(log.find(part), std::string::npos) << "no \"" << part << "\" in " << log;
    }
    EXPECT_TRUE(SameSettings(SettingsOf(child.Slave), child.Initial)); // telnet:0 let go
}

INSTANTIATE_TEST_SUITE_P(Values, LineRefusal, ::testing::ValuesIn(RefusalCases),
                         [](const ::testing::TestParamInfo<RefusalCase>& p) {
                             return std::string(p.param.Name);
                         });

} // namespace
