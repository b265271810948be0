#pragma once

// The layout of SupportInfo.txt.

#include <string>

namespace twsupport::text {

inline constexpr const char* kSupportInfoName = "SupportInfo.txt";

// The support reference in brackets: trimmed of spaces, enclosed in "[" "]" unless it
// then begins with "[".
std::string BracketSupportId(const std::string& support_id);

// A single-line field of the text (a contact detail, the reference, the subject) with each
// CR and LF replaced by a space: a line break in it would start a line that the text's
// reader takes for a field of its own.
std::string OnOneLine(std::string value);

// The composed text: the details' lines, then "[Support ID]=", "[Subject]=" (each on one
// line) and the body block for the fields that are not empty.
std::string ComposeSupportInfoText(const std::string& full_information,
                                   const std::string& support_id, const std::string& subject,
                                   const std::string& body);

// The bytes of the file: the composed text and one more CR LF.
std::string SupportInfoFileContent(const std::string& composed);

}  // namespace twsupport::text
