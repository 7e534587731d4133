// The conversion library's API under random call sequences: init, configuration and conversion
// on a few handles, with random fields, sample counts and gains. Input and output live in heap
// buffers of exactly the documented size, so that any access beyond them is a sanitizer error.
// Every status is checked against the documented one and every converted sample against the slow
// reference converter, as long as the stream is one the reference describes (a handle's factor
// and gain fixed since its first conversion).
#include "pdm2pcm_glo.h"
#include "pdm_memory.h"
#include "pdm_reference.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

namespace {

constexpr unsigned kHandles = 3;

unsigned factor_of(uint16_t code) {
    constexpr unsigned kFactors[] = {0, 48, 64, 80, 128, 16, 24, 32};
    return code >= 1 && code <= 7 ? kFactors[code] : 0;
}

void require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "pdm_api_fuzz: %s\n", what);
        std::abort();
    }
}

// What the caller knows of one handle.
struct Model {
    PDM_Filter_Handler_t handle{};
    bool initialised = false;
    bool init_ok = false;
    bool configured = false;
    uint16_t code = 0;
    int16_t gain = 0;
    uint16_t samples = 0;
    bool converted = false;                      // since the last init
    std::optional<pdm_ref::Converter> reference; // while the reference describes the stream
};

void init(Model& m, FuzzedDataProvider& in, uint16_t bit_order) {
    const unsigned channels = in.ConsumeIntegralInRange<unsigned>(1, 4);
    m.handle.bit_order = in.ConsumeBool() ? bit_order : in.ConsumeIntegral<uint16_t>();
    m.handle.endianness = in.ConsumeIntegralInRange<uint16_t>(0, 2);
    m.handle.high_pass_tap =
        in.ConsumeBool() ? 0 : in.ConsumeIntegralInRange<uint32_t>(0, 0x7FFFFFFF);
    m.handle.in_ptr_channels = static_cast<uint16_t>(channels);
    m.handle.out_ptr_channels = static_cast<uint16_t>(channels);
    // Handles share the library-wide bit order: a valid one other than the run's is not used.
    if (m.handle.bit_order <= 1) {
        m.handle.bit_order = bit_order;
    }
    const uint32_t expected = (m.handle.bit_order > 1 ? PDM_FILTER_BIT_ORDER_ERROR : 0u) |
                              (m.handle.endianness > 1 ? PDM_FILTER_ENDIANNESS_ERROR : 0u);
    require(PDM_Filter_Init(&m.handle) == expected, "init status");
    m.initialised = true;
    m.init_ok = expected == 0;
    m.configured = false;
    m.code = 0;
    m.converted = false;
    m.reference.reset();
}

void configure(Model& m, FuzzedDataProvider& in) {
    PDM_Filter_Config_t config{};
    config.decimation_factor = in.ConsumeBool() ? in.ConsumeIntegralInRange<uint16_t>(1, 7)
                                                : in.ConsumeIntegralInRange<uint16_t>(0, 9);
    config.output_samples_number = in.ConsumeIntegralInRange<uint16_t>(0, 300);
    config.mic_gain = in.ConsumeBool() ? in.ConsumeIntegralInRange<int16_t>(-12, 51)
                                       : in.ConsumeIntegral<int16_t>();
    const PDM_Filter_Config_t asked = config;
    const bool code_ok = factor_of(asked.decimation_factor) != 0;
    const bool gain_ok = asked.mic_gain >= -12 && asked.mic_gain <= 51;
    const uint32_t expected =
        (code_ok ? 0u : PDM_FILTER_DECIMATION_ERROR) | (gain_ok ? 0u : PDM_FILTER_GAIN_ERROR);
    require(PDM_Filter_setConfig(&m.handle, &config) == expected, "configuration status");
    const int16_t clamped = asked.mic_gain < -12 ? -12 : asked.mic_gain > 51 ? 51 : asked.mic_gain;
    require(config.mic_gain == clamped, "gain written back");
    require(config.decimation_factor == asked.decimation_factor &&
                config.output_samples_number == asked.output_samples_number,
            "configuration fields other than the gain kept");
    m.configured = expected == 0;
    if (!m.configured) {
        return;
    }
    if (m.converted && (asked.decimation_factor != m.code || asked.mic_gain != m.gain)) {
        m.reference.reset(); // the history carries over to a new factor or gain
    }
    m.code = asked.decimation_factor;
    m.gain = asked.mic_gain;
    m.samples = asked.output_samples_number;
}

