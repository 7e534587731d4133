// PCM writers: raw signed 16-bit little-endian samples, or 16-bit WAV, FLAC or AIFF.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "pdm_stream.h"

namespace pdm2pcm {

class PcmWriter : public SampleSink {
  public:
    // Completes the output; until then a failure leaves no output file behind. Throws ToolError.
    virtual void finish() = 0;
};

enum class OutputFormat { raw, wav, flac, aiff };

// The format an output's extension selects (any case): .wav, .flac, .aiff or .aif as 16-bit PCM
// through libsndfile; .raw, .pcm, no extension and "-" raw. Nothing for any other extension.
std::optional<OutputFormat> output_format(const std::string& path);

// Opens `path` in its output_format() ("-" is standard output, raw) for `channels` interleaved
// channels; sample_rate is written into WAV headers. Throws ToolError(kExitCannotWrite).
std::unique_ptr<PcmWriter> open_writer(const std::string& path, unsigned channels, int sample_rate);

} // namespace pdm2pcm
