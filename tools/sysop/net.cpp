// The tool's look at the network wall: `net` shows the [network] settings, which liners
// came from which board, and the last import with what it passed over and why; `net
// import` takes in the waiting mail now, as a visit's start does. Origins are read from
// QUARVEX.NET and matched to the wall's liners as the door matches them.
#include <cstdio>
#include <cstring>
#include <string>

#include "door/platform/console.h"
#include "tools/sysop/sysop.h"
#include "wall/moderation.h"
#include "wall/net/net_import.h"
#include "wall/net/net_seen.h"
#include "wall/net/net_wall.h"
#include "wall/net_flow.h"
#include "wall/settings.h"
#include "wall/store/data_files.h"
#include "wall/store/file_names.h"
#include "wall/store/records.h"
#include "wall/store/wall_state.h"
#include "wall/visit_save.h"

static std::string WhenText(const char* when) {
    if (when[0] == 0) {
        return "never";
    }
    const std::string w(when, 14);
    return w.substr(0, 4) + "-" + w.substr(4, 2) + "-" + w.substr(6, 2) + " " + w.substr(8, 2) +
           ":" + w.substr(10, 2) + ":" + w.substr(12, 2) + " UTC";
}

// QUARVEX.SEE as it lies, when it is whole and belongs with QUARVEX.NET.
static bool ReadSeen() {
    const FileLook seen = LookAtFile(SeenFileName, &NetSeen, sizeof NetSeen);
    const bool whole = seen.Present && seen.Size == sizeof NetSeen &&
                       std::memcmp(NetSeen.Magic, SeenMagic, sizeof SeenMagic) == 0 &&
                       GetLe32(NetSeen.Pair) == GetLe32(NetOrigins.SeenPair);
    if (!whole) {
        NetSeen = SeenRecord{};
    }
    return whole;
}

// QUARVEX.NET as it lies, matched to the wall as it lies; false when either is not whole.
static bool ReadOrigins() {
    const FileLook wall = LookAtFile(WallFileName, &LinerWall, sizeof LinerWall);
    OriginRecord known{};
    const FileLook net = LookAtFile(OriginsFileName, &known, sizeof known);
    if (!WhyNotUsable(WallFileName, wall, sizeof LinerWall).empty() || !net.Present ||
        net.Size < sizeof known) {
        ClearOrigins();
        return false;
    }
    AttachOrigins(known);
    return true;
}

static void PrintReport() {
    const ImportReport& r = NetOrigins.LastImport;
    if (r.When[0] == 0) {
        std::printf("last import with new mail: none yet\n");
    } else {
        std::printf("last import with new mail: %s: %u read, %u taken onto the wall\n",
                    WhenText(r.When).c_str(), GetLe32(r.Read), GetLe32(r.Taken));
    }
    for (int i = 0; i < ReportedReasons; ++i) {
        const std::uint32_t n = ReportSkipped(r, static_cast<SkipReason>(i));
        if (n != 0) {
            std::printf("  passed over %u: %s\n", n, SkipReasonName(static_cast<SkipReason>(i)));
        }
    }
    std::printf("last MSGID serial %08x\n", GetLe32(NetOrigins.LastSerial));
    if (!ReadSeen()) {
        std::printf("%s: none that belongs with %s (the next import makes it again from the "
                    "area)\n",
                    SeenFileName, OriginsFileName);
        return;
    }
    std::printf("left for the next look: %u\n", GetLe32(NetSeen.Left));
    if (GetLe32(NetSeen.HighNumbers) != 0) {
        std::printf("passed over %u numbered above %u: no tosser can number on from there; "
                    "renumber the area (crashmaint PACK)\n",
                    GetLe32(NetSeen.HighNumbers), AreaHighestNumber);
    }
    int waiting = 0;
    int resend = 0;
    for (const OwnLiner& o : NetSeen.Own) {
        waiting += o.State != OwnState::Free ? 1 : 0;
        resend += o.State == OwnState::Resend ? 1 : 0;
    }
    std::printf("liners written here and not yet seen sent by the tosser: %d", waiting);
    if (resend != 0) {
        std::printf(" (%d to be sent again)", resend);
    }
    std::printf("\n");
}

// Why the network is off, in words for the sysop: no settings file at all, or one without
// the section.
static std::string NetworkOffReason() {
    std::uint8_t attr = 0;
    if (!GetFileAttr(InHome(SettingsFileName), attr)) {
        return std::string("no ") + SettingsFileName + " in " +
               (StrLength(HomeDir) == 0 ? std::string("the current folder")
                                        : std::string(StrView(HomeDir)));
    }
    return std::string("no [network] section in ") + SettingsFileName;
}

// The [network] rows of the settings table: each value when the network is on; what each
// one is for when it is off, so that the sysop sees what the section takes.
static void PrintSettings() {
    const SettingRows rows = KnownSettings();
    if (!NetworkOn()) {
        std::printf("network: off (%s); a [network] section in %s takes:\n",
                    NetworkOffReason().c_str(), SettingsFileName);
    } else {
        std::printf("network: on\n");
    }
    for (std::size_t i = 0; i < rows.Count; ++i) {
        const SettingRow& row = rows.First[i];
        if (std::strcmp(row.Section, "network") != 0 || row.Text == nullptr) {
            continue;
        }
        const std::string shown =
            NetworkOn() ? NameForTerminal(StrView(*row.Text)) : std::string(row.Help);
        std::printf("  %-8s %s\n", row.Key, shown.c_str());
    }
}

static int ShowNet() {
    PrintSettings();
    if (!ReadOrigins()) {
        std::printf("%s: none yet (the first visit with the network makes it)\n", OriginsFileName);
        return ExitDone;
    }
    PrintReport();
    std::printf("liners from other boards:\n");
    bool any = false;
    for (int k = 1; k <= LinersOnWall; ++k) {
        if (Origin(k).Remote != 0) {
            any = true;
            std::printf(
                "  %2d  %s @ %s, %s, %s\n", k, NameForTerminal(StrView(Liner(k).Author)).c_str(),
                NameForTerminal(StrView(Origin(k).Board)).c_str(), WhenText(Origin(k).When).c_str(),
                NameForTerminal(StrView(Origin(k).MsgId)).c_str());
        }
    }
    if (!any) {
        std::printf("  none\n");
    }
    return ExitDone;
}

static int ImportNow() {
    if (!NetworkOn()) {
        std::fprintf(stderr, "%s: the network is off (%s)\n", ToolName, NetworkOffReason().c_str());
        return ExitRefused;
    }
    LoadModeration(HomeDir); // the words a visit's import passes over
    LoadDataFiles();         // creates what a first visit would
    if (!NetImportAtStart("sysop net import")) {
        std::printf("no new mail in the area since the last look\n");
    }
    PrintReport();
    return ExitDone;
}

int NetCommand(const std::string& what) {
    LoadSettings(HomeDir);
    NetConfigure();
    return what == "import" ? ImportNow() : ShowNet();
}

bool LinerWasSent(int liner, std::string& msgId) {
    if (!ReadOrigins() || Origin(liner).Remote != 0 || Origin(liner).MsgId.Len == 0) {
        return false;
    }
    msgId = NameForTerminal(StrView(Origin(liner).MsgId));
    return true;
}

bool LinerIsRemote(int liner, std::string& board) {
    if (!ReadOrigins() || Origin(liner).Remote == 0) {
        return false;
    }
    board = NameForTerminal(StrView(Origin(liner).Board));
    return true;
}
