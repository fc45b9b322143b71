// What the sysop's tool shares between its files: the commands, the plain look at a data
// file (present? how long?), and code page 437 to and from the terminal's character set. The
// records, the lock and the safe save are the wall's own (wall/store/records.h,
// wall/store/data_files.h); none is redefined.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "door/counted_string.h"

// Exit statuses: done, refused (nothing found to change, files not sound), bad arguments.
// A failed file operation ends with the wall's run-time error report and its number.
constexpr int ExitDone = 0;
constexpr int ExitRefused = 1;
constexpr int ExitUsage = 2;

constexpr const char* ToolName = "plinthar-sysop";
// The longest name the records hold; a longer length byte never comes from the door.
constexpr int NameLimit = 24;

int ShowCommand(bool ansi);
int TopCommand();
int DeleteCommand(int liner);
int RenameCommand(const std::string& oldName, const std::string& newName);
int ForgetCommand(const std::string& name);
int CheckCommand();
// `reset`: the wall (and with `tally` the tally) as a first visit makes it, under the lock.
int ResetCommand(bool tally);
enum class ExportKind : std::uint8_t { Json, Html, Page };
// `export --json`, `--html` or `--page` (with `all`, the liners no caller wrote as well), to
// standard output or, when `output` is not empty, in place of the file of that name, whole.
int ExportCommand(ExportKind kind, bool all, const std::string& output);
// `net` (what = "") and `net import`.
int NetCommand(const std::string& what);
// Whether liner N came from another board, by QUARVEX.NET, and which.
bool LinerIsRemote(int liner, std::string& board);
// Whether liner N was written here and sent to the other boards, and its MSGID.
bool LinerWasSent(int liner, std::string& msgId);

// The path of `name` in HomeDir.
String255 InHome(const char* name);
// Says once, on standard error, that a command waits for the door's lock, and for whom.
void WhileLockWaits(std::int32_t holder, std::uint32_t waitedMs);

// One data file as it lies in HomeDir, looked at without the door's rules: whether it is
// there, whether it can be read, and its length in bytes.
struct FileLook {
    bool Present;  // something of that name that is not a folder
    bool Readable; // and it opens for reading
    std::uint64_t Size;
    bool Special; // a pipe, a device or a link to one: never read, the door refuses it
};

// Looks at `name` in HomeDir; when `record` is given, its first `size` bytes land there
// (zeros where the file is shorter).
FileLook LookAtFile(const char* name, void* record, std::uint32_t size);
// Why a file cannot give a whole record of `size` bytes, as one line for the sysop, or ""
// when it can.
std::string WhyNotUsable(const char* name, const FileLook& look, std::uint32_t size);
// Whether both the wall's and the tally's look give a whole record; when not, says why on
// standard error, each reason followed by "; " and `outcome` ("nothing changed").
bool BothUsable(const FileLook& wall, const FileLook& tally, const char* outcome);

// The text of one code page 437 byte in the terminal's character set (byte 0 as a space;
// the low control bytes as their code page 437 pictures, so no control byte ever reaches
// the terminal; '?' for what that set cannot show).
void AppendGlyph(std::string& out, std::uint8_t b);
// The Unicode code point that shows one code page 437 byte as DOS drew it: the low control
// bytes as their pictures, byte 0 as a space.
std::uint16_t Cp437Picture(std::uint8_t b);
// A name from the command line, in the terminal's character set, as code page 437 bytes.
// False, with the reason for the sysop in `why`, when the bytes are not text of that set or
// a character has no code page 437 byte.
bool NameFromArgument(std::string_view arg, std::string& name, std::string& why);
// A name from the data files, in the terminal's character set.
std::string NameForTerminal(std::string_view cp437);
