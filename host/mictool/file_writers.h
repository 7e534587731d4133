// Files that capture and analyze write: the raw log, the accepted blocks, CSV and WAV.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <sndfile.h>

#include "analyzer.h"
#include "block.h"
#include "output_file.h"

namespace mictool {

// A CSV field of text: quoted when it holds a comma, a quote or a line break, and with an
// apostrophe before a leading =, +, -, @, tab or carriage return, which a spreadsheet would
// otherwise run as a formula. Numbers are written as they are, not through here.
std::string csv_field(const std::string& s);

// A file opened for writing when the program starts, so that a path that cannot be written
// fails before any input is read; "-" is standard output. It replaces the file under its name
// only at close(): a run that fails or is killed leaves the previous file as it was (see
// host_tools::OutputFile). Errors throw ToolError (73).
class OutputFile : public host_tools::OutputFile {
  public:
    using host_tools::OutputFile::OutputFile;
    void close() { commit(); }
    const std::string& path() const { return name(); }
};

// A mono WAV file written whole to `out`: libsndfile makes it in memory, where it may go back to
// finish the header, so that a pipe on standard output takes it as well as a file. `put` writes
// what goes before the samples (cue points) and the samples, false when not all went in.
// Throws ToolError (73) naming the file.
void write_wav(OutputFile& out, int rate, int sample_format,
               const std::function<bool(SNDFILE* file)>& put);

// --out: the accepted blocks as the board printed them, after one empty line, so that the file
// is itself a dump that every subcommand reads again, all its blocks included.
class BlocksWriter {
  public:
    explicit BlocksWriter(const std::string& path);
    void add(const Block& block);
    void close() { file_.close(); }

  private:
    OutputFile file_;
};

// --csv: a header, then one row per sample: block,row,word,sample,spectrum.
class CsvWriter {
  public:
    explicit CsvWriter(const std::string& path);
    void add(const Block& block);
    void close() { file_.close(); }

  private:
    OutputFile file_;
    unsigned blocks_ = 0;
};

// --wav: the PCM column of all accepted blocks, one after the other, in one 16-bit mono WAV at
// 6048 Hz, with a cue point at every join: blocks are not contiguous in time. Each block's
// start-up samples (the `skip` the analysis leaves out) are dropped and the fitted DC and
// high-pass settling taken off, as the analysis does, so that other audio tools measure the
// microphone and not a click every 42 ms; `keep_start_up` writes the column as printed.
class WavWriter {
  public:
    WavWriter(const std::string& path, unsigned skip, bool keep_start_up);
    void add(const Block& block);
    // Writes the file: the cue points go before the samples, so it is written whole at the end.
    void close();

  private:
    // A cue point at every join, before the samples are written.
    void set_cues(SNDFILE* file) const;

    std::string path_;
    unsigned skip_;
    bool keep_start_up_;
    std::vector<std::int16_t> samples_;
    std::vector<std::uint32_t> joins_;
};

// --spectrum-csv: frequency and the averaged spectrum in dBFS (a sine reads its level), one
// column per report.
void write_spectrum_csv(const std::string& path, const std::vector<std::string>& names,
                        const std::vector<const AnalysisResult*>& results);

} // namespace mictool
