#include "exports.h"

namespace mictool {

Exports::Exports(const TableFiles& tables, unsigned skip) : spectrum_csv_(tables.spectrum_csv) {
    if (!tables.csv.empty()) {
        csv_.emplace(tables.csv);
    }
    if (!tables.wav.empty()) {
        wav_.emplace(tables.wav, skip, tables.keep_start_up);
    }
    if (!spectrum_csv_.empty()) {
        OutputFile probe(spectrum_csv_); // fail now, not after a long read; never committed
    }
}

void Exports::add(const Block& block) {
    if (csv_) {
        csv_->add(block);
    }
    if (wav_) {
        wav_->add(block);
    }
}

void Exports::close(const std::vector<AnalysisReport>& reports) {
    // The WAV file first: it is written whole now, so a full disk shows before the tables are
    // replaced.
    if (wav_) {
        wav_->close();
    }
    if (csv_) {
        csv_->close();
    }
    if (!spectrum_csv_.empty()) {
        std::vector<std::string> names;
        std::vector<const AnalysisResult*> results;
        for (const AnalysisReport& r : reports) {
            if (r.result.blocks > 0) {
                std::string name;
                for (const std::string& input : r.inputs) {
                    name += (name.empty() ? "" : "+") + input;
                }
                names.push_back(name);
                results.push_back(&r.result);
            }
        }
        write_spectrum_csv(spectrum_csv_, names, results);
    }
}

} // namespace mictool
