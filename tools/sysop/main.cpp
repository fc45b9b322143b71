// plinthar-sysop: the command line of the sysop's tool. It finds the door folder, reads the
// command and its arguments, answers --help and refuses bad arguments with a usage line and
// exit status 2. It never reads DOOR.SYS or anything else of the BBS: only the wall's files.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "door/base/text_rules.h"
#include "door/platform/console.h"
#include "door/platform/end_handling.h"
#include "tools/sysop/sysop.h"
#include "wall/store/data_files.h"
#include "wall/store/records.h"
#include "wall/store/version.h"
#include "wall/store/wall_state.h"

struct Arguments {
    std::vector<std::string> Words; // the command and its operands
    std::string Dir;
    bool DirGiven;
    bool Help;
    bool Version;
    bool Ansi;
    bool Json;
    bool Html;
    bool Tally;
    bool Page;
    bool All;
    std::string Output;
    bool OutputGiven;
};

// A command's operands, checked before anything is read.
struct OperandValues {
    int Liner;
    std::string First;
    std::string Second;
};

struct CommandRow;
// Each command's operands into `operands`, a bad one refused with the command's usage line.
static void TakeLiner(const Arguments& args, const CommandRow& row, OperandValues& operands);
static void TakeTwoNames(const Arguments& args, const CommandRow& row, OperandValues& operands);
static void TakeName(const Arguments& args, const CommandRow& row, OperandValues& operands);
// Each command itself.
static int RunShow(const Arguments& args, const OperandValues& operands);
static int RunTop(const Arguments& args, const OperandValues& operands);
static int RunDelete(const Arguments& args, const OperandValues& operands);
static int RunRename(const Arguments& args, const OperandValues& operands);
static int RunForget(const Arguments& args, const OperandValues& operands);
static int RunReset(const Arguments& args, const OperandValues& operands);
static int RunCheck(const Arguments& args, const OperandValues& operands);
static int RunExport(const Arguments& args, const OperandValues& operands);
static int RunNet(const Arguments& args, const OperandValues& operands);

struct CommandRow {
    const char* Name;
    int Operands;     // how many; with Word, none or that word
    const char* Word; // the one word the command may take, or nullptr
    const char* Synopsis;
    const char* Summary;
    const char* Help;
    void (*Take)(const Arguments&, const CommandRow&, OperandValues&); // nullptr: nothing to check
    int (*Run)(const Arguments&, const OperandValues&);
};

