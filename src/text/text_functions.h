#pragma once

// Text functions of the information text and the configuration: field extraction,
// white-space trimming and the escape codes. Positions are 1-based.

#include <cstdint>
#include <string>
#include <string_view>

namespace twsupport::text {

std::string GetToken(const std::string& Text, std::int32_t& Start, const std::string& Separator,
                     std::int32_t& SeparatorPos, bool TrimField, bool SkipBlanks);
std::string TrimWhiteSpace(const std::string& Text, bool TrimStart, bool TrimEnd);
std::string TrimLeadingWhiteSpace(const std::string& Text);
std::string EncodeControlChars(const std::string& Text);
std::string DecodeControlChars(const std::string& Text);

// Spaces (character 32 only) off both ends.
std::string TrimSpaces(std::string_view text);
std::string ToLowerAscii(std::string_view text);
std::string ToUpperAscii(std::string_view text);
// Lower case for the single-byte code page's letters in UTF-8: ASCII and the Latin-1
// capitals (U+00C0 to U+00DE, but for the multiplication sign).
std::string ToLowerLatin1(std::string_view text);
bool EqualsNoCase(std::string_view a, std::string_view b);
// Position of `needle` in `haystack` at or after `from` without regard to ASCII case;
// npos when absent.
std::size_t FindNoCase(std::string_view haystack, std::string_view needle, std::size_t from = 0);
bool StartsWithNoCase(std::string_view text, std::string_view prefix);
std::string ReplaceAll(std::string text, std::string_view from, std::string_view to);

// The well-formed UTF-8 sequence at the start of `bytes`: its length (1 to 4) with its code
// point in `code_point`, or 0 when there is none (empty input, a stray continuation byte, a
// cut sequence, an overlong form, a surrogate, a value above U+10FFFF).
std::size_t DecodeUtf8(std::string_view bytes, char32_t& code_point);

// Nearest integer, a half going to the even neighbour, saturated to the 32-bit range.
std::int32_t RoundHalfEven(double value);
// The numeric value at the start of a text: blanks (space, tab, line feed) skipped wherever
// they stand, then the longest decimal number (sign, digits, ".", digits, exponent); 0 when
// there is none.
double Val(std::string_view text);

}  // namespace twsupport::text
