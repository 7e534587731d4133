/*
 * Writes accepted blocks and averaged spectra as dump text, CSV and WAV. The dump and CSV writers
 * pass each block on to their open OutputFile, while WavWriter gathers samples and joins in memory
 * and builds its file in close(). Everything ends in OutputFile, whose close() puts the result
 * under its name, so a writer that is not closed replaces nothing.
 */
#include "file_writers.h"

#include "memory_sound_file.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include <fmt/format.h>
#include <sndfile.h>

#include "exit_status.h"
#include "tool_error.h"

namespace mictool {

std::string csv_field(const std::string& text) {
    // A spreadsheet takes a cell that starts with one of these for a formula (=cmd|' /C calc'!A0
    // runs a program); a leading apostrophe makes it text, as spreadsheet tools expect.
    const bool formula =
        !text.empty() && std::string_view("=+-@\t\r").find(text[0]) != std::string_view::npos;
    const std::string s = formula ? "'" + text : text;
    if (s.find_first_of(",\"\r\n") == std::string::npos) {
        return s;
    }
    // Quotes inside are doubled and the apostrophe is already in place, so =a,"b" comes out as
    // "'=a,""b""".
    std::string q = "\"";
    for (char c : s) {
        q += c == '"' ? std::string("\"\"") : std::string(1, c);
    }
    return q + "\"";
}

BlocksWriter::BlocksWriter(const std::string& path) : file_(path) {
    file_.write("\r\n");
}

void BlocksWriter::add(const Block& block) {
    file_.write(block.text);
}

CsvWriter::CsvWriter(const std::string& path) : file_(path) {
    file_.write("block,row,word,sample,spectrum\n");
}

void CsvWriter::add(const Block& block) {
    std::string text;
    // An estimate of 32 characters a row that saves reallocations; longer rows still fit, as the
    // string grows.
    text.reserve(kRows * 32);
    for (unsigned row = 0; row < kRows; ++row) {
        fmt::format_to(std::back_inserter(text), "{},{},{},{},{:.6f}\n", blocks_, row,
                       block.word[row], block.pcm[row], block.spectrum[row]);
    }
    file_.write(text);
    ++blocks_;
}

WavWriter::WavWriter(const std::string& path, unsigned skip, bool keep_start_up)
    : path_(path), skip_(keep_start_up ? 0 : skip), keep_start_up_(keep_start_up) {
    // Fail now, not after a long capture, when the file cannot be created; the probe leaves no
    // file behind and replaces nothing, as it is never committed.
    OutputFile probe(path);
}

void WavWriter::add(const Block& block) {
    // Noted before the samples go in, so it is the index of the block's first sample: with 256
    // samples kept per block the joins are 0, 256, 512.
    joins_.push_back(static_cast<std::uint32_t>(samples_.size()));
    if (keep_start_up_) {
        samples_.insert(samples_.end(), block.pcm.begin(), block.pcm.end());
        return;
    }
    // Taking off the fitted settling can push a value past 16 bits, so it is clamped before the
    // cast: 40000 becomes 32767 instead of wrapping to a negative sample.
    for (double x : settled(block, skip_)) {
        samples_.push_back(
            static_cast<std::int16_t>(std::lround(std::clamp(x, -32768.0, 32767.0))));
    }
}

// names[i] belongs to results[i], so both lists need the same length and order. A single report
// gets the plain heading dbfs, several get their names.
void write_spectrum_csv(const std::string& path, const std::vector<std::string>& names,
                        const std::vector<const AnalysisResult*>& results) {
    OutputFile file(path);
    std::string text = "frequency_hz";
    // Whole columns are computed first, because the file is written row by row, one frequency
    // across all reports.
    std::vector<std::vector<double>> columns;
    for (std::size_t i = 0; i < results.size(); ++i) {
        text += names.size() == 1 ? std::string(",dbfs") : "," + csv_field(names[i]);
        const AnalysisSettings& s = results[i]->settings;
        columns.push_back(peak_reading_db(weighted(results[i]->spectrum, s.weighting), s));
    }
    text += "\n";
    for (unsigned k = 0; k < kAnalysisBins; ++k) {
        fmt::format_to(std::back_inserter(text), "{:.3f}", k * kBinHz);
        for (const auto& column : columns) {
            fmt::format_to(std::back_inserter(text), ",{:.2f}", column[k]);
        }
        text += "\n";
    }
    file.write(text);
    file.close();
}

void write_wav(OutputFile& out, int rate, int sample_format,
               const std::function<bool(SNDFILE* file)>& put) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | sample_format;
    MemorySoundFile memory_file;
    SF_VIRTUAL_IO io = MemorySoundFile::io();
    SNDFILE* file = sf_open_virtual(&io, SFM_WRITE, &info, &memory_file);
    // No handle exists after a failed open, so the reason is asked for with a null pointer.
    if (file == nullptr) {
        throw host_tools::ToolError(
            host_tools::kExitCannotWrite,
            fmt::format("cannot write {}: {}", out.path(), sf_strerror(nullptr)));
    }
    const bool ok = put(file);
    // sf_close stands first in the condition so that the handle is released even when `put`
    // failed. It also finishes the header, so the bytes in memory are complete only after it.
    if (sf_close(file) != 0 || !ok) {
        throw host_tools::ToolError(host_tools::kExitCannotWrite,
                                    fmt::format("cannot write {}", out.path()));
    }
    out.write(memory_file.bytes);
    out.close();
}

void WavWriter::set_cues(SNDFILE* file) const {
    const std::size_t blocks = joins_.size();
    if (blocks > 0) {
        // SF_CUES holds 100 points; the same layout with as many as there are blocks.
        const std::size_t points = offsetof(SF_CUES, cue_points);
        // The header up to the first point plus one point per block, so 3 blocks take points + 3 *
        // sizeof(SF_CUE_POINT) bytes.
        const std::size_t size = points + blocks * sizeof(SF_CUE_POINT);
        // Zeroed memory leaves the fields not set below at 0 and ends each name with a null byte.
        std::unique_ptr<void, decltype(&std::free)> memory(std::calloc(1, size), &std::free);
        if (!memory) {
            throw std::bad_alloc();
        }
        auto* bytes = static_cast<unsigned char*>(memory.get());
        const auto count = static_cast<std::uint32_t>(blocks);
        std::memcpy(bytes, &count, sizeof count);
        auto* cue = reinterpret_cast<SF_CUE_POINT*>(bytes + points);
        // The cue numbers start at 1 but the names at 0, as in the CSV: the third block is cue 3,
        // named "block 2".
        for (std::size_t i = 0; i < blocks; ++i, ++cue) {
            cue->indx = static_cast<std::int32_t>(i + 1);
            cue->position = joins_[i];
            cue->fcc_chunk = 0x61746164; // "data"
            cue->sample_offset = joins_[i];
            // One byte less than the field, so a long name is cut and its last byte stays the
            // terminator.
            fmt::format_to_n(cue->name, sizeof cue->name - 1, "block {}", i);
        }
        auto* cues = memory.get();
        sf_command(file, SFC_SET_CUE, cues, static_cast<int>(size));
    }
}

// The cue points must be set before the first sample is written, as they go ahead of the data. A
// short count from sf_write_short makes write_wav throw before anything is committed.
void WavWriter::close() {
    OutputFile out(path_);
    write_wav(out, kWavRate, SF_FORMAT_PCM_16, [this](SNDFILE* file) {
        set_cues(file);
        const auto frames = static_cast<sf_count_t>(samples_.size());
        return sf_write_short(file, samples_.data(), frames) == frames;
    });
}

} // namespace mictool