constexpr CommandRow Commands[] = {
    {"show",   0, nullptr,  "show [--ansi]",                                       "the wall, liner 1 first, with the authors",
     "The 13 liners of the wall, liner 1 (the oldest, the top row) first: its number and\n"
     "author on one line, its 70 cells on the next, so the wall fits 80 columns, in the\n"
     "terminal's character set; a blank cell is the dark grey dot. --ansi draws the cells\n"
     "in their colours and the authors in light magenta, with the door's own colour\n"
     "sequences.\n",                                                                                           nullptr,      RunShow  },
    {"top",    0, nullptr,  "top",                                                 "the tally: place, name, liners",
     "The tally: for every author, the entry's place in the table, the name and the\n"
     "number of liners, in table order (the top six are the door's panel). An empty\n"
     "tally says so.\n",                                                                                       nullptr,      RunTop   },
    {"delete", 1, nullptr,  "delete N",                                            "remove liner N (1-13); \"Nobody\" takes liner 1",
     "Removes liner N (1-13). The older liners 1 to N-1 move down one place and an empty\n"
     "\"Nobody\" liner takes liner 1, so the wall keeps 13. The tally is left alone.\n",                       TakeLiner,    RunDelete},
    {"rename", 2, nullptr,  "rename OLD NEW",                                      "rename an author in the tally and on the wall",
     "Gives the tally entry named OLD and every liner on the wall written by OLD the name\n"
     "NEW. When NEW is already in the tally the two become one entry holding the sum of\n"
     "their liners. Names are exact: same characters, upper and lower case distinct, at\n"
     "most 24 characters. NEW holds no control code of code page 437 (00h-1Fh and 7Fh,\n"
     "typed as such or as their DOS pictures): the door shows those to callers as spaces.\n",                  TakeTwoNames, RunRename},
    {"forget", 1, nullptr,  "forget NAME",                                         "free an author's tally entry",
     "Removes NAME from the tally; its entry becomes free. The liners on the wall stay.\n",                    TakeName,     RunForget},
    {"reset",  0, nullptr,  "reset [--tally]",
     "empty the wall (and the tally) as a first visit leaves it",                                                                             "Empties the wall: 13 liners by \"Nobody\", every cell blank, byte for byte what a new\n"
     "board's first visit leaves in QUARVEX.LIN. --tally empties the tally as well: every\n"
     "entry of QUARVEX.TOP free. The files are replaced whole under the door's lock, after\n"
     "a visit that saves meanwhile. A wall too damaged for the door is emptied all the same;\n"
     "the tally must be whole, unless --tally is given. Nothing keeps the old liners: copy\n"
     "the files first (FILES says which).\n", nullptr,      RunReset },
    {"check",  0, nullptr,  "check",                                               "sizes and invariants of both files; exit 0 sound, 1 not",
     "Looks at both files: their sizes, names of at most 24 bytes, colours 0-15, a tally in\n"
     "order of most liners with free entries at 0 and every author at 1 or more, no name\n"
     "twice. Prints what it finds; exit status 0 when both files are sound, 1 when not.\n",                    nullptr,      RunCheck },
    {"export", 0, nullptr,  "export --json|--html|--page [--all] [--output FILE]",
     "the wall and the tally for a web page",                                                                                                 "Writes the wall and the tally for the board's web page, as JSON or as HTML.\n"
     "--json: the 13 liners, liner 1 first: author, board (the board a liner came from, by\n"
     "QUARVEX.NET; null for this board's own), whether a caller wrote it (false for the\n"
     "\"Nobody\" liners of a new wall), its text (blank cells as spaces, the spaces at its end\n"
     "cut) and its 70 characters as Unicode in runs of one colour, each with its colour\n"
     "number as stored and its CSS colour; then every used tally entry: place, name,\n"
     "liners. UTF-8; <, > and & are escaped. A control byte or DEL in a liner or a name\n"
     "comes out as a space, as the door draws it for a caller.\n"
     "--html: a self-contained fragment for a page, plain ASCII: the top six with their\n"
     "places under a heading, then the liners callers wrote, in their colours with the\n"
     "authors, in a monospace font on black; no script, and all text from the files is\n"
     "escaped. --all shows the liners no caller wrote as well.\n"
     "--page: that fragment in a whole HTML document (title, character set, a black page)\n"
     "that a board can publish as it is.\n"
     "--output FILE: in place of FILE, replaced whole (a new file beside it, renamed over it,\n"
     "with its owner and mode), so a web server serves the old page or the new, never half\n"
     "of one; a failed export leaves FILE as it was. Without it, standard output.\n"
     "The files are read under the door's lock (QUARVEX.LCK), held only while they are read;\n"
     "the wait for it is at most 30 s.\n",                        nullptr,      RunExport},
    {"net",    0, "import", "net [import]",                                        "the network wall: settings, origins, the last import",
     "Without an argument: the [network] settings of plinthar.ini (what each one is for, when\n"
     "the file has none), the liners of the wall that came from other boards (author, board,\n"
     "date, MSGID), and the last import that found new mail: how many messages it read and\n"
     "took, and what it passed over and why; what waits for the next look, messages numbered\n"
     "too near the top to number on from, and this board's liners not yet seen sent. `net\n"
     "import` takes in the waiting mail now, under the door's lock, as a visit's start does.\n",               nullptr,      RunNet   },
};

static const CommandRow* FindCommand(std::string_view name) {
    for (const CommandRow& row : Commands) {
        if (name == row.Name) {
            return &row;
        }
    }
    return nullptr;
}

constexpr int SynopsisColumns = 20;

