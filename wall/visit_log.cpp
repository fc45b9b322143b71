// The visit's line in the log, put together when the program ends:
//   2026-12-22 07:03:38 node=1 user="Jane Caller" line=COM1:stdio end=time-up exit=0 liner=lost
// The ending is told from what the kit and the wall left behind: the ending's exit code and
// report, the time-up flag, whether the line was opened. Nothing here can stop a visit.
#include "wall/visit_log.h"

#include "door/door_state.h"
#include "door/end_chain.h"
#include "door/idle_limit.h"
#include "door/log.h"
#include "door/platform/console.h"
#include "door/platform/end_handling.h"
#include "door/platform/fossil.h"
#include "door/platform/log_file.h"
#include "wall/net/net_wall.h"
#include "wall/settings.h"
#include "wall/store/file_names.h"
#include "wall/store/install.h"
#include "wall/store/wall_state.h"

VisitLogRecord VisitLog;

// What backs the caller's port, in the words of FOSSIL_COM<n> (as the variable, a drop
// file's handle or the default device gives it); the line itself is the platform's
// business, this is only its name in the log.
static TextView LineKind(uint8_t com) {
    const TextView v = FossilLineValue(static_cast<int16_t>(com - 1));
    constexpr struct {
        TextView Prefix;
        TextView Kind;
    } kinds[] = {
        {"stdio",   "stdio" },
        {"fd:",     "fd"    },
        {"telnet:", "telnet"},
        {"tcp:",    "tcp"   },
    };
    for (const auto& k : kinds) {
        if (v.starts_with(k.Prefix)) {
            return k.Kind;
        }
    }
    return "device";
}

// How the visit ended, from what the ending left behind.
static TextView EndingName() {
    if (EndingErrorPlace()[0] != '\0') {
        return "runtime-error";
    }
    if (DoorState.DropFileDamaged) {
        return "drop-file-damaged";
    }
    if (VisitLog.NeedsAnsi) {
        return "needs-ansi";
    }
    if (VisitLog.Completed) {
        return "normal";
    }
    if (IdleLimit.Ended) {
        return "idle";
    }
    if (DoorState.TimeUp && !DoorState.WatchEnabled) {
        return "time-up";
    }
    if (EndingExitCode() == 255) {
        return "break"; // Ctrl-C or Ctrl-\ on the local console, or a terminate signal
    }
    if (EndingExitCode() != 0) {
        return "exit";
    }
    if (!DoorState.FossilActive) {
        return "line-not-opened";
    }
    return DoorState.LocalMode ? "local-input-closed" : "carrier-lost";
}

static void VisitEndHandler() {
    // The fields after the caller's name first: a name of any length leaves them room.
    LogLineRecord tail{};
    LogPut(tail, " line=");
    if (DoorState.ComNumber == 0) {
        LogPut(tail, "local");
    } else {
        LogPut(tail, "COM");
        LogPutNumber(tail, DoorState.ComNumber);
        LogPut(tail, ":");
        LogPut(tail, LineKind(DoorState.ComNumber));
    }
    LogPut(tail, " end=");
    LogPut(tail, EndingName());
    LogPut(tail, " exit=");
    LogPutNumber(tail, EndingExitCode());
    if (EndingErrorPlace()[0] != '\0') {
        LogPut(tail, " place=");
        LogPutQuoted(tail, EndingErrorPlace());
    }
    LogPut(tail, " liner=");
    LogPut(tail, !LinerWritten ? "none" : VisitLog.LinerSaved ? "saved" : "lost");
    LogLineRecord fields{};
    LogPut(fields, "user=");
    LogPutQuoted(fields, StrView(DoorState.UserName), tail.Len);
    LogPut(fields, TextView(tail.Text, tail.Len));
    LogWrite(fields);
}
static EndLink VisitEnd{VisitEndHandler, nullptr};

