#include "screen.h"
#include "terminal_text.h"

#include <array>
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
    };
    return g;
}

std::string value_text(const Row& row, const ScreenFacts& f) {
    if (!row.value) {
        return "not measured";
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

std::string header(const ScreenFacts& f) {
    std::string text =
        fmt::format("device {}   limits \"{}\" ({}, sha256 {})\n",
                    host_tools::terminal_text(f.device), host_tools::terminal_text(f.limits->name),
                    host_tools::terminal_text(f.limits->file_name), f.limits->sha256.substr(0, 12));
    if (f.calibration != nullptr) {
        text +=
            fmt::format("calibration {:.2f} dBFS/Pa at {:.1f} Hz, {}\n", f.calibration->dbfs_per_pa,
                        f.calibration->frequency_hz, f.calibration->date_utc);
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

std::string operator_screen(const ScreenFacts& f) {
    std::string text = header(f) + "\n";
    text += fmt::format("  {:<15} {:<24} {:<34} {}\n", "quantity", "limits", "value", "result");
    for (const Row& row : f.verdict->rows) {
        text += fmt::format("  {:<15} {:<24} {:<34} {}\n", label(row.quantity),
                            row.limit ? bounds_text(*row.limit) : "-", value_text(row, f),
                            result_text(row, f));
    }
    text += "\n";
    if (f.verdict->faults.empty()) {
        text += "faults: none\n";
    }
    for (const Fault& fault : f.verdict->faults) {
        text += fmt::format("FAULT {} phase: {}: {}\n", phase_name(fault.phase), fault.name,
                            fault.detail);
    }
    text += floor_text() + "\n";
    for (const std::string& w : f.warnings) {
        text += "warning: " + w + "\n";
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
    if (f.record != 0) {
        text += fmt::format("\nrecorded as run {} in {}\n", f.record, f.database);
    } else {
        text += fmt::format("\nthe store cannot be reached: kept in {} ({} runs wait; forwarded "
                            "on the next run or by mictool results --sync)\n",
                            f.database, f.waiting);
    }
    return text;
}

} // namespace mictool::station