static void PrintGeneralHelp() {
    std::printf("%s: looks after the Plinthar wall (QUARVEX.LIN) and tally (QUARVEX.TOP)\n\n"
                "usage: %s [--dir DIR] COMMAND [ARGUMENTS]\n\ncommands:\n",
                ToolName, ToolName);
    for (const CommandRow& row : Commands) {
        if (std::string_view(row.Synopsis).size() > SynopsisColumns) {
            std::printf("  %s\n  %-*s %s\n", row.Synopsis, SynopsisColumns, "", row.Summary);
        } else {
            std::printf("  %-*s %s\n", SynopsisColumns, row.Synopsis, row.Summary);
        }
    }
    std::printf(
        "\noptions:\n"
        "  --dir DIR   the door folder; by default the folder of this program, the door's\n"
        "  --help      this text; with a command, that command's\n"
        "  --version   the version\n"
        "  --          ends the options, for a name that starts with '-'\n\n"
        "Text is shown and names are taken in the terminal's character set (the locale's:\n"
        "LC_ALL, LC_CTYPE, LANG), translated from and to the files' code page 437; a name\n"
        "with a character code page 437 cannot hold is refused.\n"
        "A change takes the door's lock (QUARVEX.LCK), waits while a visit saves, and\n"
        "replaces each file whole, so no file is ever left half written.\n\n"
        "exit status: 0 done; 1 nothing to change, or files not sound; 2 bad arguments;\n"
        "another number: the run-time error of a failed file operation, with its report.\n\n"
        "The manual page plinthar-sysop(1) says the same at more length.\n");
}

static void PrintCommandHelp(const CommandRow& row) {
    std::printf("usage: %s [--dir DIR] %s\n\n%s", ToolName, row.Synopsis, row.Help);
}

[[noreturn]] static void UsageError(const std::string& why, const CommandRow* row) {
    std::fprintf(stderr, "%s: %s\n", ToolName, why.c_str());
    if (row != nullptr) {
        std::fprintf(stderr, "usage: %s [--dir DIR] %s\n", ToolName, row->Synopsis);
    } else {
        std::fprintf(stderr, "usage: %s [--dir DIR] ", ToolName);
        for (const CommandRow& command : Commands) {
            std::fputs(command.Name, stderr);
            std::fputs(&command == std::end(Commands) - 1 ? " (--help)\n" : "|", stderr);
        }
    }
    std::exit(ExitUsage);
}

// An option with a value, "--name VALUE" or "--name=VALUE": true when `a` is that option,
// with the value in `value` (`i` past it); a missing value is refused as needing `what`.
static bool OptionValue(std::string_view a, std::string_view name, const char* what, int argc,
                        char** argv, int& i, std::string& value) {
    if (a == name) {
        if (i + 1 >= argc) {
            UsageError(std::string(name) + " needs " + what, nullptr);
        }
        value = argv[++i];
        return true;
    }
    if (a.starts_with(name) && a.size() > name.size() && a[name.size()] == '=') {
        value = a.substr(name.size() + 1);
        return true;
    }
    return false;
}

// The options without a value, each setting its field.
struct SwitchRow {
    const char* Name;
    bool Arguments::*Field;
};
constexpr SwitchRow Switches[] = {
    {"--help",    &Arguments::Help   },
    {"-h",        &Arguments::Help   },
    {"--version", &Arguments::Version},
    {"--ansi",    &Arguments::Ansi   },
    {"--json",    &Arguments::Json   },
    {"--html",    &Arguments::Html   },
    {"--page",    &Arguments::Page   },
    {"--all",     &Arguments::All    },
    {"--tally",   &Arguments::Tally  },
};

static bool TakeSwitch(std::string_view a, Arguments& args) {
    for (const SwitchRow& row : Switches) {
        if (a == row.Name) {
            args.*row.Field = true;
            return true;
        }
    }
    return false;
}

static Arguments ParseArguments(int argc, char** argv) {
    Arguments args{};
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (optionsEnded || a.size() < 2 || a[0] != '-') {
            args.Words.emplace_back(a);
        } else if (a == "--") {
            optionsEnded = true;
        } else if (TakeSwitch(a, args)) {
            continue; // its field is set
        } else if (OptionValue(a, "--output", "a file", argc, argv, i, args.Output)) {
            args.OutputGiven = true;
        } else if (OptionValue(a, "--dir", "a folder", argc, argv, i, args.Dir)) {
            args.DirGiven = true;
        } else {
            UsageError("unknown option " + std::string(a), nullptr);
        }
    }
    return args;
}

// Why `dir` names no folder to work in, or "" when it names one. The folder's name counts as
// typed: "DIR/." leaves nothing for a case-blind match.
static std::string NotAFolder(const std::string& dir) {
    const auto attrOf = [](const std::string& name, std::uint8_t& attr) {
        String255 path{};
        StrStore(path, name);
        return name.size() <= sizeof(path.Text) && GetFileAttr(path, attr);
    };
    std::uint8_t attr = 0;
    if (attrOf(dir + "/.", attr) && (attr & FileAttrDirectory) != 0) {
        return "";
    }
    if (attrOf(dir, attr) && (attr & FileAttrDirectory) == 0) {
        return "not a folder";
    }
    return "the folder does not exist";
}

