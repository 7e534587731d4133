// Texts a record carries (device, station, operator), whoever wrote them into the database, are
// shown escaped on a terminal and exported as text a spreadsheet will not run.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file_writers.h"
#include "results_db.h"
#include "results_export.h"

namespace {

using mictool::station::RunRecord;

TEST(RecordTexts, AStationNameCannotRewriteTheListing) {
    RunRecord failed;
    failed.id = 1;
    failed.time_utc = "2026-01-01T00:00:00Z";
    failed.device = "MIC-1\x1b[2K";
    failed.station = "bench\r    1  2026-01-01T00:00:00Z  MIC-1  bench  pass";
    const std::string table = mictool::station::runs_table({failed});
    EXPECT_EQ(table.find('\r'), std::string::npos) << table;
    EXPECT_EQ(table.find('\x1b'), std::string::npos) << table;
    EXPECT_NE(table.find("MIC-1\\x1b[2K"), std::string::npos) << table;
    EXPECT_NE(table.find("FAIL"), std::string::npos) << table;
}

// Another writer of a shared store may put anything in the names of what failed.
TEST(RecordTexts, WhatFailedCannotRewriteTheListing) {
    RunRecord failed;
    failed.id = 1;
    failed.measurements.push_back({"snr\x1b]0;owned\x07", "dB", 3.0, 50.0, std::nullopt, false});
    failed.faults.push_back({"idle", "stuck\r    2  2026-01-01T00:00:00Z  MIC-2  pass", ""});
    RunRecord aborted;
    aborted.id = 2;
    aborted.aborted = true;
    aborted.abort_reason = "no tone\x1b[1A";
    const std::string table = mictool::station::runs_table({failed, aborted});
    EXPECT_EQ(table.find('\r'), std::string::npos) << table;
    EXPECT_EQ(table.find('\x1b'), std::string::npos) << table;
    EXPECT_EQ(table.find('\x07'), std::string::npos) << table;
    EXPECT_NE(table.find("no tone\\x1b[1A"), std::string::npos) << table;
}

TEST(RecordTexts, CsvCellsThatASpreadsheetWouldRunAreText) {
    const struct {
        std::string text;
        std::string cell;
    } cases[] = {
        {"=cmd|' /C calc'!A0", "'=cmd|' /C calc'!A0"},
        {"+1+1", "'+1+1"},
        {"-2+3", "'-2+3"},
        {"@SUM(A1:A9)", "'@SUM(A1:A9)"},
        {"\t=1", "'\t=1"},
        {"=HYPERLINK(\"x\",\"y\")", "\"'=HYPERLINK(\"\"x\"\",\"\"y\"\")\""},
        {"MIC-0042", "MIC-0042"},
        {"a=b", "a=b"},
        {"bench, left", "\"bench, left\""},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mictool::csv_field(c.text), c.cell) << c.text;
    }
}

} // namespace