// The multiplier a fresh handle gets for the same factor and gain: it may not depend on history.
uint32_t fresh_multiplier(const PDM_Filter_Handler_t& like, uint16_t code, int16_t gain) {
    PDM_Filter_Handler_t fresh = like;
    PDM_Filter_Init(&fresh);
    PDM_Filter_Config_t config{code, 1, gain};
    PDM_Filter_setConfig(&fresh, &config);
    return fresh.pInternalMemory[pdm::word::gain_multiplier];
}

void convert(Model& m, FuzzedDataProvider& in) {
    const unsigned channels = m.handle.in_ptr_channels;
    const unsigned factor = factor_of(m.code);
    const std::size_t samples = m.configured ? m.samples : 0;
    // The documented extent: N bytes per sample of this channel at the channel stride, and one
    // more for one big-endian channel at factor 24 with an odd count.
    const bool paired = channels == 1 && m.handle.endianness == PDM_FILTER_ENDIANNESS_BE;
    const std::size_t channel_bytes =
        factor / 8 * samples + (paired && factor == 24 && samples % 2 == 1 ? 1 : 0);
    const std::size_t in_size = channel_bytes == 0 ? 1 : (channel_bytes - 1) * channels + 1;
    const std::size_t out_size = samples == 0 ? 1 : (samples - 1) * channels + 1;
    auto input = std::make_unique<uint8_t[]>(in_size);
    for (std::size_t i = 0; i < in_size; ++i) {
        input[i] = in.ConsumeIntegral<uint8_t>();
    }
    constexpr int16_t kUntouched = 0x5A5A;
    auto output = std::make_unique<int16_t[]>(out_size);
    std::fill(output.get(), output.get() + out_size, kUntouched);

    const uint32_t status = PDM_Filter(input.get(), output.get(), &m.handle);
    if (!m.configured) {
        const uint32_t expected =
            m.init_ok ? PDM_FILTER_CONFIG_ERROR : PDM_FILTER_INIT_ERROR | PDM_FILTER_CONFIG_ERROR;
        require(status == expected, "status of an unconfigured handle");
        require(output[0] == kUntouched, "an unconfigured handle wrote");
        return;
    }
    require(status == 0, "conversion status");
    for (std::size_t i = 0; i < out_size; ++i) {
        require(i % channels == 0 || output[i] == kUntouched, "wrote another channel's sample");
    }
    if (!m.init_ok) {
        return; // the stream description was refused: only memory safety is asked for
    }
    const uint32_t multiplier = m.handle.pInternalMemory[pdm::word::gain_multiplier];
    require(multiplier == fresh_multiplier(m.handle, m.code, m.gain), "gain depends on history");
    if (!m.converted) {
        pdm_ref::Stream stream;
        stream.factor = factor;
        stream.bit_order = m.handle.bit_order;
        stream.endianness = m.handle.endianness;
        stream.in_channels = channels;
        stream.hp_coefficient = m.handle.high_pass_tap;
        stream.gain_multiplier = static_cast<int32_t>(multiplier);
        m.reference.emplace(stream);
        m.converted = true;
    }
    if (!m.reference) {
        return;
    }
    const std::vector<int16_t> expected = m.reference->convert(input.get(), samples);
    for (std::size_t n = 0; n < samples; ++n) {
        require(output[n * channels] == expected[n], "sample differs from the reference");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const uint16_t bit_order =
        in.ConsumeBool() ? PDM_FILTER_BIT_ORDER_MSB : PDM_FILTER_BIT_ORDER_LSB;
    std::array<Model, kHandles> models;
    for (unsigned step = 0; step < 64 && in.remaining_bytes() > 0; ++step) {
        Model& m = models[in.ConsumeIntegralInRange<unsigned>(0, kHandles - 1)];
        const int call = in.ConsumeIntegralInRange<int>(0, 3);
        if (call == 0 || !m.initialised) {
            init(m, in, bit_order); // the caller's part: a handle is initialised first
            continue;
        }
        switch (call) {
            break;
        case 1:
            configure(m, in);
            break;
        default:
            convert(m, in);
            break;
        }
    }
    return 0;
}
