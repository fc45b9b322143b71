// `export`: the wall and the tally for the board's web page, as JSON (`--json`), as a
// self-contained HTML fragment (`--html`) that draws the wall in its colours, or as a whole
// page around that fragment (`--page`). The files are
// read under the door's lock, so a save cut short is settled first and the wall and the
// tally read belong together; the lock is held for the reads alone, never while the result
// is written out, so a visit that saves meanwhile waits for no reader. Everything taken from
// the files is escaped: a liner or a name is only ever text on the page.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "door/base/text_rules.h"
#include "door/end_chain.h"
#include "door/platform/end_handling.h"
#include "door/platform/files.h"
#include "door/text_file.h"
#include "tools/sysop/sysop.h"
#include "wall/layout.h"
#include "wall/net/net_wall.h"
#include "wall/store/data_files.h"
#include "wall/store/file_names.h"
#include "wall/store/records.h"
#include "wall/visit_save.h"

// The sixteen colours as a PC's VGA text mode showed them, PcColor order, for CSS.
constexpr std::array<const char*, 16> CssColors = {
    "#000000", "#0000AA", "#00AA00", "#00AAAA", "#AA0000", "#AA00AA", "#AA5500", "#AAAAAA",
    "#555555", "#5555FF", "#55FF55", "#55FFFF", "#FF5555", "#FF55FF", "#FFFF55", "#FFFFFF",
};
static_assert(std::string_view(CssColors[6]) == "#AA5500"); // brown, not dark yellow

constexpr std::uint8_t PlainColor = PcColor::LightGrey; // the fragment's text of its own
constexpr std::uint8_t HeadingColor = PcColor::Yellow;
constexpr std::uint8_t PlaceColor = PcColor::DarkGrey;
constexpr int PanelPlaces = 6;
constexpr int CountColumns = 3;
constexpr const char* ExportPlace = "sysop export";
constexpr const char* Refused = "nothing exported";

// The colour a stored colour byte is drawn in (DrawnColor): 200 is drawn as 8 + 200 % 8.
static const char* CssColor(std::uint8_t stored) { return CssColors[DrawnColor(stored)]; }

// A byte as the door draws it for a caller: every control byte and DEL goes out as a space,
// so a page shows what the wall shows; every other byte is its code page 437 character.
static char32_t Drawn(std::uint8_t b) {
    return IsControlByte(b) ? U' ' : char32_t{Cp437Picture(b)};
}

static char32_t CellChar(const LinerCell& cell) { return Drawn(cell.Ch); }

static bool IsBlank(const LinerCell& cell) {
    return cell.Ch == BlankCell.Ch && cell.Color == BlankCell.Color;
}

// A liner as a new wall holds it: "Nobody" and 70 blank cells, which no caller wrote (Enter
// on an empty liner writes none).
static bool NeverWritten(LinerRecord& liner) {
    if (StrView(liner.Author) != "Nobody") {
        return false;
    }
    for (int j = 1; j <= CellsPerLiner; ++j) {
        if (!IsBlank(Cell(liner, j))) {
            return false;
        }
    }
    return true;
}

// The liner's text as words on a page: blank cells as spaces, the spaces at its end cut.
static std::u32string LinerText(LinerRecord& liner) {
    std::u32string text;
    for (int j = 1; j <= CellsPerLiner; ++j) {
        text += IsBlank(Cell(liner, j)) ? U' ' : CellChar(Cell(liner, j));
    }
    text.erase(text.find_last_not_of(U' ') + 1);
    return text;
}

static std::u32string Pictures(std::string_view cp437) {
    std::u32string out;
    for (const char c : cp437) {
        out += Drawn(static_cast<std::uint8_t>(c));
    }
    return out;
}

// A liner's cells as runs of one stored colour byte, in the order the door draws them.
struct ColorRun {
    std::uint8_t Color;
    std::u32string Text;
};

static int LinerRuns(LinerRecord& liner, std::array<ColorRun, CellsPerLiner>& runs) {
    int count = 0;
    for (int j = 1; j <= CellsPerLiner; ++j) {
        const LinerCell& cell = Cell(liner, j);
        if (count == 0 || runs[static_cast<std::size_t>(count - 1)].Color != cell.Color) {
            runs[static_cast<std::size_t>(count++)] = ColorRun{cell.Color, {}};
        }
        runs[static_cast<std::size_t>(count - 1)].Text += CellChar(cell);
    }
    return count;
}

// -- reading the files ----------------------------------------------------------------

