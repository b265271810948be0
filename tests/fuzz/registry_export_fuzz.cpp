// The registry export's line structure: whatever the names and data, the file is UTF-16LE
// with its mark and header, every line ends in CR LF, and the lines are exactly one section
// line for each key that the format can carry (in order), value lines that begin with a
// quoted name or "@", hex continuation lines, comments and blank lines.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/registry/export.h"

namespace {

using twsupport::platform::registry::ExportSection;
using twsupport::platform::registry::ValueRow;
using twsupport::RegValueType;

std::u16string Utf16Text(const std::string& bytes) {
    std::u16string out;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        out.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                            (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    }
    return out;
}

std::u16string Ascii(const std::string& s) { return std::u16string(s.begin(), s.end()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    std::vector<ExportSection> sections(in.ConsumeIntegralInRange<std::size_t>(0, 4));
    std::size_t values = 0;
    for (auto& section : sections) {
        section.path = "HKEY_CURRENT_USER\\" + in.ConsumeRandomLengthString(60);
        section.values.resize(in.ConsumeIntegralInRange<std::size_t>(0, 5));
        for (ValueRow& value : section.values) {
            value.name = in.ConsumeRandomLengthString(40);
            value.type = static_cast<RegValueType>(in.ConsumeIntegralInRange<std::uint32_t>(0, 12));
            const std::string bytes = in.ConsumeRandomLengthString(120);
            value.data.assign(bytes.begin(), bytes.end());
            ++values;
        }
    }
    const std::string bytes = twsupport::platform::registry::FormatExport(sections);
    FUZZ_CHECK(bytes.size() % 2 == 0 && bytes.compare(0, 2, "\xFF\xFE") == 0);
    const std::u16string text = Utf16Text(bytes.substr(2));
    const std::u16string header = u"Windows Registry Editor Version 5.00\r\n\r\n";
    FUZZ_CHECK(text.compare(0, header.size(), header) == 0);

    std::vector<std::u16string> lines;
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t end = text.find(u"\r\n", begin);
        FUZZ_CHECK(end != std::u16string::npos);  // the file ends with a line end
        const std::u16string line = text.substr(begin, end - begin);
        for (char16_t c : line) FUZZ_CHECK(c != u'\r' && c != u'\n');
        lines.push_back(line);
        begin = end + 2;
    }

    std::vector<std::u16string> expected_sections;
    for (const auto& section : sections) {
        if (section.path.find_first_of("\r\n") != std::string::npos) continue;
        bool ascii = true;
        for (char c : section.path) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
        expected_sections.push_back(ascii ? u"[" + Ascii(section.path) + u"]" : u"");
    }
    std::size_t section_lines = 0;
    std::size_t value_lines = 0;
    bool continues = false;  // the last line ended in a backslash of a hex list
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::u16string& line = lines[i];
        if (continues) {
            FUZZ_CHECK(line.compare(0, 2, u"  ") == 0 && line.size() <= 80);
        } else if (line.empty() || line[0] == u';') {
        } else if (line[0] == u'[') {
            FUZZ_CHECK(section_lines < expected_sections.size());
            if (!expected_sections[section_lines].empty()) {
                FUZZ_CHECK(line == expected_sections[section_lines]);
            }
            ++section_lines;
        } else {
            FUZZ_CHECK(line[0] == u'"' || line.compare(0, 2, u"@=") == 0);
            ++value_lines;
        }
        const bool hex_line = line.find(u"=hex") != std::u16string::npos || continues;
        continues = hex_line && !line.empty() && line.back() == u'\\';
    }
    FUZZ_CHECK(!continues);
    FUZZ_CHECK(section_lines == expected_sections.size());
    FUZZ_CHECK(value_lines <= values);
    return 0;
}