void LogImportWarnings(const ImportReport& report) {
    constexpr SkipReason faults[] = {SkipReason::Malformed, SkipReason::FutureVersion,
                                     SkipReason::TooLarge, SkipReason::Unreadable,
                                     SkipReason::FutureTime};
    LogLineRecord text{};
    LogPut(text, "network import passed over");
    bool any = false;
    for (const SkipReason r : faults) {
        const uint32_t n = GetLe32(report.Skipped[static_cast<int>(r)]);
        if (n == 0) {
            continue;
        }
        LogPut(text, any ? ", " : " ");
        LogPutNumber(text, static_cast<int32_t>(n));
        LogPut(text, " ");
        LogPut(text, SkipReasonName(r));
        any = true;
    }
    if (any) {
        LogWarning(TextView(text.Text, text.Len));
    }
}

void LogSaveRecovered() {
    LogWarning("a save cut short was finished or undone from its record (QUARVEX.JNL)");
}

// The door's own files beside the program: a line appended to any of them makes it unsound
// (and to plinthar.ini, the settings refuse every later visit).
constexpr const char* OwnFiles[] = {SettingsFileName,   WallFileName,      TallyFileName,
                                    OriginsFileName,    InstallRecordName, LockFileName,
                                    LockKeeperFileName, ScreenFileName};
constexpr int OwnFileCount = sizeof OwnFiles / sizeof OwnFiles[0];

// The log's path for a [log] file value: in the door's folder unless it is a full path.
// False when the path would not fit with its old copy's ".1" behind it.
static bool LogPathOf(TextView file, String255& path) {
    path = file.starts_with('/') ? String255{} : HomeDir;
    if (StrLength(path) + file.size() + 2 > sizeof path.Text) {
        path = String255{};
        return false;
    }
    StrAppend(path, file);
    return true;
}

// Why the log at `path` must not be used, as the files are really opened (names matched
// without regard to case, links in the way followed): false when it may.
static bool LogFault(const String255& path, const String255& program, String255& why) {
    const int landing = LogLandsIn(path, program, HomeDir, OwnFiles, OwnFileCount);
    why = String255{};
    if (landing == LogIsAFolder) {
        StrStore(why, "a folder, not a file");
    } else if (landing == 0) {
        StrStore(why, "the program itself");
    } else if (landing > 0) {
        StrStore(why, OwnFiles[landing - 1]);
        StrAppend(why, ", a file of the door's own");
    }
    return StrLength(why) != 0;
}

// A refused settings file in the log it names, when that one is sound, else in the default
// log: under a board that shows the door's standard output to the caller, the sysop has
// nowhere else to read it. The drop file is not read yet, so the node is 0.
static void LogSettingsRefusal(TextView message, const LogSettingsRecord& log) {
    String255 path{};
    String255 why{};
    if (StrLength(log.File) == 0) {
        return; // the log is turned off
    }
    const String255 program = ProgramPath();
    if (!LogPathOf(StrView(log.File), path) || LogFault(path, program, why)) {
        if (!LogPathOf(DefaultLogFile, path) || LogFault(path, program, why)) {
            return;
        }
    }
    LogSetFile(path, log.LimitKb * 1024u);
    LogLineRecord text{};
    LogPut(text, "stopped at start: ");
    LogPut(text, message);
    LogWarning(TextView(text.Text, text.Len));
}

void SendSettingsRefusalsToLog() { SetSettingsRefusalSink(LogSettingsRefusal); }

[[noreturn]] static void RefuseLogFile(TextView why) {
    String255 message{};
    StrStore(message, SettingsFileName);
    StrAppend(message, ": [log] file: ");
    StrAppend(message, why);
    RefuseSettings(StrView(message));
}

void StartVisitLog(const String255& program) {
    const TextView file = StrView(Settings.Log.File);
    String255 path{};
    if (!file.empty()) {
        String255 why{};
        // The default name too long is a folder path too long for the data files' names as
        // well, and their load names the folder: that log is simply none.
        if (!LogPathOf(file, path) && file != DefaultLogFile) {
            RefuseLogFile("too long in the door's folder (its path and .1 over 255 bytes)");
        }
        if (StrLength(path) != 0 && LogFault(path, program, why)) {
            RefuseLogFile(StrView(why));
        }
    }
    LogSetFile(path, Settings.Log.LimitKb * 1024u);
    VisitLog = VisitLogRecord{};
    JoinEndChain(VisitEnd);
}