// One record read whole from a regular file, and never more than the record: a device or
// a pipe at a data file's name could hold the lock for ever.
static FileLook ReadRecord(const char* name, void* record, std::uint32_t size) {
    FileLook look{false, false, 0, false};
    FileHandle handle = -1;
    if (!FileTryOpenRead(InHome(name), handle)) {
        return LookAtFile(name, nullptr, 0); // whether something is there, unreadable
    }
    look.Present = true;
    if (FileIsRegular(handle)) {
        look.Readable = true;
        look.Size = FileRead(handle, record, size, FilePlace("read", InHome(name)));
    } else {
        look.Special = true;
    }
    FileClose(handle, FilePlace("close", InHome(name)));
    return look;
}

// The wall, the tally and, when QUARVEX.NET is there and whole, where each liner came
// from. Both data files are looked at before the lock is taken, so a folder the door has
// never run in is refused without a lock file made in it.
static bool ReadForExport(bool& origins) {
    if (!BothUsable(ReadRecord(WallFileName, &LinerWall, sizeof LinerWall),
                    ReadRecord(TallyFileName, &TopTable, sizeof TopTable), Refused)) {
        return false;
    }
    OriginRecord known{};
    LockDataFiles(ExportPlace, WhileLockWaits);
    const FileLook wall = ReadRecord(WallFileName, &LinerWall, sizeof LinerWall);
    const FileLook tally = ReadRecord(TallyFileName, &TopTable, sizeof TopTable);
    const FileLook net = ReadRecord(OriginsFileName, &known, sizeof known);
    UnlockDataFiles();
    if (!BothUsable(wall, tally, Refused)) {
        return false;
    }
    origins = net.Readable && net.Size == sizeof known;
    ClearOrigins();
    if (origins) {
        AttachOrigins(known); // by each liner's fingerprint, as the door matches them
    }
    return true;
}

// Entries that are not free: a name, or a count that is not zero.
static bool EntryUsed(const TopEntry& e) { return StrLength(e.Name) != 0 || CountOf(e) != 0; }

static bool FromElsewhere(int k, bool origins) { return origins && Origin(k).Remote != 0; }

// -- JSON -----------------------------------------------------------------------------

static void AppendUtf8(std::string& out, char32_t cp) {
    char bytes[Utf8Max];
    out.append(bytes, PutUtf8(bytes, cp));
}

// A JSON string in UTF-8. "<", ">" and "&" are escaped as well, so the text stays text even
// inside a page's script element.
static void AppendJsonString(std::string& out, const std::u32string& text) {
    out += '"';
    for (const char32_t cp : text) {
        if (cp == U'"' || cp == U'\\') {
            out += '\\';
            out += static_cast<char>(cp);
        } else if (cp < 0x20 || cp == U'<' || cp == U'>' || cp == U'&') {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\u%04x", static_cast<unsigned>(cp));
            out += hex;
        } else {
            AppendUtf8(out, cp);
        }
    }
    out += '"';
}

static void AppendJsonLiner(std::string& out, int k, bool origins) {
    LinerRecord& liner = Liner(k);
    out += "    {\"liner\": " + std::to_string(k) + ", \"author\": ";
    AppendJsonString(out, Pictures(StrView(liner.Author)));
    out += ", \"board\": ";
    if (FromElsewhere(k, origins)) {
        AppendJsonString(out, Pictures(StrView(Origin(k).Board)));
    } else {
        out += "null";
    }
    out += ", \"written\": ";
    out += NeverWritten(liner) ? "false" : "true";
    std::array<ColorRun, CellsPerLiner> runs;
    const int count = LinerRuns(liner, runs);
    out += ",\n     \"text\": ";
    AppendJsonString(out, LinerText(liner));
    out += ",\n     \"runs\": [";
    for (int r = 0; r < count; ++r) {
        const ColorRun& run = runs[static_cast<std::size_t>(r)];
        out += r == 0 ? "" : ", ";
        out += "{\"color\": " + std::to_string(run.Color) + ", \"css\": \"" + CssColor(run.Color) +
               "\", \"text\": ";
        AppendJsonString(out, run.Text);
        out += "}";
    }
    out += "]}";
}

static std::string WallAsJson(bool origins) {
    std::string out = "{\n  \"wall\": [\n";
    for (int k = 1; k <= LinersOnWall; ++k) {
        AppendJsonLiner(out, k, origins);
        out += k < LinersOnWall ? ",\n" : "\n";
    }
    out += "  ],\n  \"tally\": [";
    bool first = true;
    for (int k = 1; k <= TopEntries; ++k) {
        if (!EntryUsed(Entry(k))) {
            continue;
        }
        out += first ? "\n" : ",\n";
        first = false;
        out += "    {\"place\": " + std::to_string(k) + ", \"name\": ";
        AppendJsonString(out, Pictures(StrView(Entry(k).Name)));
        out += ", \"liners\": " + std::to_string(CountOf(Entry(k))) + "}";
    }
    out += first ? "]\n}\n" : "\n  ]\n}\n";
    return out;
}

