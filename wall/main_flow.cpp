// The visit from start to end: the door's own folder and the BBS's, the drop file, the
// line, the wall and its menu, the farewell banner, and the save when a liner was written.
// RunDoor never returns; every ending goes through the kit's end handler.
#include "wall/main_flow.h"

#include "door/door_state.h"
#include "door/drop_file.h"
#include "door/idle_limit.h"
#include "door/output.h"
#include "door/platform/console.h"
#include "wall/data_files.h"
#include "wall/editor.h"
#include "wall/layout.h"
#include "wall/menu.h"
#include "wall/net_flow.h"
#include "wall/screens.h"
#include "wall/settings.h"
#include "wall/tally.h"
#include "wall/visit_log.h"
#include "wall/wall_state.h"

constexpr char DirSeparator = '/';

// The folder of the program's own file, separator kept; empty when the path has none.
static void FindHomeDir() {
    const String255 program = ProgramPath();
    const std::string_view p = StrView(program);
    const std::size_t last = p.rfind(DirSeparator);
    HomeDir = String255{};
    if (last != std::string_view::npos) {
        StrStore(HomeDir, SubView(p, 0, last + 1));
    }
}

static String255 InHome(std::string_view name) {
    String255 path = HomeDir;
    StrAppend(path, name);
    return path;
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
    SendString("Plinthar (Version 2.00)");
    BannerText();
    SendLine("]");
}

// While the save waits more than a second for another node's lock, a line under the banner
// says why the screen stands still; it is taken away once the save is through, so a save
// that does not wait sends not a byte of it.
static bool SaveWaitShown;

static void ShowSaveWait(std::uint32_t waitedMs) {
    if (SaveWaitShown || waitedMs < 1000) {
        return;
    }
    SaveWaitShown = true; // first, since sending comes back through the guards
    String255 message{};
    StrStore(message, StrView(AnsiColorSeq[9])); // light red, as the kit's messages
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
    FindHomeDir();
    RaDir = LookupEnvVar("RA");
    if (StrLength(RaDir) == 0) {
        ConsoleWriteText("[\xfe] YOU MUST SET THE 'RA' ENVIRONMENT STRING\r\n");
        Halt(255);
    }
    if (StrLast(RaDir) != DirSeparator) {
        StrAppendChar(RaDir, DirSeparator);
    }
    String255 dropFile = RaDir;
    StrAppend(dropFile, "Door.Sys");
    if (!FileExists(dropFile)) {
        ConsoleWriteText("[\xfe] 'DOOR.SYS' NOT FOUND\r\n");
        Halt(255);
    }
    SendSettingsRefusalsToLog();
    LoadSettings(HomeDir);
    NetConfigure();
    StartVisitLog();
    ReadDropFile(RaDir);
    StartIdleLimit(Settings.Door.IdleLimit, WallLayout.Message.Column, WallLayout.Message.Row);
    OpenPort(DoorState.ComNumber);
    LoadDataFiles();
    if (NetworkOn()) {
        NetImportAtStart("import echomail");
    }
    SendTextFile(InHome("QUARVEX.ANS"));
    DrawTopSix();
    DrawWall();
    if (RunMenu() == 1) {
        EditLiner();
    }
    ClearScreen();
    SendBanner();
    if (LinerWritten) {
        FlushOutput(); // a caller who hangs up during the banner ends the visit here, unsaved
        CreditAuthor();
        SortTopTable();
        SaveDataFilesWaiting(ShowSaveWait);
        HideSaveWait();
        VisitLog.LinerSaved = true;
    } else {
        DelayMs(500);
    }
    VisitLog.Completed = true;
    Halt(0);
}
