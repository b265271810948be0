/*
 * Helpers over byte strings: token extraction, trimming, escape codes, case-insensitive
 * comparison, UTF-8 decoding and number parsing. They keep no state, and the string functions
 * return new strings instead of changing the caller's. GetToken also answers through its reference
 * parameters, so a caller walks along a text by moving Start itself. The case-insensitive searches
 * rest on EqualsNoCase, the escape codes on ReplaceAll, and Val asks DecimalMagnitude only when a
 * number does not fit a double.
 */
#include "text/text_functions.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace twsupport::text {
namespace {

// A NUL counts as white space here, whereas TrimSpaces takes off character 32 only; the two kinds
// of trimming are not interchangeable.
bool IsWhiteSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\0'; }

// Literal ranges instead of tolower keep the C locale out of it and leave bytes from 0x80 up, the
// parts of UTF-8 sequences, as they are.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The power of ten of the first non-zero digit of a decimal number ("[sign] digits [. digits]
// [e [sign] digits]", not zero): 2 for "123", -3 for "0.00123", 398 for "1.5e398". Saturates
// far beyond the range of a double.
long long DecimalMagnitude(std::string_view number) {
    // The counters stop growing around this value, so a text with endless digits cannot overflow
    // them.
    constexpr long long kFar = 1'000'000'000'000LL;
    std::size_t i = 0;
    if (i < number.size() && (number[i] == '+' || number[i] == '-')) ++i;
    long long position = -1;  // digits before the point, counted from the first non-zero one
    long long leading_zeros = 0;  // zeros after the point before the first non-zero digit
    bool seen = false;
    for (; i < number.size() && number[i] >= '0' && number[i] <= '9'; ++i) {
        if (number[i] != '0') seen = true;
        // Zeros before the first non-zero digit do not count: "123" and "00123" both take position
        // from -1 to 2.
        if (seen && position < kFar) ++position;
    }
    if (i < number.size() && number[i] == '.') {
        for (++i; i < number.size() && number[i] >= '0' && number[i] <= '9'; ++i) {
            if (seen) continue;
            if (number[i] != '0') {
                seen = true;
                // For "0.00123" two zeros were counted, so the position is -1 - 2 = -3.
                position = -1 - leading_zeros;
            } else if (leading_zeros < kFar) {
                ++leading_zeros;
            }
        }
    }
    long long exponent = 0;
    if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
        ++i;
        const bool minus = i < number.size() && number[i] == '-';
        if (i < number.size() && (number[i] == '+' || number[i] == '-')) ++i;
        for (; i < number.size() && number[i] >= '0' && number[i] <= '9'; ++i) {
            // The test comes before the multiplication, so the result stays below about ten times
            // kFar, well inside a long long.
            if (exponent < kFar) exponent = exponent * 10 + (number[i] - '0');
        }
        if (minus) exponent = -exponent;
    }
    return position + exponent;
}

std::int32_t ToPos(std::size_t index) { return static_cast<std::int32_t>(index + 1); }

}  // namespace

std::string GetToken(const std::string& Text, std::int32_t& Start, const std::string& Separator,
                     std::int32_t& SeparatorPos, bool TrimField, bool SkipBlanks) {
    // The clamp is written back, so the caller's variable also becomes 1.
    if (Start < 1) Start = 1;
    const auto start_index = static_cast<std::size_t>(Start - 1);
    std::size_t begin = std::string::npos;
    if (SkipBlanks) {
        if (start_index < Text.size()) begin = Text.find_first_not_of(' ', start_index);
    } else {
        begin = start_index;
    }
    // Reached when blanks are skipped and only spaces, or nothing, remain from Start on.
    // SeparatorPos keeps its earlier value here.
    if (begin == std::string::npos) return "";

    std::size_t sep = begin <= Text.size() ? Text.find(Separator, begin) : std::string::npos;
    // An empty separator would be found right at `begin` and give an empty field; counting it as
    // absent makes the field run to the end of the text.
    if (Separator.empty()) sep = std::string::npos;
    // 0 can mean "no separator" because positions begin at 1. For "a;b" with Start 1 and ";" the
    // field is "a" and SeparatorPos is 2.
    SeparatorPos = sep == std::string::npos ? 0 : ToPos(sep);

    std::string field;
    // A Start past the end leaves the field empty; substr would throw for a position beyond the
    // size.
    if (begin < Text.size()) {
        field = sep == std::string::npos ? Text.substr(begin) : Text.substr(begin, sep - begin);
    }
    return TrimField ? TrimSpaces(field) : field;
}

