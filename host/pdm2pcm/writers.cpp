/*
 * Writes interleaved 16-bit samples either as raw little-endian bytes or through libsndfile,
 * chosen by the path's extension. open_writer() constructs the matching writer, whose write() may
 * then be called repeatedly. finish() has to come last, because it alone commits the underlying
 * OutputFile; a writer destroyed before that leaves its output uncommitted.
 */
#include "writers.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <sndfile.h>

#include "output_file.h"
#include "tool_error.h"

#include <optional>
#include <string_view>

namespace pdm2pcm {
namespace {

using host_tools::OutputFile;

class RawWriter : public PcmWriter {
  public:
    explicit RawWriter(const std::string& path) : file_(path) {}

    void write(std::span<const std::int16_t> samples) override {
        // A little-endian host already holds the samples in the file's byte order, so they go out
        // without a copy.
        if constexpr (std::endian::native == std::endian::little) {
            file_.write(samples.data(), samples.size_bytes());
        } else {
            bytes_.resize(samples.size_bytes());
            for (std::size_t i = 0; i < samples.size(); ++i) {
                // The unsigned cast keeps the shift below free of sign extension: -2 becomes
                // 0xFFFE and is stored as FE, then FF.
                const auto value = static_cast<std::uint16_t>(samples[i]);
                bytes_[2 * i] = static_cast<std::uint8_t>(value & 0xFF);
                bytes_[2 * i + 1] = static_cast<std::uint8_t>(value >> 8);
            }
            file_.write(bytes_.data(), bytes_.size());
        }
    }

    void finish() override { file_.commit(); }

  private:
    OutputFile file_;
    std::vector<std::uint8_t> bytes_;
};

// A sound file through libsndfile: WAV, FLAC or AIFF, 16-bit samples.
class SoundFileWriter : public PcmWriter {
  public:
    SoundFileWriter(const std::string& path, int container, unsigned channels, int sample_rate)
        : file_(path) {
        SF_INFO info{};
        info.samplerate = sample_rate;
        info.channels = static_cast<int>(channels);
        info.format = container | SF_FORMAT_PCM_16;
        // SF_FALSE leaves the descriptor with file_, so sf_close() does not close it and file_ can
        // still commit afterwards.
        sound_ = sf_open_fd(file_.fd(), SFM_WRITE, &info, SF_FALSE);
        if (sound_ == nullptr) {
            fail(sf_strerror(nullptr));
        }
        channels_ = channels;
    }

    // Closes the handle when finish() was not reached. This body runs before file_ is destroyed,
    // so libsndfile still has an open descriptor for its last writes.
    ~SoundFileWriter() override {
        if (sound_ != nullptr) {
            sf_close(sound_);
        }
    }
    SoundFileWriter(const SoundFileWriter&) = delete;
    SoundFileWriter& operator=(const SoundFileWriter&) = delete;

    void write(std::span<const std::int16_t> samples) override {
        // RIFF and AIFF sizes are 32-bit; leave room for the header.
        constexpr std::uint64_t kMaxDataBytes = 0xFFFFFFFFu - 4096u;
        // Counted before writing, so the block that would cross the limit is refused whole. Stereo
        // at 48000 Hz uses 192000 bytes a second and reaches it after about 6.2 hours.
        data_bytes_ += samples.size_bytes();
        if (data_bytes_ > kMaxDataBytes) {
            fail("a sound file holds at most 4 GiB of samples; write raw output instead");
        }
        // libsndfile counts frames, not samples: 512 samples of two channels are 256 frames.
        const auto frames = static_cast<sf_count_t>(samples.size() / channels_);
        if (sf_writef_short(sound_, samples.data(), frames) != frames) {
            fail(sf_strerror(sound_));
        }
    }

    void finish() override {
        // Read before closing, since sf_close() frees the handle. An earlier error takes
        // precedence over one from the close.
        const int pending_error = sf_error(sound_);
        const int close_error = sf_close(sound_);
        // Cleared before fail() can throw, or the destructor would close the handle a second time.
        sound_ = nullptr;
        if (pending_error != 0 || close_error != 0) {
            fail(sf_error_number(pending_error != 0 ? pending_error : close_error));
        }
        file_.commit();
    }

  private:
    [[noreturn]] void fail(const char* reason) const {
        throw host_tools::ToolError(host_tools::kExitCannotWrite,
                                    fmt::format("cannot write {}: {}", file_.name(), reason));
    }

    OutputFile file_;
    SNDFILE* sound_ = nullptr;
    unsigned channels_ = 1;
    std::uint64_t data_bytes_ = 0;
};

} // namespace

std::optional<OutputFormat> output_format(const std::string& path) {
    if (path == "-") {
        return OutputFormat::raw;
    }
    // Only the last path component is examined, so the dot in "out.d/capture" does not count as an
    // extension.
    const std::string name = std::filesystem::path(path).filename().string();
    const std::size_t dot = name.rfind('.');
    // A leading dot marks a hidden file, not an extension: ".wav" is written raw.
    if (dot == std::string::npos || dot == 0) {
        return OutputFormat::raw;
    }
    std::string extension = name.substr(dot + 1);
    // The parameter is unsigned char because std::tolower is undefined for negative values other
    // than EOF.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    constexpr std::pair<std::string_view, OutputFormat> kExtensions[] = {
        {"raw", OutputFormat::raw},   {"pcm", OutputFormat::raw},   {"wav", OutputFormat::wav},
        {"flac", OutputFormat::flac}, {"aiff", OutputFormat::aiff}, {"aif", OutputFormat::aiff},
    };
    for (const auto& [known, format] : kExtensions) {
        if (extension == known) {
            return format;
        }
    }
    return std::nullopt;
}

std::unique_ptr<PcmWriter> open_writer(const std::string& path, unsigned channels,
                                       int sample_rate) {
    // An unrecognised extension falls back to raw here, so a caller that wants to refuse it has to
    // check output_format() first.
    switch (output_format(path).value_or(OutputFormat::raw)) {
    case OutputFormat::wav:
        return std::make_unique<SoundFileWriter>(path, SF_FORMAT_WAV, channels, sample_rate);
    case OutputFormat::flac:
        return std::make_unique<SoundFileWriter>(path, SF_FORMAT_FLAC, channels, sample_rate);
    case OutputFormat::aiff:
        return std::make_unique<SoundFileWriter>(path, SF_FORMAT_AIFF, channels, sample_rate);
    case OutputFormat::raw:
        break;
    }
    return std::make_unique<RawWriter>(path);
}

} // namespace pdm2pcm
