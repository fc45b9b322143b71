// The visit from start to end: the door's own folder and the BBS's, the drop file, the
// line, the wall and its menu, the farewell banner, and the save when a liner was written.
// RunDoor never returns; every ending goes through the kit's end handler.
#include "wall/main_flow.h"

#include "door/charset.h"
#include "door/door_state.h"
#include "door/drop_file.h"
#include "door/idle_limit.h"
#include "door/output.h"
#include "door/platform/console.h"
#include "wall/editor.h"
#include "wall/layout.h"
#include "wall/menu.h"
#include "wall/moderation.h"
#include "wall/net_flow.h"
#include "wall/screens.h"
#include "wall/settings.h"
#include "wall/store/data_files.h"
#include "wall/store/file_names.h"
#include "wall/store/version.h"
#include "wall/store/wall_state.h"
#include "wall/tally.h"
#include "wall/visit_log.h"
#include "wall/visit_save.h"

constexpr char DirSeparator = '/';

// The folder of the program's own file, separator kept; empty when the path has none.
static void FindHomeDir(const String255& program) {
    const TextView p = StrView(program);
    const size_t last = p.rfind(DirSeparator);
    HomeDir = String255{};
    if (last != TextView::npos) {
        StrStore(HomeDir, SubView(p, 0, last + 1));
    }
}

static String255 InFolder(const String255& folder, TextView name) {
    String255 path = folder;
    StrAppend(path, name);
    return path;
}

static String255 InHome(TextView name) { return InFolder(HomeDir, name); }

static Door32Choices Door32Settings() {
    const TextView socket = StrView(Settings.Door.Door32Socket);
    // The settings' check let only the words through, and they differ in their first letter.
    auto is = [](TextView value, char first) {
        return !value.empty() && (value[0] | 0x20) == first;
    };
    return {.UseAlias = is(StrView(Settings.Door.Door32Name), 'a'),
            .Socket = is(socket, 't')   ? Door32Socket::Telnet
                      : is(socket, 'p') ? Door32Socket::Plain
                                        : Door32Socket::Auto};
}

// A caller whose terminal is plain ASCII (DOOR32.SYS emulation 0) cannot see the wall: one
// plain line says so, and the visit ends with nothing drawn and nothing saved.
[[noreturn]] static void RefuseAsciiCaller() {
    OpenLine(DoorState.ComNumber);
    SendLine("This door needs an ANSI terminal. Turn on ANSI and come back.");
    FlushOutput();
    DelayMs(500);
    VisitLog.NeedsAnsi = true;
    Halt(0);
}

static void BannerText() { SetColor(WallLayout.BannerText, WallLayout.Background); }
static void BannerName() { SetColor(WallLayout.BannerName, WallLayout.Background); }

// Two lines in dark grey with the names in white; the colour stays dark grey after them.
static void SendBanner() {
    BannerText();
    SendString("Thnx for using this [");
    BannerName();
    SendString("Valdrimor");
    BannerText();
    SendString("] production - Code by [");
    BannerName();
    SendString("Skelvane");
    BannerText();
    SendLine("]");
    SendString("[");
    BannerName();
    static constexpr auto Version = WithVersion("Plinthar (Version ", ")");
    SendString(Version.Text);
    BannerText();
    SendLine("]");
}

// While the save waits more than a second for another node's lock, a line under the banner
// says why the screen stands still; it is taken away once the save is through, so a save
// that does not wait sends not a byte of it.
static bool SaveWaitShown;

static void ShowSaveWait(uint32_t waitedMs) {
    if (SaveWaitShown || waitedMs < 1000) {
        return;
    }
    SaveWaitShown = true; // first, since sending comes back through the guards
    String255 message{};
    StrStore(message, StrView(AnsiColorSeq[AnsiLightRed])); // as the kit's messages
    StrAppend(message, "\xfe HOLD ON! The wall is being saved.....");
    SendString(message);
    FlushOutput();
}

// CR back to the line's start, ESC "[K" erases it to its end; the banner's colour again.
static void HideSaveWait() {
    if (!SaveWaitShown) {
        return;
    }
    SaveWaitShown = false;
    SendString("\r\x1b[K");
    SendColorAgain();
    FlushOutput();
}

void RunDoor() {
    const String255 program = ProgramPath(); // asked once: the log's check needs it too
    FindHomeDir(program);
    RaDir = LookupEnvVar("RA");
    if (StrLength(RaDir) == 0) {
        ConsoleWriteText("[\xfe] YOU MUST SET THE 'RA' ENVIRONMENT STRING\r\n");
        Halt(255);
    }
    if (StrLast(RaDir) != DirSeparator) {
        StrAppendChar(RaDir, DirSeparator);
    }
    // DOOR.SYS first; a board that writes only DOOR32.SYS gets that one read.
    // Asked in upper case, the spelling boards write and the first the lookup tries: any
    // spelling answers alike.
    const bool doorSys = FileExists(InFolder(RaDir, "DOOR.SYS"));
    const bool door32 = !doorSys && FileExists(InFolder(RaDir, "DOOR32.SYS"));
    if (!doorSys && !door32) {
        ConsoleWriteText("[\xfe] 'DOOR.SYS' NOT FOUND\r\n");
        Halt(255);
    }
    SendSettingsRefusalsToLog();
    LoadSettings(HomeDir);
    LoadModeration(HomeDir);
    NetConfigure();
    StartVisitLog(program);
    if (door32) {
        ReadDoor32File(RaDir, Door32Settings());
    } else {
        ReadDropFile(RaDir);
    }
    StartIdleLimit(Settings.Door.IdleLimit, WallLayout.Message.Column, WallLayout.Message.Row);
    if (DoorState.Door32Loaded && DoorState.Door32Emulation == 0) {
        RefuseAsciiCaller();
    }
    OpenPort(DoorState.ComNumber);
    StartCharset(StrView(Settings.Door.Charset), StrView(Settings.Door.Keys));
    LoadDataFiles();
    if (NetworkOn()) {
        NetImportAtStart("import echomail");
    }
    SendTextFile(InHome(ScreenFileName));
    DrawTopSix();
    DrawWall();
    uint8_t choice = RunMenu();
    while (choice == MenuWrite && CallerAtLimit(DoorState.UserName)) {
        TellCallerAtLimit(); // the caller reads on, or leaves
        choice = RunMenu();
    }
    if (choice == MenuWrite) {
        EditLiner();
        if (LinerWritten && LinerHoldsWord(Liner(LinersOnWall))) {
            TellLinerRefused(); // and the visit ends as a quit does
            LinerWritten = false;
        }
    }
    ClearScreen();
    SendBanner();
    if (LinerWritten) {
        FlushOutput(); // a caller who hangs up during the banner ends the visit here, unsaved
        LinerWritten = CountCallerSave(DoorState.UserName);
    }
    if (LinerWritten) {
        CreditAuthor(); // the credit leaves the tally in order
        SaveDataFilesWaiting(ShowSaveWait);
        HideSaveWait();
        VisitLog.LinerSaved = true;
    } else {
        DelayMs(500);
    }
    VisitLog.Completed = true;
    Halt(0);
}
