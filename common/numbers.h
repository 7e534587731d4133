// Numbers on the host programs' command lines. One reading for all of them: decimal only (an
// optional sign, digits, for real numbers a fraction and an exponent), nothing before or after,
// never empty, never NaN or infinity, inside a stated range. Anything else is a usage error that
// names the option and its range in a short line.
#pragma once

#include <charconv>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host_tools {

namespace detail {

// The text as a finite decimal real number, or nothing.
std::optional<double> decimal_real(std::string_view text);
// An optional minus sign and one or more digits, nothing else.
bool is_decimal_whole(std::string_view text);

// "'TEXT' is not a whole number from LO to HI", with a long TEXT shortened.
std::string not_in_range(std::string_view text, bool whole, std::string_view lo,
                         std::string_view hi);

template <typename T>
std::string shortest(T value) {
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return std::string(buffer, end);
}

} // namespace detail

// Why `text` is not a number from lo to hi (both included), or nothing, with the number in value.
template <typename T>
requires std::integral<T> || std::floating_point<T> std::optional<std::string>
parse_number(std::string_view text, T lo, T hi, T& value) {
    constexpr bool whole = std::integral<T>;
    const auto problem = [&] {
        return detail::not_in_range(text, whole, detail::shortest(lo), detail::shortest(hi));
    };
    if constexpr (whole) {
        std::string_view digits = text;
        const bool plus = !digits.empty() && digits.front() == '+';
        if (plus) {
            digits.remove_prefix(1);
        }
        if (!detail::is_decimal_whole(digits) || (plus && digits.front() == '-')) {
            return problem();
        }
        T parsed{};
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), parsed, 10);
        if (error != std::errc{} || end != digits.data() + digits.size() || parsed < lo ||
            parsed > hi) {
            return problem();
        }
        value = parsed;
    } else {
        const std::optional<double> parsed = detail::decimal_real(text);
        if (!parsed || *parsed < static_cast<double>(lo) || *parsed > static_cast<double>(hi)) {
            return problem();
        }
        value = static_cast<T>(*parsed);
    }
    return std::nullopt;
}

} // namespace host_tools