// A --dir that names no folder is refused before anything is looked at, so the sysop hears
// about the typing error rather than about data files missing from a folder that is not.
static void RequireFolder(const std::string& dir) {
    const std::string why = NotAFolder(dir);
    if (!why.empty()) {
        UsageError("--dir " + dir + ": " + why, nullptr);
    }
}

// The page's folder must be there: the export would end with a bare "path not found".
static void RequireOutputFolder(const std::string& output, const CommandRow& row) {
    const std::size_t slash = output.rfind('/');
    if (slash == std::string::npos) {
        return; // the current folder
    }
    const std::string folder = slash == 0 ? std::string("/") : output.substr(0, slash);
    const std::string why = NotAFolder(folder);
    if (!why.empty()) {
        UsageError("--output " + output + ": " + folder + ": " + why, &row);
    }
}

// HomeDir: the folder given, or the one that holds this program, which is the door's.
static void SetHomeDir(const Arguments& args) {
    std::string dir;
    if (args.DirGiven) {
        if (args.Dir.empty()) {
            UsageError("--dir needs a folder", nullptr);
        }
        dir = args.Dir;
        RequireFolder(dir);
        if (dir.back() != '/') {
            dir += '/';
        }
    } else {
        const String255 program = ProgramPath();
        const std::string_view p = StrView(program);
        const std::size_t slash = p.rfind('/');
        dir = slash == std::string_view::npos ? std::string() : std::string(p.substr(0, slash + 1));
    }
    if (dir.size() + LongestOwnName > sizeof(HomeDir.Text)) {
        UsageError("the folder name is too long: " + dir, nullptr);
    }
    StrStore(HomeDir, dir);
}

// A 1-13 in plain decimal digits, or 0.
static int LinerNumber(const std::string& text) {
    std::uint32_t n = 0;
    return text.size() <= 2 && ParseDecimal(text.data(), text.size(), LinersOnWall, n) && n >= 1
               ? static_cast<int>(n)
               : 0;
}

// A new name is what callers read on the wall and in the panel, and the door draws a control
// code there as a space: a DOS picture typed for one (the smiling face, 01h) comes out blank.
// A name to be found may hold them, as a board's user base can; it is matched as typed.
static void RefuseControlCodes(const std::string& argument, const std::string& name,
                               const CommandRow& row) {
    for (const char c : name) {
        const auto b = static_cast<std::uint8_t>(c);
        if (IsControlByte(b)) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "%02Xh", static_cast<unsigned>(b));
            UsageError("\"" + argument + "\" holds " + NameForTerminal(std::string(1, c)) +
                           ", the control code " + hex +
                           " of code page 437, which the door shows callers as a space",
                       &row);
        }
    }
}

static std::string TallyName(const std::string& argument, const CommandRow& row) {
    std::string name;
    std::string why;
    if (!NameFromArgument(argument, name, why)) {
        UsageError(why, &row);
    }
    if (name.empty()) {
        UsageError("a name cannot be empty", &row);
    }
    if (name.size() > static_cast<std::size_t>(NameLimit)) {
        UsageError("\"" + argument + "\" is longer than the 24 characters a name holds", &row);
    }
    return name;
}

static void TakeLiner(const Arguments& args, const CommandRow& row, OperandValues& operands) {
    operands.Liner = LinerNumber(args.Words[1]);
    if (operands.Liner == 0) {
        UsageError("N is a liner number from 1 to 13, not " + args.Words[1], &row);
    }
}

static void TakeTwoNames(const Arguments& args, const CommandRow& row, OperandValues& operands) {
    operands.First = TallyName(args.Words[1], row);
    operands.Second = TallyName(args.Words[2], row);
    RefuseControlCodes(args.Words[2], operands.Second, row);
}

static void TakeName(const Arguments& args, const CommandRow& row, OperandValues& operands) {
    operands.First = TallyName(args.Words[1], row);
}

static int RunShow(const Arguments& args, const OperandValues&) { return ShowCommand(args.Ansi); }

static int RunTop(const Arguments&, const OperandValues&) { return TopCommand(); }

static int RunDelete(const Arguments&, const OperandValues& operands) {
    return DeleteCommand(operands.Liner);
}

