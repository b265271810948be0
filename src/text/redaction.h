#pragma once

// Scrubbing secrets from the text entries of a support file before they leave the machine.
// Rules are PCRE2 regular expressions over bytes; of a match, the group named "secret" is
// replaced, else the first group, else the whole match. The rules file format is described at the `redact`
// setting in twsupport/settings.h.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace twsupport::text {

struct RedactionRule {
    std::string name;
    std::string pattern;
    std::string replacement = "[REDACTED]";
};

// The rules that `redact=builtin` applies. `home` (the user's home folder) becomes "~"
// where it stands as a whole path piece; none when it is "" or "/".
std::vector<RedactionRule> BuiltinRedactionRules(const std::string& home);

// Rules from the text of a rules file. False with `error` naming the line when a line is
// not `name = pattern`, a name is used twice, or a pattern does not compile.
bool ParseRedactionRules(std::string_view text, const std::string& home,
                         std::vector<RedactionRule>& rules, std::string& error);

// How many replacements each rule made, in the order of the rules.
using RedactionCounts = std::vector<std::uint64_t>;

// True when the data looks binary: a NUL in its first 8 KiB (a UTF-16 text with its BOM is
// text, see Redactor::Apply).
bool LooksBinary(std::string_view head);

// Compiled rules; safe to use from several threads at once.
class Redactor {
public:
    // False with `error` naming the rule when a pattern does not compile.
    static std::shared_ptr<const Redactor> Compile(const std::vector<RedactionRule>& rules,
                                                   std::string& error);
    ~Redactor();
    Redactor(const Redactor&) = delete;
    Redactor& operator=(const Redactor&) = delete;

    const std::vector<RedactionRule>& rules() const { return rules_; }

    // How the bytes of a text are read: as they are, or as UTF-16LE without its byte-order
    // mark (a later piece of a registry export).
    enum class Form { Bytes, Utf16Le };

    // Replaces every match in `text`, rule after rule, and adds to `counts` (resized to the
    // rules). True when anything was replaced; `scrubbed` then holds the new text (else it is
    // untouched). A UTF-16LE text (with its byte-order mark, or Form::Utf16Le) is scrubbed as
    // text and stays UTF-16LE.
    bool Apply(std::string_view text, std::string& scrubbed, RedactionCounts& counts,
               Form form = Form::Bytes) const;

    // Where a piece of a longer text may end so that no rule needs what follows: after the
    // last line break before `limit`, or after the end of a private-key block that is open
    // there. 0 when there is no such place in `text`: no line break before `limit`, or an
    // open block whose end `text` does not hold (read on, or take it all at the end). A
    // UTF-16LE text is cut between whole two-byte units.
    std::size_t SafeCut(std::string_view text, std::size_t limit, Form form = Form::Bytes) const;

private:
    struct Compiled;
    Redactor() = default;
    bool ApplyBytes(std::string_view text, std::string& scrubbed, RedactionCounts& counts) const;

    std::vector<RedactionRule> rules_;
    std::vector<Compiled*> compiled_;
};

// The text of the member Redactions.txt: the rules in force and, per entry, the count of
// each rule that replaced something; never the replaced text.
struct RedactedEntry {
    std::string member;
    RedactionCounts counts;
};
std::string RedactionReport(const std::string& rules_source, const std::vector<RedactionRule>& rules,
                            const std::vector<RedactedEntry>& entries);

}  // namespace twsupport::text
