// The network wall over a JAM base: the door's appends read back by the door and by the
// records' rules, a base crashmail tossed into read and added to, a damaged base refused with
// nothing written, and the import that follows the index: every message once, in bounded
// looks, across a pack, a lost record and a tosser's lock.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "door/door_state.h"
#include "door/log.h"
#include "tests/unit/net_fixture.h"
#include "wall/net/net_import.h"
#include "wall/net/net_jam.h"
#include "wall/net_flow.h"
#include "wall/settings.h"
#include "wall/store/data_files.h"
#include "wall/tally.h"
#include "wall/visit_save.h"

namespace {

using namespace wall;

const FtnAddress BoardA{21, 1, 101, 0};

// What the calls run through the stand-in's fake::Run work on.
String255 BasePath;
JamMessage ToAppend;
JamAppendResult Appended;
ImportOutcome Got;
ImportClock Clock;

void RunAppend() { Appended = JamAppend(BasePath, ToAppend, "test"); }
void RunImport() { Got = ImportWaiting(BasePath, Net.Address, Clock); }

// The base's files as they lie.
struct Base {
    JamBaseHeader Header{};
    std::vector<JamIndex> Index;
    std::string Headers; // the header file
    std::string Text;
};

class NetJamTest : public NetBoardTest {
  protected:
    void SetUp() override {
        WallTest::SetUp();
        std::filesystem::create_directory(Dir() + "jam");
        base_ = Dir() + "jam/wall";
        StartBoard("format = JAM\narea = " + base_ + "\n");
        ASSERT_EQ(Net.Format, NetFormat::Jam);
        LogSetFile(PathStr("QUARVEX.LOG"), 1 << 20);
        BasePath = kit::Str(base_);
    }
    void TearDown() override {
        LogSetFile(kit::Str(""), 0);
        NetBoardTest::TearDown();
    }
    std::string Jam(const char* ext) const { return ReadFile("jam/wall" + std::string(ext)); }
    Base ReadBase() const {
        Base b;
        b.Headers = Jam(".jhr");
        b.Text = Jam(".jdt");
        const std::string idx = Jam(".jdx");
        EXPECT_GE(b.Headers.size(), sizeof b.Header);
        std::memcpy(&b.Header, b.Headers.data(), std::min(b.Headers.size(), sizeof b.Header));
        b.Index.resize(idx.size() / sizeof(JamIndex));
        std::memcpy(b.Index.data(), idx.data(), b.Index.size() * sizeof(JamIndex));
        return b;
    }
    static JamMsgHeader HeaderAt(const Base& b, std::uint32_t at) {
        JamMsgHeader h{};
        std::memcpy(&h, b.Headers.data() + at, sizeof h);
        return h;
    }
    // The liner of a message of the base, as the door's reader makes of it.
    static MsgVerdict ReadBack(const Base& b, std::size_t i, NetLiner& out) {
        const JamMsgHeader h = HeaderAt(b, b.Index[i].HdrOffset);
        static std::uint8_t stored[MaxMsgBytes + 1];
        const std::size_t n = JamToStored(
            reinterpret_cast<const std::uint8_t*>(b.Headers.data()) + b.Index[i].HdrOffset +
                sizeof h,
            h.SubfieldLen, reinterpret_cast<const std::uint8_t*>(b.Text.data()) + h.TxtOffset,
            h.TxtLen, stored);
        return n == 0 || n > MaxMsgBytes ? MsgVerdict::Malformed : ReadLinerMessage(stored, n, out);
    }
    // A liner of another board, as its door writes it, as a JAM message.
    static JamMessage Remote(std::string_view author, std::string_view text, std::string_view when,
                             std::string_view msgId, const FtnAddress& from = BoardA) {
        NetLiner l{};
        StrStore(l.Liner.Author, author);
        for (int j = 1; j <= CellsPerLiner; ++j) {
            const auto at = static_cast<std::size_t>(j - 1);
            Cell(l.Liner, j) =
                at < text.size() ? LinerCell{static_cast<std::uint8_t>(text[at]), 11} : BlankCell;
        }
        StrStore(l.Board, "Board A");
        StrStore(l.MsgId, msgId);
        l.From = from;
        std::memcpy(l.When, when.data(), 14);
        const UtcTime t{2026, 12, 22, 7, 0, 0};
        std::uint8_t buf[MaxMsgBytes];
        const std::size_t n = WriteLinerMessage({&l, &t, "A"}, buf, sizeof buf);
        static JamMessage m;
        EXPECT_TRUE(JamFromStored(buf, n, from, 1798000000, m));
        return m;
    }
    static JamAppendResult TryAppend(const JamMessage& m) {
        ToAppend = m;
        EXPECT_EQ(fake::Run(RunAppend), -1);
        return Appended;
    }
    static void Append(const JamMessage& m) { EXPECT_EQ(TryAppend(m), JamAppendResult::Appended); }
    static ImportOutcome Import() {
        Clock = ImportClock{};
        std::memcpy(Clock.When, "20261222080000", 14);
        Clock.Seconds = 1798000000;
        Clock.Ns = std::uint64_t{Clock.Seconds} * 1000000000u;
        Got = ImportOutcome{};
        EXPECT_EQ(fake::Run(RunImport), -1);
        return Got;
    }
    static std::uint32_t Skipped(SkipReason r) { return ReportSkipped(NetOrigins.LastImport, r); }
    void StartWall() {
        FreshWall();
        UseScratchAsHome();
        DefaultWall();
        TopTable = TopTableRecord{};
        NetOrigins = OriginRecord{};
        NetSeen = SeenRecord{};
        AttachOrigins(NetOrigins);
    }
    std::string base_;
};

TEST(JamRecords, TheCrcIsCrc32OfTheLowerCaseTextNotInverted) {
    // CRC-32's check value of "123456789" is CBF43926; JAM leaves out the last inversion.
    EXPECT_EQ(JamCrc32("123456789"), 0xCBF43926u ^ 0xFFFFFFFFu);
    EXPECT_EQ(JamCrc32("All"), JamCrc32("all"));
    EXPECT_EQ(JamCrc32("21:1/101 0000ABCD"), JamCrc32("21:1/101 0000abcd"));
    EXPECT_NE(JamCrc32("all"), JamCrc32("alm"));
}

TEST(JamRecords, AStoredMessageBecomesSubfieldsAndTextAndComesBackWhole) {
    NetLiner l{};
    StrStore(l.Liner.Author, "Ann\x07Writer"); // a control byte: a space in the header's name
    for (int j = 1; j <= CellsPerLiner; ++j) {
        Cell(l.Liner, j) = {static_cast<std::uint8_t>('a' + j % 26),
                            static_cast<std::uint8_t>(j % 16)};
    }
    StrStore(l.Board, "Board A");
    StrStore(l.MsgId, "21:1/101 00000007");
    l.From = BoardA;
    std::memcpy(l.When, "20261222070000", 14);
    const UtcTime t{2026, 12, 22, 7, 0, 0};
    std::uint8_t stored[MaxMsgBytes];
    const std::size_t n = WriteLinerMessage({&l, &t, "Somewhere"}, stored, sizeof stored);
    static JamMessage m;
    ASSERT_TRUE(JamFromStored(stored, n, BoardA, 1798000000, m));

    // Subfields in the order a tosser writes them, every kludge whole (none cut to 99 bytes).
    std::vector<std::pair<int, std::string>> fields;
    for (std::uint32_t at = 0; at < m.SubfieldLen;) {
        JamSubfieldHeader sh{};
        std::memcpy(&sh, m.Subfields + at, sizeof sh);
        fields.emplace_back(
            int{sh.LoId},
            std::string(reinterpret_cast<const char*>(m.Subfields) + at + sizeof sh, sh.DatLen));
        at += static_cast<std::uint32_t>(sizeof sh) + sh.DatLen;
    }
    ASSERT_GE(fields.size(), 6u);
    EXPECT_EQ(fields[0], std::make_pair(2, std::string("Ann Writer")));
    EXPECT_EQ(fields[1], std::make_pair(3, std::string("All")));
    EXPECT_EQ(fields[2], std::make_pair(6, std::string("One-liner")));
    EXPECT_EQ(fields[3], std::make_pair(0, std::string("21:1/101")));
    EXPECT_EQ(fields[4], std::make_pair(4, std::string("21:1/101 00000007")));
    bool chars = false;
    for (const auto& [id, data] : fields) {
        EXPECT_EQ(data.find_first_of(std::string("\r\n\1\0", 4)), std::string::npos) << data;
        chars = chars || (id == 2000 && data.rfind("PLINTHAR-CHARS: ", 0) == 0 &&
                          data.size() == 16 + 2 * CellsPerLiner);
    }
    EXPECT_TRUE(chars);
    const std::string text(reinterpret_cast<const char*>(m.Text), m.TxtLen);
    EXPECT_EQ(text.find('\1'), std::string::npos);
    EXPECT_NE(text.find("\r--- Plinthar 2.00\r * Origin: Somewhere (21:1/101)\r"),
              std::string::npos);
    EXPECT_EQ(m.Header.MsgIdCrc, JamCrc32("21:1/101 00000007"));
    EXPECT_EQ(m.Header.Attribute, JamMsgLocal | JamMsgTypeEcho);
    EXPECT_EQ(m.Header.DateWritten, 1798000000u);

    static std::uint8_t back[MaxMsgBytes + 1];
    const std::size_t size = JamToStored(m.Subfields, m.SubfieldLen, m.Text, m.TxtLen, back);
    ASSERT_GT(size, 0u);
    ASSERT_LE(size, MaxMsgBytes);
    NetLiner read{};
    ASSERT_EQ(ReadLinerMessage(back, size, read), MsgVerdict::Liner);
    EXPECT_EQ(0, std::memcmp(read.Liner.Cells, l.Liner.Cells, sizeof l.Liner.Cells));
    EXPECT_EQ(StrView(read.Liner.Author), "Ann\x07Writer");
    EXPECT_EQ(StrView(read.MsgId), "21:1/101 00000007");

    // A subfield that holds a line end would make a kludge line of its own: refused.
    std::uint8_t forged[64];
    const std::string evil = "PID: x\r\1PLINTHAR: LINER 1.0";
    JamSubfieldHeader sh{2000, 0, static_cast<std::uint32_t>(evil.size())};
    std::memcpy(forged, &sh, sizeof sh);
    std::memcpy(forged + sizeof sh, evil.data(), evil.size());
    EXPECT_EQ(
        JamToStored(forged, static_cast<std::uint32_t>(sizeof sh + evil.size()), m.Text, 0, back),
        0u);
    // One whose length runs past the subfields: refused too.
    sh.DatLen = 1000;
    std::memcpy(forged, &sh, sizeof sh);
    EXPECT_EQ(JamToStored(forged, 20, m.Text, 0, back), 0u);
}

TEST_F(NetJamTest, ASavedLinerIsAppendedUnderTheBasesRulesAndReadBackByAnotherBoard) {
    ASSERT_NO_FATAL_FAILURE(SaveCysLiner());
    Base b = ReadBase();
    EXPECT_EQ(std::string(b.Header.Signature, 4), std::string("JAM\0", 4));
    EXPECT_EQ(b.Header.BaseMsgNum, 1u);
    EXPECT_EQ(b.Header.ActiveMsgs, 1u);
    EXPECT_EQ(b.Header.ModCounter, 1u);
    EXPECT_TRUE(std::filesystem::exists(base_ + ".jlr"));
    EXPECT_EQ(Jam(".jlr"), "");
    ASSERT_EQ(b.Index.size(), 1u);
    EXPECT_EQ(b.Index[0].HdrOffset, sizeof(JamBaseHeader));
    EXPECT_EQ(b.Index[0].ToCrc, JamCrc32("all"));
    JamMsgHeader h = HeaderAt(b, b.Index[0].HdrOffset);
    EXPECT_EQ(h.MessageNumber, 1u);
    EXPECT_EQ(h.Attribute, JamMsgLocal | JamMsgTypeEcho); // a scan exports it: not sent
    EXPECT_EQ(h.TxtOffset, 0u);
    EXPECT_EQ(h.TxtLen, b.Text.size());
    EXPECT_EQ(b.Headers.size(), sizeof(JamBaseHeader) + sizeof h + h.SubfieldLen);
    NetLiner l{};
    ASSERT_EQ(ReadBack(b, 0, l), MsgVerdict::Liner);
    EXPECT_EQ(StrView(l.Liner.Author), "Cy");
    EXPECT_EQ(StrView(l.MsgId), StrView(Origin(13).MsgId));
    EXPECT_EQ(h.MsgIdCrc, JamCrc32(StrView(l.MsgId)));

    // The next save appends after it: number 2, the counter raised once more.
    ASSERT_NO_FATAL_FAILURE(SaveCysLiner());
    b = ReadBase();
    ASSERT_EQ(b.Index.size(), 2u);
    EXPECT_EQ(b.Header.ActiveMsgs, 2u);
    EXPECT_EQ(b.Header.ModCounter, 2u);
    h = HeaderAt(b, b.Index[1].HdrOffset);
    EXPECT_EQ(h.MessageNumber, 2u);
    EXPECT_EQ(h.TxtOffset, HeaderAt(b, b.Index[0].HdrOffset).TxtLen);

    // Another board on the same base takes both in, once; this board passes over its own.
    StartWall();
    Net.Address = BoardA;
    ImportOutcome got = Import();
    EXPECT_TRUE(got.Changed);
    EXPECT_EQ(Text(13), "CCC");
    EXPECT_EQ(StrView(Origin(13).Board), "Board C");
    EXPECT_EQ(GetLe32(NetOrigins.LastImport.Taken), 2u);
    EXPECT_TRUE(TallyIs({
        {1, "Cy", 2}
    }));
    got = Import();
    EXPECT_FALSE(got.Changed);
    EXPECT_TRUE(TallyIs({
        {1, "Cy", 2}
    }));
}

TEST_F(NetJamTest, ABaseCrashmailTossedIntoIsReadAndAddedTo) {
    // Two messages crashmail 1.7 tossed: a liner whose long kludges it cut to 99 bytes, and
    // ordinary echomail. The door reads both for what they are, then appends as number 3.
    for (const char* ext : {".jhr", ".jdx", ".jdt", ".jlr"}) {
        std::filesystem::copy_file(std::string(PLINTHAR_SOURCE_DIR) +
                                       "/tests/unit/fixtures/net/jam-crashmail/wall" + ext,
                                   base_ + ext);
    }
    const Base before = ReadBase();
    ASSERT_EQ(before.Index.size(), 2u);
    StartWall();
    Import();
    EXPECT_EQ(GetLe32(NetOrigins.LastImport.Read), 2u);
    EXPECT_EQ(Skipped(SkipReason::Malformed), 1u);
    EXPECT_EQ(Skipped(SkipReason::NotLiner), 1u);
    EXPECT_EQ(GetLe32(NetOrigins.LastImport.Taken), 0u);

    Append(Remote("Ann", "whole", "20261222070000", "21:1/101 00000009"));
    const Base after = ReadBase();
    ASSERT_EQ(after.Index.size(), 3u);
    EXPECT_EQ(after.Header.ActiveMsgs, before.Header.ActiveMsgs + 1);
    EXPECT_EQ(after.Header.ModCounter, before.Header.ModCounter + 1);
    EXPECT_EQ(after.Header.DateCreated, before.Header.DateCreated);
    EXPECT_EQ(after.Headers.substr(sizeof(JamBaseHeader)),
              before.Headers.substr(sizeof(JamBaseHeader)) +
                  after.Headers.substr(before.Headers.size()));
    EXPECT_EQ(after.Text.substr(0, before.Text.size()), before.Text);
    EXPECT_EQ(HeaderAt(after, after.Index[2].HdrOffset).MessageNumber, 3u);
    Import();
    EXPECT_EQ(GetLe32(NetOrigins.LastImport.Read), 1u);
    EXPECT_EQ(Text(13), "whole");
}

TEST_F(NetJamTest, ADamagedBaseIsRefusedWithAWarningAndNothingWritten) {
    Append(Remote("Ann", "first", "20261222070000", "21:1/101 00000001"));
    const std::string hdr = Jam(".jhr");
    const std::string idx = Jam(".jdx");
    const std::string txt = Jam(".jdt");
    struct Case {
        const char* Name;
        std::string Header;
        std::string Index;
    };
    const Case cases[] = {
        {"fixed header without its signature", "JAX" + hdr.substr(3), idx},
        {                           "empty header file beside a message",                                  "",                   idx   },
        {    "fixed header cut short",                                hdr.substr(0,                                                  600),    idx},
        { "index cut inside an entry",                        hdr,                                           idx.substr(0,    5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteFile("jam/wall.jhr", c.Header);
        WriteFile("jam/wall.jdx", c.Index);
        std::filesystem::remove(Dir() + "QUARVEX.LOG");
        EXPECT_EQ(TryAppend(Remote("Bo", "b", "20261222070001", "21:1/101 00000002")),
                  JamAppendResult::Damaged);
        StartWall();
        const ImportOutcome got = Import();
        EXPECT_EQ(Jam(".jhr"), c.Header);
        EXPECT_EQ(Jam(".jdx"), c.Index);
        EXPECT_EQ(Jam(".jdt"), txt);
        EXPECT_FALSE(got.Reported);
        EXPECT_EQ(Text(13), "");
        EXPECT_NE(ReadFile("QUARVEX.LOG").find("is not a JAM base"), std::string::npos)
            << ReadFile("QUARVEX.LOG");
    }
}

TEST_F(NetJamTest, AnEntryLeadingNowhereIsPassedOverOnceAndTheNextLookGoesOnAfterIt) {
    Append(Remote("Ann", "first", "20261222070000", "21:1/101 00000001"));
    // A second entry whose header lies past the end of the header file.
    std::ofstream(base_ + ".jdx", std::ios::binary | std::ios::app)
        .write("\0\0\0\0\xff\xff\xff\x7f", 8);
    StartWall();
    Import();
    EXPECT_EQ(GetLe32(NetOrigins.LastImport.Read), 2u);
    EXPECT_EQ(Skipped(SkipReason::Unreadable), 1u);
    // The next liner is the only message the next look reads: the damaged entry is not
    // taken for a base made again.
    Append(Remote("Bo", "second", "20261222070100", "21:1/101 00000002"));
    Import();
    EXPECT_EQ(GetLe32(NetOrigins.LastImport.Read), 1u);
    EXPECT_EQ(Skipped(SkipReason::Duplicate), 0u);
    EXPECT_EQ(Text(13), "second");
}

TEST_F(NetJamTest, ABaseWhoseMakingWasCutOffIsMadeWholeByTheNextAppend) {
    WriteFile("jam/wall.jhr", "");
    WriteFile("jam/wall.jdx", "");
    WriteFile("jam/wall.jdt", "");
    StartWall();
    EXPECT_FALSE(Import().Reported);
    EXPECT_EQ(ReadFile("QUARVEX.LOG").find("warning"), std::string::npos);
    Append(Remote("Ann", "first", "20261222070000", "21:1/101 00000001"));
    const Base b = ReadBase();
    EXPECT_EQ(std::string(b.Header.Signature, 4), std::string("JAM\0", 4));
    EXPECT_EQ(b.Header.BaseMsgNum, 1u);
    ASSERT_EQ(b.Index.size(), 1u);
    Import();
    EXPECT_EQ(Text(13), "first");
}

TEST_F(NetJamTest, EveryMessageIsConsideredOnceInBoundedLooksAndAcrossAPack) {
    // 1030 messages at once: a liner first, ordinary mail, a liner last. One look reads
    // ImportVisitLimit of them, the next the rest; neither liner is lost or taken twice.
    Append(Remote("Ann", "first", "20261222070000", "21:1/101 00000001"));
    {
        // The ordinary messages written straight into the files, as a fast tosser would.
        Base b = ReadBase();
        const JamMessage ordinary = [] {
            JamMessage m{};
            std::memcpy(m.Header.Signature, "JAM", 4);
            m.Header.Revision = 1;
            m.Header.Attribute = JamMsgTypeEcho | JamMsgSent;
            m.Header.TxtLen = 6;
            std::memcpy(m.Text, "hello\r", 6);
            return m;
        }();
        std::ofstream h(base_ + ".jhr", std::ios::binary | std::ios::app);
        std::ofstream x(base_ + ".jdx", std::ios::binary | std::ios::app);
        std::ofstream t(base_ + ".jdt", std::ios::binary | std::ios::app);
        std::uint64_t at = b.Headers.size();
        for (std::uint32_t i = 0; i < 1028; ++i) {
            JamMsgHeader mh = ordinary.Header;
            mh.MessageNumber = 2 + i;
            mh.TxtOffset = static_cast<std::uint32_t>(b.Text.size() + 6 * i);
            const JamIndex e{0, static_cast<std::uint32_t>(at)};
            h.write(reinterpret_cast<const char*>(&mh), sizeof mh);
            x.write(reinterpret_cast<const char*>(&e), sizeof e);
            t.write("hello\r", 6);
            at += sizeof mh;
        }
    }
    Append(Remote("Bo", "last", "20261222070100", "21:1/101 00000002"));
    StartWall();
    Import();
    EXPECT_EQ(GetLe32(NetOrigins.LastImport.Read), static_cast<std::uint32_t>(ImportVisitLimit));
    EXPECT_EQ(Skipped(SkipReason::Backlog), 1030u - ImportVisitLimit);
    EXPECT_EQ(Text(13), "first");
    Import();
    EXPECT_EQ(GetLe32(NetOrigins.LastImport.Read), 1030u - ImportVisitLimit);
    EXPECT_EQ(Skipped(SkipReason::Backlog), 0u);
    EXPECT_EQ(Text(12), "first");
    EXPECT_EQ(Text(13), "last");
    EXPECT_TRUE(TallyIs({
        {1, "Ann", 1},
        {2, "Bo",  1}
    }));

    // A pack: the base written anew with the two liners alone, numbered from 500, and a new
    // liner after them. Only the new one is taken, and nobody is credited twice.
    const Base b = ReadBase();
    std::filesystem::remove(base_ + ".jhr");
    std::filesystem::remove(base_ + ".jdx");
    std::filesystem::remove(base_ + ".jdt");
    JamBaseHeader fresh = b.Header;
    fresh.BaseMsgNum = 500;
    fresh.ActiveMsgs = 0;
    WriteFile("jam/wall.jhr", std::string(reinterpret_cast<const char*>(&fresh), sizeof fresh));
    WriteFile("jam/wall.jdx", "");
    WriteFile("jam/wall.jdt", "");
    Append(Remote("Ann", "first", "20261222070000", "21:1/101 00000001"));
    Append(Remote("Bo", "last", "20261222070100", "21:1/101 00000002"));
    Append(Remote("Cy", "after the pack", "20261222070200", "21:1/101 00000003"));
    Import();
    EXPECT_EQ(GetLe32(NetOrigins.LastImport.Read), 3u);
    EXPECT_EQ(Skipped(SkipReason::Duplicate), 2u);
    EXPECT_EQ(Text(11), "first");
    EXPECT_EQ(Text(12), "last");
    EXPECT_EQ(Text(13), "after the pack");
    EXPECT_TRUE(TallyIs({
        {1, "Ann", 1},
        {2, "Bo",  1},
        {3, "Cy",  1}
    }));
}

TEST_F(NetJamTest, WhileAnotherProgramHoldsTheBasesLockTheImportWaitsForTheNextLook) {
    Append(Remote("Ann", "first", "20261222070000", "21:1/101 00000001"));
    StartWall();
    EXPECT_TRUE(Import().Reported);
    EXPECT_FALSE(Import().Changed);

    // Another program holds the base's lock (an open file description's lock conflicts with
    // the door's record lock as another process's would): the new liner waits for a look
    // after the lock is gone.
    Append(Remote("Bo", "second", "20261222070100", "21:1/101 00000002"));
    const int fd = ::open((base_ + ".jhr").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &fl), 0);
    EXPECT_FALSE(Import().Reported);
    EXPECT_EQ(Text(13), "first");
    ::close(fd);
    EXPECT_TRUE(Import().Reported);
    EXPECT_EQ(Text(13), "second");
}

TEST_F(NetJamTest, ALinerWhoseAppendNeverHappenedIsSentAtTheNextVisit) {
    ASSERT_NO_FATAL_FAILURE(SaveCysLiner());
    const std::string hdr = Jam(".jhr");
    const std::string idx = Jam(".jdx");
    const std::string txt = Jam(".jdt");
    ASSERT_NO_FATAL_FAILURE(SaveCysLiner());
    const MsgIdText second = Origin(13).MsgId;
    // As if the second save had ended after the data files and before its append.
    WriteFile("jam/wall.jhr", hdr);
    WriteFile("jam/wall.jdx", idx);
    WriteFile("jam/wall.jdt", txt);
    FreshWall();
    UseScratchAsHome();
    NetOrigins = OriginRecord{};
    ASSERT_EQ(fake::Run(LoadDataFiles), -1);
    ASSERT_EQ(fake::Run([] { NetImportAtStart("import echomail"); }), -1);
    Base b = ReadBase();
    ASSERT_EQ(b.Index.size(), 2u);
    NetLiner l{};
    ASSERT_EQ(ReadBack(b, 1, l), MsgVerdict::Liner);
    EXPECT_EQ(StrView(l.MsgId), StrView(second));
    // Found there at the next look, it is not sent a third time.
    ASSERT_EQ(fake::Run([] { NetImportAtStart("import echomail"); }), -1);
    ASSERT_EQ(fake::Run([] { NetImportAtStart("import echomail"); }), -1);
    EXPECT_EQ(ReadBase().Index.size(), 2u);
}

} // namespace