// -- HTML -----------------------------------------------------------------------------

// Text for HTML in plain ASCII: the five characters that mean something in markup and
// everything beyond ASCII as character references, so the fragment reads the same in a page
// of any character set.
static void AppendHtmlText(std::string& out, const std::u32string& text) {
    for (const char32_t cp : text) {
        switch (cp) {
        case U'<': out += "&lt;"; break;
        case U'>': out += "&gt;"; break;
        case U'&': out += "&amp;"; break;
        case U'"': out += "&quot;"; break;
        case U'\'': out += "&#39;"; break;
        default:
            if (cp >= 0x20 && cp < 0x7F) {
                out += static_cast<char>(cp);
            } else {
                char ref[16];
                std::snprintf(ref, sizeof ref, "&#x%X;", static_cast<unsigned>(cp));
                out += ref;
            }
        }
    }
}

static void AppendSpan(std::string& out, const char* cls, std::uint8_t color,
                       const std::u32string& text) {
    out += "<span";
    if (cls != nullptr) {
        out += std::string(" class=\"") + cls + "\"";
    }
    out += std::string(" style=\"color:") + CssColor(color) + "\">";
    AppendHtmlText(out, text);
    out += "</span>";
}

static std::u32string Padded(std::u32string text, std::size_t width) {
    if (text.size() < width) {
        text.append(width - text.size(), U' ');
    }
    return text;
}

static void AppendHeading(std::string& out, const char* text) {
    out += "<div class=\"plinthar-heading\" style=\"font-weight:bold;margin:0.5em 0 0.25em\">";
    AppendSpan(out, nullptr, HeadingColor, std::u32string(text, text + std::strlen(text)));
    out += "</div>\n";
}

static std::u32string Ascii(const std::string& text) { return {text.begin(), text.end()}; }

// The door's top-six panel under its heading: table places 1-6 whose count is above zero,
// each with its place, name and count, the count as many columns right of the name's start
// as on the door's screen.
static void AppendHtmlPanel(std::string& out) {
    AppendHeading(out, "The top six");
    bool any = false;
    for (int p = 1; p <= PanelPlaces; ++p) {
        const TopEntry& e = Entry(p);
        if (CountOf(e) <= 0) {
            continue;
        }
        any = true;
        std::string count = std::to_string(CountOf(e));
        if (count.size() < CountColumns) {
            count.insert(0, CountColumns - count.size(), ' ');
        }
        out += "<div class=\"plinthar-top\" data-place=\"" + std::to_string(p) +
               "\" style=\"white-space:pre\">";
        AppendSpan(out, "plinthar-place", PlaceColor, Ascii(std::to_string(p) + ". "));
        AppendSpan(out, "plinthar-name", WallLayout.PanelText,
                   Padded(Pictures(StrView(e.Name)), WallLayout.PanelCountOffset));
        AppendSpan(out, "plinthar-count", WallLayout.PanelText, Ascii(count));
        out += "</div>\n";
    }
    if (!any) {
        out += "<div class=\"plinthar-none\">no liner written yet</div>\n";
    }
}

static void AppendHtmlLiner(std::string& out, int k, bool origins) {
    LinerRecord& liner = Liner(k);
    out += "<div class=\"plinthar-liner\" data-liner=\"" + std::to_string(k) +
           "\" style=\"white-space:pre\"><span class=\"plinthar-cells\">";
    std::array<ColorRun, CellsPerLiner> runs;
    const int count = LinerRuns(liner, runs);
    for (int r = 0; r < count; ++r) {
        AppendSpan(out, nullptr, runs[static_cast<std::size_t>(r)].Color,
                   runs[static_cast<std::size_t>(r)].Text);
    }
    out += "</span>  ";
    AppendSpan(out, "plinthar-author", WallLayout.Author, Pictures(StrView(liner.Author)));
    if (FromElsewhere(k, origins)) {
        // As the door's authors view shows another board's liner.
        out += "<span class=\"plinthar-board\">";
        AppendSpan(out, nullptr, WallLayout.BoardMark, U" @ ");
        AppendSpan(out, nullptr, WallLayout.Board, Pictures(StrView(Origin(k).Board)));
        out += "</span>";
    }
    out += "</div>\n";
}

