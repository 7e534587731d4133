/*
 * Builds the operator's whole screen as one string and leaves the printing to the caller.
 * operator_screen works from top to bottom: header, table, faults, floor, warnings, the verdict in
 * large type and where the run was recorded; an aborted run branches off at once to a shorter
 * screen. Small helpers turn one Row into the text of one column, and fit wraps the free text to
 * the width. The limits and verdict pointers must be set, since they are followed unchecked; a
 * null calibration is allowed.
 */
#include "screen.h"
#include "terminal_text.h"

#include <array>
#include <cmath>
#include <map>

#include <fmt/format.h>

#include "station_floor.h"

namespace mictool::station {
namespace {

// Bold ANSI colours. kPlain ends both colour and weight, so text that opens with one of the others
// must close with it.
constexpr const char* kGreen = "\x1b[1;32m";
constexpr const char* kRed = "\x1b[1;31m";
constexpr const char* kYellow = "\x1b[1;33m";
constexpr const char* kPlain = "\x1b[0m";

using Glyph = std::array<const char*, 5>;

// Holds just the letters of the verdict words used below; a new word needs its own letters added,
// or they come out blank. Each line of a letter is five characters wide, which keeps the letters
// in step.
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
        {'C', {" ####", "#    ", "#    ", "#    ", " ####"}},
        {'N', {"#   #", "##  #", "# # #", "#  ##", "#   #"}},
    };
    return g;
}

// "-26.02 ± 0.04 dBFS": the value with its expanded uncertainty, to the digits it is recorded.
std::string with_uncertainty(double value, const std::optional<double>& u, Unit unit) {
    const int decimals = printed_decimals(unit);
    if (!u) {
        return fmt::format("{:.{}f} {} (no U)", value, decimals, unit_name(unit));
    }
    return fmt::format("{:.{}f} \u00b1 {:.{}f} {}", value, decimals, *u, decimals, unit_name(unit));
}

std::string value_text(const Row& row) {
    if (!row.value) {
        return "not measured";
    }
    // No harmonic stood above the noise: the THD is not 0, it is below what can be seen.
    const bool thd = row.quantity == Quantity::thd;
    // A ratio of zero turns infinite when taken in decibels, so both forms are caught.
    if (thd && (*row.value == 0 || std::isinf(*row.value))) {
        return "below the noise";
    }
    return with_uncertainty(*row.value, row.uncertainty(), row.unit);
}

// A level in dBFS also in dB SPL once calibrated, and the other way round, with the other unit's
// uncertainty (the calibration's share counts in dB SPL only); "" for anything else.
std::string other_unit_text(const Row& row, const ScreenFacts& f) {
    const bool level = row.at_hz == std::nullopt && units_of(row.quantity).front() == Unit::dbfs;
    if (!level || !row.value || f.calibration == nullptr || !f.scale.spl_offset_db) {
        return "";
    }
    const Unit other = row.unit == Unit::dbfs ? Unit::db_spl : Unit::dbfs;
    // Goes by way of the measured unit: the shown value back to it, then on to the other unit.
    // Either step may give nothing, and then no second line is printed.
    const auto measured = to_measured_unit(*row.value, row.quantity, row.unit, f.scale);
    const auto v = measured ? convert(*measured, row.quantity, other, f.scale) : std::nullopt;
    if (!v) {
        return "";
    }
    std::optional<double> u;
    if (row.budget) {
        // Works on a copy, so the row keeps its own budget. The calibration's share is half the
        // scale's uncertainty for dB SPL (0.4 dB gives 0.2) and 0 for dBFS; the other shares carry
        // over unchanged.
        UncertaintyBudget b = *row.budget;
        b.calibration = other == Unit::db_spl ? f.scale.spl_uncertainty_db / 2 : 0;
        u = b.expanded();
    }
    return "= " + with_uncertainty(*v, u, other);
}

// "+0.98": inside the nearest limit by this much, "-0.12" outside it; "-" with no limit.
std::string margin_text(const Row& row) {
    const auto margin = row.margin();
    if (!margin || !std::isfinite(*margin)) {
        return "-";
    }
    return fmt::format("{:+.{}f}", *margin, printed_decimals(row.unit));
}

