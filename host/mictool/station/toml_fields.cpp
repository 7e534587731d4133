/*
 * Turns TOML text into values and reads typed fields from them, reporting each problem it finds as
 * a usage ToolError. parse_toml applies the text bounds before the parser runs; a Fields then
 * wraps one table, and its typed getters go through value(), which refuses a missing key, before
 * they check the type. Nested tables get a Fields of their own with a longer dotted path, so an
 * error deep in the document still names its full key.
 */
#include "toml_fields.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "exit_status.h"
#include "toml_bounds.h"
#include "tool_error.h"

namespace mictool::station {
namespace {

// The phrases carry their article because they complete messages such as "give a string, not a
// number". The last one stands for whatever the tests above it leave over.
const char* type_name(const toml::value& v) {
    if (v.is_string()) {
        return "a string";
    }
    if (v.is_integer() || v.is_floating()) {
        return "a number";
    }
    if (v.is_boolean()) {
        return "true or false";
    }
    if (v.is_table()) {
        return "a table";
    }
    if (v.is_array()) {
        return "an array";
    }
    return "a date or time";
}

// toml11's message starts "[error] toml::function: what went wrong" and goes on with a picture
// of the line; the operator needs the first line's message.
std::string syntax_message(const std::string& what) {
    // "[error] toml::f: bad value" becomes "bad value": the search is for a colon with a space
    // after it, so the "::" of the function name does not match. A message without that prefix
    // keeps its whole first line.
    std::string first = what.substr(0, what.find('\n'));
    const auto colon = first.find(": ");
    if (first.rfind("[error]", 0) == 0 && colon != std::string::npos) {
        first = first.substr(colon + 2);
    }
    return first;
}

} // namespace

toml::value parse_toml(std::string_view text, const std::string& file_name) {
    // Runs outside the try block, so its own error, which already names the file, reaches the
    // caller unwrapped.
    check_station_text(text, file_name);
    std::istringstream stream{std::string(text)};
    try {
        return toml::parse(stream, file_name);
    } catch (const toml::exception& e) {
        // This handler has to come before the std::exception one, which would also match and has
        // no location to take the line from.
        throw host_tools::ToolError(host_tools::kExitUsage,
                                    fmt::format("{}:{}: not valid TOML: {}", file_name,
                                                e.location().line(), syntax_message(e.what())));
    } catch (const std::exception& e) {
        throw host_tools::ToolError(
            host_tools::kExitUsage,
            fmt::format("{}: not valid TOML: {}", file_name, syntax_message(e.what())));
    }
}

// Only a reference to the table is kept, so the parsed document must outlive this object and every
// Fields made from it by table(). The value must be a table: the lookups use as_table(), and
// nothing here checks it.
Fields::Fields(const toml::value& table, std::string file_name, std::string path)
    : table_(table), file_name_(std::move(file_name)), path_(std::move(path)) {}

std::string Fields::dotted(const std::string& key) const {
    return path_.empty() ? key : path_ + "." + key;
}

void Fields::fail_at(const toml::value& at, const std::string& key,
                     const std::string& message) const {
    throw host_tools::ToolError(
        host_tools::kExitUsage,
        fmt::format("{}:{}: {}: {}", file_name_, at.location().line(), dotted(key), message));
}

void Fields::fail(const std::string& key, const std::string& message) const {
    // Asking has() first keeps this from recursing without end, since value() itself calls fail()
    // for a missing key.
    if (has(key)) {
        fail_at(value(key), key, message);
    }
    // A missing key has no line of its own: its table's, or the file's first.
    const unsigned line = path_.empty() ? 1 : table_.location().line();
    throw host_tools::ToolError(host_tools::kExitUsage, fmt::format("{}:{}: {}: {}", file_name_,
                                                                    line, dotted(key), message));
}

void Fields::only(std::initializer_list<std::string_view> known) const {
    // The first unknown key in the file, whatever order the table keeps.
    const toml::value* first = nullptr;
    std::string first_key;
    for (const auto& [k, v] : table_.as_table()) {
        // The strict comparison means that of several unknown keys on one line, the one met first
        // in the table's own order is reported.
        if (std::find(known.begin(), known.end(), k) == known.end() &&
            (first == nullptr || v.location().line() < first->location().line())) {
            first = &v;
            first_key = k;
        }
    }
    if (first != nullptr) {
        std::string names;
        for (std::string_view k : known) {
            names += fmt::format("{}{}", names.empty() ? "" : ", ", k);
        }
        fail_at(*first, first_key, fmt::format("unknown key (known here: {})", names));
    }
}

bool Fields::has(const std::string& key) const {
    return table_.as_table().count(key) > 0;
}

const toml::value& Fields::value(const std::string& key) const {
    const auto& t = table_.as_table();
    const auto it = t.find(key);
    if (it == t.end()) {
        // fail() does not return, so the iterator below is never dereferenced at the end of the
        // table.
        fail(key, "missing");
    }
    return it->second;
}

std::string Fields::string(const std::string& key) const {
    const toml::value& v = value(key);
    if (!v.is_string()) {
        fail_at(v, key, fmt::format("give a string, not {}", type_name(v)));
    }
    return v.as_string().str;
}

double Fields::number(const std::string& key) const {
    const toml::value& v = value(key);
    // Integers are accepted so that 3 serves as well as 3.0; beyond 2^53 the conversion to double
    // may round.
    if (v.is_integer()) {
        return static_cast<double>(v.as_integer());
    }
    if (!v.is_floating()) {
        fail_at(v, key, fmt::format("give a number, not {}", type_name(v)));
    }
    // TOML's own syntax allows inf and nan as floats, so the type check alone would let them
    // through.
    if (!std::isfinite(v.as_floating())) {
        fail_at(v, key, "give a finite number");
    }
    return v.as_floating();
}

std::optional<double> Fields::optional_number(const std::string& key) const {
    // Only an absent key gives nothing; one that is there with a wrong type or a non-finite value
    // still throws.
    if (!has(key)) {
        return std::nullopt;
    }
    return number(key);
}

long long Fields::integer(const std::string& key) const {
    const toml::value& v = value(key);
    // A float is refused even when its value is whole, such as 3.0.
    if (!v.is_integer()) {
        fail_at(v, key, fmt::format("give a whole number, not {}", type_name(v)));
    }
    return v.as_integer();
}

Fields Fields::table(const std::string& key) const {
    const toml::value& v = value(key);
    if (!v.is_table()) {
        fail_at(v, key, fmt::format("give a table, not {}", type_name(v)));
    }
    // The path grows by one key at each level: key "b" read from the table at "a" gives "a.b".
    return Fields(v, file_name_, dotted(key));
}

} // namespace mictool::station
