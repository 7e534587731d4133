#include "screen.h"
#include "terminal_text.h"

#include <array>
#include <cmath>
#include <map>

#include <fmt/format.h>

#include "station_floor.h"

namespace mictool::station {
namespace {

constexpr const char* kGreen = "\x1b[1;32m";
constexpr const char* kRed = "\x1b[1;31m";
constexpr const char* kPlain = "\x1b[0m";

using Glyph = std::array<const char*, 5>;

const std::map<char, Glyph>& glyphs() {
    static const std::map<char, Glyph> g = {
        {'P', {"#### ", "#   #", "#### ", "#    ", "#    "}},
        {'A', {" ### ", "#   #", "#####", "#   #", "#   #"}},
        {'S', {" ####", "#    ", " ### ", "    #", "#### "}},
        {'F', {"#####", "#    ", "#### ", "#    ", "#    "}},
        {'I', {" ### ", "  #  ", "  #  ", "  #  ", " ### "}},
        {'L', {"#    ", "#    ", "#    ", "#    ", "#####"}},
        {'B', {"#### ", "#   #", "#### ", "#   #", "#### "}},
        {'O', {" ### ", "#   #", "#   #", "#   #", " ### "}},
        {'R', {"#### ", "#   #", "#### ", "#  # ", "#   #"}},
        {'T', {"#####", "  #  ", "  #  ", "  #  ", "  #  "}},
        {'E', {"#####", "#    ", "#### ", "#    ", "#####"}},
        {'D', {"#### ", "#   #", "#   #", "#   #", "#### "}},
    };
    return g;
}

std::string value_text(const Row& row, const ScreenFacts& f) {
    if (!row.value) {
        return "not measured";
    }
    // No harmonic stood above the noise: the THD is not 0, it is below what can be seen.
    const bool thd = row.quantity == Quantity::thd;
    if (thd && (*row.value == 0 || std::isinf(*row.value))) {
        return "below the noise";
    }
    const int decimals = row.unit == Unit::percent ? 4 : 2;
    std::string text = fmt::format("{:.{}f} {}", *row.value, decimals, unit_name(row.unit));
    // Levels in dBFS also in dB SPL once calibrated, and the other way round.
    const bool level = units_of(row.quantity).front() == Unit::dbfs;
    if (level && f.calibration != nullptr) {
        const Scale scale{f.calibration->spl_offset_db()};
        const Unit other = row.unit == Unit::dbfs ? Unit::db_spl : Unit::dbfs;
        const auto measured = to_measured_unit(*row.value, row.quantity, row.unit, scale);
        if (const auto v = convert(*measured, row.quantity, other, scale)) {
            text += fmt::format(" ({:.2f} {})", *v, unit_name(other));
        }
    }
    return text;
}

std::string result_text(const Row& row, const ScreenFacts& f) {
    if (!row.limit) {
        return "-";
    }
    const char* word = row.pass ? "PASS" : "FAIL";
    return f.colour ? fmt::format("{}{}{}", row.pass ? kGreen : kRed, word, kPlain) : word;
}

// The screen is 80 columns wide: a longer line is wrapped at its last space before the edge
// (or cut there when it has none), its continuation indented.
std::string fit(const std::string& line) {
    std::string text;
    std::string rest = line;
    while (rest.size() > kScreenColumns) {
        auto cut = rest.rfind(' ', kScreenColumns);
        if (cut == std::string::npos || cut < 8) {
            cut = kScreenColumns;
        }
        text += rest.substr(0, cut) + "\n";
        rest = "    " + rest.substr(rest[cut] == ' ' ? cut + 1 : cut);
    }
    return text + rest + "\n";
}

std::string header(const ScreenFacts& f) {
    std::string text = fit(fmt::format("device {}", host_tools::terminal_text(f.device)));
    text += fit(fmt::format("limits \"{}\"", host_tools::terminal_text(f.limits->name)));
    text += fit(fmt::format("       {} (sha256 {})", host_tools::terminal_text(f.limits->file_name),
                            f.limits->sha256.substr(0, 12)));
    if (f.calibration != nullptr) {
        text += fit(fmt::format("calibration {:.2f} dBFS/Pa at {:.1f} Hz, {}",
                                f.calibration->dbfs_per_pa, f.calibration->frequency_hz,
                                f.calibration->date_utc));
    } else {
        text += "calibration none (levels in dBFS)\n";
    }
    return text;
}

} // namespace

std::string large_type(const std::string& word) {
    std::string text;
    for (unsigned line = 0; line < 5; ++line) {
        text += "   ";
        for (char c : word) {
            const auto it = glyphs().find(c);
            text += it == glyphs().end() ? "     " : it->second[line];
            text += "  ";
        }
        while (!text.empty() && text.back() == ' ') {
            text.pop_back();
        }
        text += '\n';
    }
    return text;
}

// Where the run went: the store, or the spool while the store cannot take it.
std::string where_recorded(const ScreenFacts& f, const std::string& note) {
    if (f.record != 0) {
        return fit(fmt::format("\nrecorded as run {} in {}{}", f.record, f.database, note));
    }
    return fit(fmt::format("\nthe store cannot be reached: kept in {}{} ({} runs wait; "
                           "forwarded on the next run or by mictool results --sync)",
                           f.database, note, f.waiting));
}

std::string raw_text(const ScreenFacts& f) {
    return f.raw_capture.empty() ? "" : fit("raw stream kept in " + f.raw_capture);
}

// A station fault: no figures, what happened, and nothing recorded against the device.
std::string aborted_screen(const ScreenFacts& f) {
    std::string text = header(f) + "\n";
    text += fit("station error: " + host_tools::terminal_text(f.verdict->abort_reason));
    text += "\n" + large_type("ABORTED");
    text += where_recorded(f, ", aborted: not counted against the device");
    return text + raw_text(f);
}

std::string operator_screen(const ScreenFacts& f) {
    if (f.verdict->outcome == Outcome::aborted) {
        return aborted_screen(f);
    }
    std::string text = header(f) + "\n";
    // Columns of 2 + 13 + 1 + 22 + 1 + 30 + 1 + 4: 74.
    text += fmt::format("  {:<13} {:<22} {:<30} {}\n", "quantity", "limits", "value", "result");
    for (const Row& row : f.verdict->rows) {
        text += fmt::format("  {:<13} {:<22} {:<30} {}\n", row_label(row),
                            row.limit ? bounds_text(*row.limit) : "-", value_text(row, f),
                            result_text(row, f));
    }
    text += "\n";
    if (f.verdict->faults.empty()) {
        text += "faults: none\n";
    }
    for (const Fault& fault : f.verdict->faults) {
        text += fit(fmt::format("FAULT {} phase: {}: {}", phase_name(fault.phase), fault.name,
                                fault.detail));
    }
    text += fit(floor_text());
    for (const std::string& w : f.warnings) {
        text += fit("warning: " + w);
    }
    text += "\n";
    const bool pass = f.verdict->pass;
    if (f.colour) {
        text += pass ? kGreen : kRed;
    }
    text += large_type(pass ? "PASS" : "FAIL");
    if (f.colour) {
        text += kPlain;
    }
    text += where_recorded(f, "");
    return text + raw_text(f);
}

} // namespace mictool::station
