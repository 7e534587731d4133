/*
 * Checks how a number is spelled before it is converted, so the accepted grammar is the one
 * written here. decimal_real() passes its text through is_decimal_real() and then converts it,
 * while is_decimal_whole() only checks and leaves the conversion to parse_number(). not_in_range()
 * words the refusal for both kinds of number.
 */
#include "numbers.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>

namespace host_tools {
namespace detail {
namespace {

// Where char is signed, a byte above 0x7F is negative, and std::isdigit is undefined for such
// values; the cast prevents that.
bool is_digit(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// The length of the run of digits at `from`.
std::size_t digits_at(std::string_view text, std::size_t from) {
    std::size_t n = 0;
    while (from + n < text.size() && is_digit(text[from + n])) {
        ++n;
    }
    return n;
}

// [+-] (DIGITS [. DIGITS*] | . DIGITS) [(e|E) [+-] DIGITS]: what strtod also reads, without
// hexadecimal, infinity, NaN, spaces and trailing garbage.
bool is_decimal_real(std::string_view text) {
    std::size_t at = 0;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        ++at;
    }
    const std::size_t whole = digits_at(text, at);
    at += whole;
    std::size_t fraction = 0;
    if (at < text.size() && text[at] == '.') {
        fraction = digits_at(text, at + 1);
        at += 1 + fraction;
    }
    // One digit on either side of the point is enough: "5." and ".5" pass, while a bare sign or a
    // lone "." stops here.
    if (whole + fraction == 0) {
        return false;
    }
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
            ++at;
        }
        const std::size_t exponent = digits_at(text, at);
        // An exponent mark needs digits after it, so "1e" and "1e+" are refused.
        if (exponent == 0) {
            return false;
        }
        at += exponent;
    }
    return at == text.size();
}

} // namespace

bool is_decimal_whole(std::string_view text) {
    // The size must exceed the sign's, which refuses both "" and "-". A plus sign is not accepted
    // here; parse_number() strips it beforehand.
    const std::size_t sign = !text.empty() && text.front() == '-' ? 1 : 0;
    return text.size() > sign && digits_at(text, sign) == text.size() - sign;
}

std::optional<double> decimal_real(std::string_view text) {
    if (!is_decimal_real(text)) {
        return std::nullopt;
    }
    // std::from_chars does not take a leading plus. front() is valid because the check above
    // requires at least one digit.
    if (text.front() == '+') {
        text.remove_prefix(1);
    }
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Good spelling is not enough: "1e999" passes the check but does not fit a double.
    if (error != std::errc{} || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::string not_in_range(std::string_view text, bool whole, std::string_view lo,
                         std::string_view hi) {
    // A number of 300 digits is shown by its start.
    constexpr std::size_t kShown = 24;
    std::string shown(text.substr(0, kShown));
    if (text.size() > kShown) {
        shown += "...";
    }
    return "'" + shown + "' is not " + (whole ? "a whole number" : "a decimal number") + " from " +
           std::string(lo) + " to " + std::string(hi);
}

} // namespace detail

} // namespace host_tools