static int RunRename(const Arguments&, const OperandValues& operands) {
    return RenameCommand(operands.First, operands.Second);
}

static int RunForget(const Arguments&, const OperandValues& operands) {
    return ForgetCommand(operands.First);
}

static int RunReset(const Arguments& args, const OperandValues&) {
    return ResetCommand(args.Tally);
}

static int RunCheck(const Arguments&, const OperandValues&) { return CheckCommand(); }

static int RunExport(const Arguments& args, const OperandValues&) {
    return ExportCommand(args.Json   ? ExportKind::Json
                         : args.Html ? ExportKind::Html
                                     : ExportKind::Page,
                         args.All, args.Output);
}

static int RunNet(const Arguments& args, const OperandValues&) {
    return NetCommand(args.Words.size() == 2 ? args.Words[1] : std::string());
}

// The platform's end handling turns the break and terminate signals into requests that the
// door's console answers; the tool has no console, so they end it at once as for any
// command. That is safe: a file is only ever replaced whole. A signal ignored by whoever
// started the tool stays ignored.
static void LetSignalsEndTheTool() {
    PlatformFinishStart(); // every handler of the platform, the tool having no first screen
    for (const int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) {
        if (std::signal(sig, SIG_DFL) == SIG_IGN) {
            std::signal(sig, SIG_IGN);
        }
    }
}

// The options that belong to one command, refused with any other.
static void RefuseOptionsElsewhere(const Arguments& args, const CommandRow& row) {
    if (args.Ansi && std::string_view(row.Name) != "show") {
        UsageError("--ansi is for show", &row);
    }
    const bool isExport = std::string_view(row.Name) == "export";
    if ((args.Json || args.Html || args.Page || args.All) && !isExport) {
        UsageError("--json, --html, --page and --all are for export", &row);
    }
    if (isExport && int{args.Json} + int{args.Html} + int{args.Page} != 1) {
        UsageError("export takes one of --json, --html and --page", &row);
    }
    if (args.All && args.Json) {
        UsageError("--all is for --html and --page: the JSON holds every liner", &row);
    }
    if (args.Tally && std::string_view(row.Name) != "reset") {
        UsageError("--tally is for reset", &row);
    }
    if (args.OutputGiven && std::string_view(row.Name) != "export") {
        UsageError("--output is for export", &row);
    }
    if (args.OutputGiven && (args.Output.empty() || args.Output.back() == '/')) {
        UsageError("--output needs a file", &row);
    }
    if (args.Output.size() > sizeof(String255::Text) - LongestOwnName) {
        UsageError("the --output file name is too long: " + args.Output, &row);
    }
    if (args.OutputGiven) {
        RequireOutputFolder(args.Output, row);
    }
}

int main(int argc, char** argv) {
    const Arguments args = ParseArguments(argc, argv);
    if (args.Words.empty()) {
        if (args.Help) {
            PrintGeneralHelp();
            return ExitDone;
        }
        if (args.Version) {
            std::printf("%s (Plinthar %s)\n", ToolName, PlintharVersion);
            return ExitDone;
        }
        UsageError("no command given", nullptr);
    }
    const CommandRow* row = FindCommand(args.Words[0]);
    if (row == nullptr) {
        UsageError("unknown command " + args.Words[0], nullptr);
    }
    if (args.Help) {
        PrintCommandHelp(*row);
        return ExitDone;
    }
    if (args.Version) {
        UsageError("--version takes no command", row);
    }
    if (row->Word != nullptr) {
        if (!(args.Words.size() == 1 || (args.Words.size() == 2 && args.Words[1] == row->Word))) {
            UsageError(std::string(row->Name) + " takes no argument, or " + row->Word, row);
        }
    } else if (static_cast<int>(args.Words.size()) - 1 != row->Operands) {
        UsageError(std::string(row->Name) + " takes " +
                       (row->Operands == 0 ? std::string("no arguments")
                                           : std::to_string(row->Operands) + " argument" +
                                                 (row->Operands == 1 ? "" : "s")),
                   row);
    }
    RefuseOptionsElsewhere(args, *row);
    OperandValues operands{};
    if (row->Take != nullptr) {
        row->Take(args, *row, operands);
    }

    SetHomeDir(args);
    LetSignalsEndTheTool();
    const int status = row->Run(args, operands);
    std::fflush(stdout);
    return status;
}
