// Reading the station's TOML files (limits, calibration) with errors an operator can act on:
// every problem names the file, the line and the key, and ends the program with exit code 64.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <toml.hpp>

namespace mictool::station {

// Parses `text` as TOML; a syntax error becomes a ToolError (usage) naming the file and line.
toml::value parse_toml(std::string_view text, const std::string& file_name);

// A table of the document and the dotted path that leads to it ("" for the top level).
class Fields {
  public:
    Fields(const toml::value& table, std::string file_name, std::string path);

    // Throws unless every key of the table is one of `known`.
    void only(std::initializer_list<std::string_view> known) const;
    bool has(const std::string& key) const;

    const toml::value& value(const std::string& key) const; // the key must be there
    std::string string(const std::string& key) const;
    double number(const std::string& key) const; // integer or float, finite
    std::optional<double> optional_number(const std::string& key) const;
    long long integer(const std::string& key) const;
    Fields table(const std::string& key) const;

    // A ToolError (usage) "FILE:LINE: PATH.KEY: message" at the key's value (or the table).
    [[noreturn]] void fail(const std::string& key, const std::string& message) const;
    [[noreturn]] void fail_at(const toml::value& at, const std::string& key,
                              const std::string& message) const;

    std::string dotted(const std::string& key) const;
    const toml::value& self() const { return table_; }
    const std::string& file_name() const { return file_name_; }

  private:
    const toml::value& table_;
    std::string file_name_;
    std::string path_;
};

} // namespace mictool::station