std::string TrimLeadingWhiteSpace(const std::string& Text) {
    auto it = std::find_if_not(Text.begin(), Text.end(), IsWhiteSpace);
    return std::string(it, Text.end());
}

std::string TrimWhiteSpace(const std::string& Text, bool TrimStart, bool TrimEnd) {
    std::size_t begin = 0;
    std::size_t end = Text.size();
    if (TrimStart) {
        while (begin < end && IsWhiteSpace(Text[begin])) ++begin;
    }
    // The lower bound is the `begin` already moved, so a text of nothing but white space stops
    // here at once and comes out empty.
    if (TrimEnd) {
        while (end > begin && IsWhiteSpace(Text[end - 1])) --end;
    }
    return Text.substr(begin, end - begin);
}

std::string EncodeControlChars(const std::string& Text) {
    // No code contains a character that a later pass looks for, so the order of the four passes
    // does not matter.
    std::string s = ReplaceAll(Text, "\r", "{0D}");
    s = ReplaceAll(std::move(s), "\n", "{0A}");
    s = ReplaceAll(std::move(s), "\"", "{22}");
    return ReplaceAll(std::move(s), "\t", "{09}");
}

std::string DecodeControlChars(const std::string& Text) {
    // A decoded character is not part of any code, so one pass cannot create a code for the next.
    std::string s = ReplaceAll(Text, "{0D}", "\r");
    s = ReplaceAll(std::move(s), "{0A}", "\n");
    s = ReplaceAll(std::move(s), "{22}", "\"");
    return ReplaceAll(std::move(s), "{09}", "\t");
}

std::string TrimSpaces(std::string_view text) {
    const auto begin = text.find_first_not_of(' ');
    if (begin == std::string_view::npos) return "";
    const auto end = text.find_last_not_of(' ');
    return std::string(text.substr(begin, end - begin + 1));
}

std::string ToLowerAscii(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), LowerAscii);
    return out;
}

std::string ToUpperAscii(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), UpperAscii);
    return out;
}

