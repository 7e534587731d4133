// PCM writers: raw signed 16-bit little-endian samples, or a 16-bit WAV file.
#pragma once

#include <memory>
#include <string>

#include "pdm_stream.h"

namespace pdm2pcm {

class PcmWriter : public SampleSink {
  public:
    // Completes the output; until then a failure leaves no output file behind. Throws ToolError.
    virtual void finish() = 0;
};

// True for names that select WAV output (ending in ".wav", any case).
bool is_wav_name(const std::string& path);

// Opens `path` ("-" is standard output, raw) for `channels` interleaved channels; sample_rate is
// written into WAV headers. Throws ToolError(kExitCannotCreate).
std::unique_ptr<PcmWriter> open_writer(const std::string& path, unsigned channels, int sample_rate);

} // namespace pdm2pcm