std::string result_text(const Row& row, const ScreenFacts& f) {
    if (!row.limit) {
        return "-";
    }
    const char* word = row.pass ? "PASS" : row.conditional ? "COND" : "FAIL";
    const char* colour = row.pass ? kGreen : row.conditional ? kYellow : kRed;
    // The escape codes take bytes but no columns, so this text has to stay last on its line, where
    // no padding is counted.
    return f.colour ? fmt::format("{}{}{}", colour, word, kPlain) : word;
}

// Pads to `width` columns: the "±" is one column but two bytes.
std::string padded(const std::string& text, std::size_t width) {
    std::size_t columns = 0;
    for (char c : text) {
        // Counts the bytes that do not continue a UTF-8 character (10xxxxxx). "-26.02 ± 0.04 dBFS"
        // is 19 bytes but 18 columns, so a width of 24 adds 6 spaces.
        columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    }
    return text + std::string(width > columns ? width - columns : 0, ' ');
}

// The screen is 80 columns wide: a longer line is wrapped at its last space before the edge
// (or cut there when it has none), its continuation indented.
std::string fit(const std::string& line) {
    std::string text;
    std::string rest = line;
    while (rest.size() > kScreenColumns) {
        auto cut = rest.rfind(' ', kScreenColumns);
        // A space this near the start may be the continuation's own indent. Breaking there would
        // put the same four spaces back, and a long word would keep the loop running for ever.
        if (cut == std::string::npos || cut < 8) {
            cut = kScreenColumns;
        }
        text += rest.substr(0, cut) + "\n";
        // The space at a break is dropped, but the character at a hard cut is kept: 100 characters
        // without a space give a line of 80, then the indent and the other 20.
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

// Drawn a line at a time across all the letters. Each takes 5 columns and a gap of 2, after an
// indent of 3, so CONDITIONAL with its 11 letters ends at column 3 + 77 - 2 = 78; a twelfth letter
// would pass the 80 columns.
std::string large_type(const std::string& word) {
    std::string text;
    for (unsigned line = 0; line < 5; ++line) {
        text += "   ";
        for (char c : word) {
            const auto it = glyphs().find(c);
            text += it == glyphs().end() ? "     " : it->second[line];
            text += "  ";
        }
        // Stops at the newline of the line before, so only this line's trailing blanks go.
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
    // Tested first, so that below only pass and conditional_fail need telling apart and whatever
    // remains reads FAIL.
    if (f.verdict->outcome == Outcome::aborted) {
        return aborted_screen(f);
    }
    std::string text = header(f) + "\n";
    // Columns of 2 + 13 + 1 + 22 + 1 + 24 + 1 + 7 + 2 + 4: 77 (the heading's "result" 79).
    text += fmt::format("  {:<13} {:<22} {} {:>7}  {}\n", "quantity", "limits",
                        padded("value \u00b1 U", 24), "margin", "result");
    // These lines bypass fit, which counts bytes: the 77 columns of a coloured row with a "±" are
    // 77 + 1 + 11 = 89 bytes and would be wrapped.
    for (const Row& row : f.verdict->rows) {
        text += fmt::format("  {:<13} {:<22} {} {:>7}  {}\n", row_label(row),
                            row.limit ? bounds_text(*row.limit) : "-", padded(value_text(row), 24),
                            margin_text(row), result_text(row, f));
        if (const std::string other = other_unit_text(row, f); !other.empty()) {
            text += fmt::format("  {:<13} {:<22} {}\n", "", "", other);
        }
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
    const Outcome outcome = f.verdict->outcome;
    if (f.colour) {
        // Opened before the large type and closed after it, so one code covers all five lines.
        text += outcome == Outcome::pass               ? kGreen
                : outcome == Outcome::conditional_fail ? kYellow
                                                       : kRed;
    }
    text += large_type(outcome == Outcome::pass               ? "PASS"
                       : outcome == Outcome::conditional_fail ? "CONDITIONAL"
                                                              : "FAIL");
    if (f.colour) {
        text += kPlain;
    }
    if (outcome == Outcome::conditional_fail) {
        text += fit("conditional fail: a value lies nearer to its limit than its uncertainty "
                    "after the most blocks the limits allow (guarded decision); the device is "
                    "not passed");
    }
    text += where_recorded(f, "");
    return text + raw_text(f);
}

} // namespace mictool::station
