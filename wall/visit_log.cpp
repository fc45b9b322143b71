// The visit's line in the log, put together when the program ends:
//   2026-12-22 07:03:38 node=1 user="Jane Caller" line=COM1:stdio end=time-up exit=0 liner=lost
// The ending is told from what the kit and the wall left behind: the ending's exit code and
// report, the time-up flag, whether the line was opened. Nothing here can stop a visit.
#include "wall/visit_log.h"

#include "door/door_state.h"
#include "door/idle_limit.h"
#include "door/log.h"
#include "door/platform/console.h"
#include "door/platform/end_handling.h"
#include "door/platform/fossil.h"
#include "wall/net_wall.h"
#include "wall/settings.h"
#include "wall/wall_state.h"

VisitLogRecord VisitLog;

static EndHandler SavedEndHandler;

// What backs the caller's port, in the words of FOSSIL_COM<n> (as the variable, a drop
// file's handle or the default device gives it); the line itself is the platform's
// business, this is only its name in the log.
static std::string_view LineKind(std::uint8_t com) {
    const std::string_view v = FossilLineValue(static_cast<std::int16_t>(com - 1));
    constexpr struct {
        std::string_view Prefix;
        std::string_view Kind;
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
static std::string_view EndingName() {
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
    LogLineRecord fields{};
    LogPut(fields, "user=");
    LogPutQuoted(fields, StrView(DoorState.UserName));
    LogPut(fields, " line=");
    if (DoorState.ComNumber == 0) {
        LogPut(fields, "local");
    } else {
        LogPut(fields, "COM");
        LogPutNumber(fields, DoorState.ComNumber);
        LogPut(fields, ":");
        LogPut(fields, LineKind(DoorState.ComNumber));
    }
    LogPut(fields, " end=");
    LogPut(fields, EndingName());
    LogPut(fields, " exit=");
    LogPutNumber(fields, EndingExitCode());
    if (EndingErrorPlace()[0] != '\0') {
        LogPut(fields, " place=");
        LogPutQuoted(fields, EndingErrorPlace());
    }
    LogPut(fields, " liner=");
    LogPut(fields, !LinerWritten ? "none" : VisitLog.LinerSaved ? "saved" : "lost");
    LogWrite(fields);
    SetEndHandler(SavedEndHandler);
}

void LogImportWarnings(const ImportReport& report) {
    constexpr SkipReason faults[] = {SkipReason::Malformed, SkipReason::FutureVersion,
                                     SkipReason::TooLarge, SkipReason::Unreadable,
                                     SkipReason::FutureTime};
    LogLineRecord text{};
    LogPut(text, "network import passed over");
    bool any = false;
    for (const SkipReason r : faults) {
        const std::uint32_t n = GetLe32(report.Skipped[static_cast<int>(r)]);
        if (n == 0) {
            continue;
        }
        LogPut(text, any ? ", " : " ");
        LogPutNumber(text, static_cast<std::int32_t>(n));
        LogPut(text, " ");
        LogPut(text, SkipReasonName(r));
        any = true;
    }
    if (any) {
        LogWarning(std::string_view(text.Text, text.Len));
    }
}

void LogSaveRecovered() {
    LogWarning("a save cut short was finished or undone from its record (QUARVEX.JNL)");
}

void StartVisitLog() {
    const std::string_view file = StrView(Settings.Log.File);
    String255 path{};
    if (!file.empty()) {
        path = file[0] == '/' ? String255{} : HomeDir;
        StrAppend(path, file); // a name cut short here is no log (LogSetFile)
    }
    LogSetFile(path, Settings.Log.LimitKb * 1024u);
    VisitLog = VisitLogRecord{};
    SavedEndHandler = GetEndHandler();
    SetEndHandler(VisitEndHandler);
}