std::string ToLowerLatin1(std::string_view text) {
    std::string out = ToLowerAscii(text);
    for (std::size_t i = 0; i + 1 < out.size(); ++i) {
        const auto lead = static_cast<unsigned char>(out[i]);
        const auto next = static_cast<unsigned char>(out[i + 1]);
        // These capitals and their small letters share the lead byte 0xC3 and lie 0x20 apart: 0xC3
        // 0x89 (É) becomes 0xC3 0xA9 (é). The length stays the same, so offsets into the text
        // still hold.
        if (lead == 0xC3 && next >= 0x80 && next <= 0x9E && next != 0x97) {
            out[i + 1] = static_cast<char>(next + 0x20);
            ++i;
        }
    }
    return out;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    // The sizes must be compared first: std::equal is given no end for `b` and would read past it.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

std::size_t FindNoCase(std::string_view haystack, std::string_view needle, std::size_t from) {
    if (needle.size() > haystack.size()) return std::string_view::npos;
    // A `from` beyond the last possible place ends the loop at once with npos; an empty needle
    // matches at `from` itself while that is within the text.
    for (std::size_t i = from; i + needle.size() <= haystack.size(); ++i) {
        if (EqualsNoCase(haystack.substr(i, needle.size()), needle)) return i;
    }
    return std::string_view::npos;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
    // An empty `from` would be found again at the same position without end.
    if (from.empty()) return text;
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    for (;;) {
        const auto hit = text.find(from, pos);
        if (hit == std::string::npos) break;
        out.append(text, pos, hit - pos);
        out.append(to);
        // The search goes on behind the hit in the source, so inserted text is not searched again:
        // "aaa" with "aa" replaced by "a" gives "aa".
        pos = hit + from.size();
    }
    out.append(text, pos, std::string::npos);
    return out;
}

std::size_t DecodeUtf8(std::string_view bytes, char32_t& code_point) {
    if (bytes.empty()) return 0;
    const auto lead = static_cast<unsigned char>(bytes[0]);
    std::size_t len = 0;
    char32_t cp = 0;
    // The smallest code point that needs this length; anything below it is an overlong form. 0xC0
    // 0xAF decodes to 0x2F, below 0x80, and is refused.
    char32_t min = 0;
    if (lead < 0x80) {
        code_point = lead;
        return 1;
    }
    if ((lead & 0xE0) == 0xC0) {
        len = 2, cp = lead & 0x1Fu, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        len = 3, cp = lead & 0x0Fu, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        len = 4, cp = lead & 0x07u, min = 0x10000;
    } else {
        return 0;
    }
    if (bytes.size() < len) return 0;
    for (std::size_t i = 1; i < len; ++i) {
        const auto next = static_cast<unsigned char>(bytes[i]);
        if ((next & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: for 0xC3 0xA9, 3 shifted by six and joined with
        // 0x29 gives 0xE9.
        cp = (cp << 6) | (next & 0x3Fu);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    // Written on success only, so after a 0 the caller's variable has its old value.
    code_point = cp;
    return len;
}

std::int32_t RoundHalfEven(double value) {
    if (std::isnan(value)) return 0;
    const double r = std::nearbyint(value);  // the default rounding mode is to even
    // The limits are tested before the cast, since converting a double outside the range of the
    // integer type is undefined.
    if (r >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    if (r <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(r);
}

double Val(std::string_view text) {
    std::string compact;
    compact.reserve(text.size());
    for (char c : text) {
        // Blanks inside the number vanish too, so "12 34" reads as 1234. A carriage return is kept
        // and ends the number.
        if (c != ' ' && c != '\t' && c != '\n') compact.push_back(c);
    }
    // The longest leading decimal number: [sign] digits [. digits] [(e|E) [sign] digits].
    std::size_t i = 0;
    const std::size_t n = compact.size();
    if (i < n && (compact[i] == '+' || compact[i] == '-')) ++i;
    const std::size_t digits_start = i;
    while (i < n && compact[i] >= '0' && compact[i] <= '9') ++i;
    bool any_digits = i > digits_start;
    if (i < n && compact[i] == '.') {
        std::size_t j = i + 1;
        while (j < n && compact[j] >= '0' && compact[j] <= '9') ++j;
        // The point belongs to the number when a digit stands on either side: "5." and ".5" are
        // taken, a lone "." is not.
        if (j > i + 1 || any_digits) {
            any_digits = any_digits || j > i + 1;
            i = j;
        }
    }
    // From here on `compact` has at least one character, which the reads of compact[0] below rely
    // on.
    if (!any_digits) return 0.0;
    if (i < n && (compact[i] == 'e' || compact[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < n && (compact[j] == '+' || compact[j] == '-')) ++j;
        const std::size_t exp_digits = j;
        while (j < n && compact[j] >= '0' && compact[j] <= '9') ++j;
        // Without a digit the "e" is left outside the number, so "12e+" reads as 12.
        if (j > exp_digits) i = j;
    }
    // from_chars takes no leading "+" and ignores the locale.
    std::size_t first = compact[0] == '+' ? 1 : 0;
    double value = 0.0;
    auto [ptr, ec] = std::from_chars(compact.data() + first, compact.data() + i, value);
    // In this case from_chars leaves `value` unchanged, so the result must be chosen here: "1e999"
    // has magnitude 999 and becomes infinite, "1e-999" becomes zero.
    if (ec == std::errc::result_out_of_range) {
        // Out of range one way or the other: the decimal exponent of the first significant
        // digit tells which (too large is infinite, too small is nearly zero).
        const bool negative = compact[0] == '-';
        if (DecimalMagnitude(std::string_view(compact).substr(0, i)) >= 0) {
            return negative ? -std::numeric_limits<double>::infinity()
                            : std::numeric_limits<double>::infinity();
        }
        return negative ? -0.0 : 0.0;
    }
    (void)ptr;
    return value;
}

}  // namespace twsupport::text
