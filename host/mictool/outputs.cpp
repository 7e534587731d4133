/*
 * Writes accepted blocks as a dump, as CSV rows or as a WAV file, and refuses outputs that would
 * overwrite inputs. The dump and CSV writers pass each block to their file as it is added. The WAV
 * writer only gathers samples, so its memory grows with the recording and its audio is written
 * when close is called.
 */
#include "outputs.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include <fmt/format.h>
#include <sndfile.h>

#include "exit_codes.h"

namespace mictool {

void refuse_outputs_over_inputs(const std::vector<std::string>& outputs,
                                const std::vector<std::string>& inputs) {
    for (const std::string& output : outputs) {
        for (const std::string& input : inputs) {
            // An empty name is an option that was not given, so it cannot clash.
            if (!output.empty() && !input.empty()) {
                host_tools::refuse_output_over_input(output, input);
            }
        }
    }
}

BlocksWriter::BlocksWriter(const std::string& path) : file_(path) {
    file_.write("\r\n");
}

void BlocksWriter::add(const Block& block) {
    file_.write(block.text);
}

CsvWriter::CsvWriter(const std::string& path) : file_(path) {
    // Written on construction, so a run without blocks still leaves the header.
    file_.write("block,row,word,sample,spectrum\n");
}

void CsvWriter::add(const Block& block) {
    std::string text;
    // Room for about 32 characters a row; longer rows only make the string grow.
    text.reserve(kRows * 32);
    for (unsigned row = 0; row < kRows; ++row) {
        fmt::format_to(std::back_inserter(text), "{},{},{},{},{:.6f}\n", blocks_, row,
                       block.word[row], block.pcm[row], block.spectrum[row]);
    }
    file_.write(text);
    // Numbers blocks from 0 in the order they were added to this writer.
    ++blocks_;
}

WavWriter::WavWriter(const std::string& path) : file_(path) {}

void WavWriter::add(const Block& block) {
    samples_.insert(samples_.end(), block.pcm.begin(), block.pcm.end());
}

void WavWriter::close() {
    SF_INFO info{};
    info.samplerate = kWavRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    // SF_FALSE leaves the descriptor open after sf_close, so file_ stays its owner and closes it
    // at the end.
    SNDFILE* file = sf_open_fd(file_.fd(), SFM_WRITE, &info, SF_FALSE);
    if (file == nullptr) {
        throw ToolError(kExitCannotWrite,
                        fmt::format("cannot write {}: {}", file_.path(), sf_strerror(nullptr)));
    }
    const std::size_t blocks = samples_.size() / kRows;
    if (blocks > 0) {
        // SF_CUES holds 100 points; the same layout with as many as there are blocks.
        const std::size_t points = offsetof(SF_CUES, cue_points);
        const std::size_t size = points + blocks * sizeof(SF_CUE_POINT);
        // Zeroed memory gives the cue fields not set below the value 0 and ends each name with a
        // null byte.
        std::unique_ptr<void, decltype(&std::free)> memory(std::calloc(1, size), &std::free);
        if (!memory) {
            throw std::bad_alloc();
        }
        auto* bytes = static_cast<unsigned char*>(memory.get());
        const auto count = static_cast<std::uint32_t>(blocks);
        std::memcpy(bytes, &count, sizeof count);
        auto* cue = reinterpret_cast<SF_CUE_POINT*>(bytes + points);
        for (std::size_t i = 0; i < blocks; ++i, ++cue) {
            cue->indx = static_cast<std::int32_t>(i + 1);
            // With 256 rows a block, the third block (i = 2) starts at sample 512.
            cue->position = static_cast<std::uint32_t>(i * kRows);
            cue->fcc_chunk = 0x61746164; // "data"
            cue->sample_offset = static_cast<std::uint32_t>(i * kRows);
            // format_to_n adds no terminator, hence the one byte held back.
            fmt::format_to_n(cue->name, sizeof cue->name - 1, "block {}", i);
        }
        auto* cues = memory.get();
        sf_command(file, SFC_SET_CUE, cues, static_cast<int>(size));
    }
    const auto frames = static_cast<sf_count_t>(samples_.size());
    // The result is kept rather than thrown on, so that sf_close still runs after a short write.
    const bool ok = sf_write_short(file, samples_.data(), frames) == frames;
    if (sf_close(file) != 0 || !ok) {
        throw ToolError(kExitCannotWrite, fmt::format("cannot write {}", file_.path()));
    }
    file_.close();
}

} // namespace mictool