// The fragment; the liners no caller wrote are left out unless `all` asks for them.
static std::string WallAsHtml(bool origins, bool all) {
    std::string out = std::string("<div class=\"plinthar-wall\" style=\"display:inline-block;"
                                  "background-color:") +
                      CssColors[WallLayout.Background] + ";color:" + CssColors[PlainColor] +
                      ";padding:0.5em 1em;line-height:1.25;text-align:left;"
                      "font-family:'DejaVu Sans Mono','Liberation Mono',Menlo,Consolas,"
                      "'Courier New',monospace\">\n";
    AppendHtmlPanel(out);
    AppendHeading(out, "The wall");
    bool any = false;
    for (int k = 1; k <= LinersOnWall; ++k) {
        if (all || !NeverWritten(Liner(k))) {
            AppendHtmlLiner(out, k, origins);
            any = true;
        }
    }
    if (!any) {
        out += "<div class=\"plinthar-none\">no liner written yet</div>\n";
    }
    out += "</div>\n";
    return out;
}

// A whole document a board can publish as it is: the fragment on a black page, centred.
static std::string WallAsPage(bool origins, bool all) {
    return std::string(
               "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
               "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
               "<title>The one-liner wall</title>\n<style>\nhtml, body { background-color: ") +
           CssColors[WallLayout.Background] + "; color: " + CssColors[PlainColor] +
           "; }\nbody { margin: 0; padding: 2em 1em; text-align: center; }\n"
           ".plinthar-wall { max-width: 100%; overflow-x: auto; }\n</style>\n</head>\n<body>\n" +
           WallAsHtml(origins, all) + "</body>\n</html>\n";
}

// -- writing it out ------------------------------------------------------------------

// The new page while it is written, removed at any ending before it takes the page's place,
// so a failed export leaves the page as it was and nothing beside it.
static String255 FreshPage;

static void RemoveFreshPage() { FileRemove(FreshPage); }
static EndLink FreshPageEnd{RemoveFreshPage, nullptr};

// Replaces the page at `path` whole, as the door replaces its data files: a new file beside
// it (beside what a link there leads to), written, flushed and renamed over it, with the
// old page's owner and mode. A web server reading meanwhile serves the old page or the new.
// A link is followed only where its owner may write what it leads to: a cron job run as root
// that writes into a folder others can write must not replace what someone planted a link
// to. The page's name is replaced as the walk found it, so a link put there after the walk
// is replaced itself, never followed. False, with the reason said, when nothing was written.
static bool WritePage(const std::string& path, const std::string& text) {
    String255 page{};
    StrStore(page, path);
    LinkWalk walk{};
    if (!FileLinksOwnersMayWrite(page, walk)) {
        std::fprintf(stderr,
                     "%s: --output %s: the link %s belongs to user %u, who may not write what "
                     "it leads to; %s\n",
                     ToolName, path.c_str(), std::string(StrView(walk.Link)).c_str(),
                     static_cast<unsigned>(walk.Owner), Refused);
        return false;
    }
    const bool walked = StrLength(walk.Resolved) != 0;
    String255 target{};
    FileReplaceTarget(walked ? walk.Resolved : page, target, FilePlace("export", page));
    if (walked && !StrEqual(target, walk.Resolved)) {
        std::fprintf(stderr,
                     "%s: --output %s: a link took the page's place while it was looked at; %s\n",
                     ToolName, path.c_str(), Refused);
        return false;
    }
    const char* place = FilePlace("export", target);
    FileFreshName(target, FreshPage, place);
    JoinEndChain(FreshPageEnd);
    const FileHandle handle = FileCreateExclusive(FreshPage, place);
    FileCopyOwnership(handle, target, place);
    const auto size = static_cast<std::uint32_t>(text.size()); // some tens of kilobytes
    if (FileWrite(handle, text.data(), size, place) != size) {
        RunError(ErrorShortWrite, place);
    }
    FileSync(handle, place);
    FileClose(handle, place);
    FileInstall(FreshPage, target, place);
    LeaveEndChain(FreshPageEnd);
    FileSyncFolder(target, place);
    return true;
}

int ExportCommand(ExportKind kind, bool all, const std::string& output) {
    bool origins = false;
    if (!ReadForExport(origins)) {
        return ExitRefused;
    }
    const std::string out = kind == ExportKind::Json   ? WallAsJson(origins)
                            : kind == ExportKind::Html ? WallAsHtml(origins, all)
                                                       : WallAsPage(origins, all);
    if (!output.empty()) {
        return WritePage(output, out) ? ExitDone : ExitRefused;
    }
    if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
        std::fprintf(stderr, "%s: the export could not be written out (error %u)\n", ToolName,
                     static_cast<unsigned>(ErrorShortWrite));
        return ErrorShortWrite;
    }
    return ExitDone;
}
