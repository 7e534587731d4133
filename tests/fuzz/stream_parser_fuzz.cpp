// The dump parser on any bytes: cutting the stream into chunks never changes what it finds, and
// every accepted block, parsed again on its own, is accepted as the same block with numbers in
// the board's ranges.
#include "stream_parser.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "stream_parser_fuzz: %s\n", what);
        std::abort();
    }
}

std::vector<mictool::Event> parse_all(mictool::StreamParser& parser,
                                      const std::vector<std::string_view>& chunks) {
    std::vector<mictool::Event> events;
    for (std::string_view chunk : chunks) {
        for (auto& event : parser.feed(chunk)) {
            events.push_back(std::move(event));
        }
    }
    for (auto& event : parser.finish()) {
        events.push_back(std::move(event));
    }
    return events;
}

void check_block(const mictool::Block& block) {
    mictool::StreamParser again;
    const std::vector<mictool::Event> events = parse_all(again, {"\r\n", block.text});
    require(events.size() == 1, "an accepted block re-parses to one event");
    const auto* same = std::get_if<mictool::Block>(&events[0]);
    require(same != nullptr && *same == block, "an accepted block re-parses to itself");
    for (double value : block.spectrum) {
        require(std::isfinite(value) && std::fabs(value) < 1e9, "spectrum value in range");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    // The first bytes choose the cuts; the rest is the stream.
    std::vector<std::size_t> cuts;
    for (int i = 0; i < 8; ++i) {
        cuts.push_back(in.ConsumeIntegralInRange<std::size_t>(1, 4096));
    }
    const std::string stream = in.ConsumeRemainingBytesAsString();

    mictool::StreamParser whole_parser;
    const auto whole = parse_all(whole_parser, {stream});

    std::vector<std::string_view> chunks;
    for (std::size_t at = 0, i = 0; at < stream.size(); ++i) {
        const std::size_t n = std::min(cuts[i % cuts.size()], stream.size() - at);
        chunks.push_back(std::string_view(stream).substr(at, n));
        at += n;
    }
    mictool::StreamParser chunked_parser;
    require(parse_all(chunked_parser, chunks) == whole, "chunking changed the result");
    require(chunked_parser.lead_in_bytes() == whole_parser.lead_in_bytes(), "lead-in differs");

    for (const auto& event : whole) {
        if (const auto* block = std::get_if<mictool::Block>(&event)) {
            check_block(*block);
        }
    }
    return 0;
}
