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

// The rules that `redact=builtin` applies, the private-key rule first. `home` (the user's
// home folder) becomes "~" where it stands as a whole path piece; none when it is not an
// absolute folder below the root ("", "/", "//").
std::vector<RedactionRule> BuiltinRedactionRules(const std::string& home);

// Rules from the text of a rules file. False with `error` naming the line when a line is
// not `name = pattern`, a name is used twice, a pattern turns on (?s), or a pattern does
// not compile.
bool ParseRedactionRules(std::string_view text, const std::string& home,
                         std::vector<RedactionRule>& rules, std::string& error);

// How many replacements each rule made, in the order of the rules.
using RedactionCounts = std::vector<std::uint64_t>;

// True when the data looks binary: a NUL in its first 8 KiB (a UTF-16LE text, see
// IsUtf16LeText, is text).
bool LooksBinary(std::string_view head);

// True when a text begins with the byte-order mark FF FE and reads as UTF-16LE: empty after
// it, or holding a character of the first 256 (a zero high byte) in its first 8 KiB. A
// Latin-1 text that begins with "\xFF\xFE" is not.
bool IsUtf16LeText(std::string_view head);

// How a piece of a longer text begins: as a text of its own, or inside a secret whose start
// the piece before replaced (the rest of a line, or a private-key block up to its
// `end_line`), which goes.
struct PieceStart {
    enum class Within { Nothing, Line, KeyBlock } within = Within::Nothing;
    std::string end_line;
};

// Compiled rules; safe to use from several threads at once. Every rule matches within a
// line, except the built-in private-key rule, which takes the whole key block.
class Redactor {
public:
    // False with `error` naming the rule when a pattern does not compile.
    static std::shared_ptr<const Redactor> Compile(const std::vector<RedactionRule>& rules,
                                                   std::string& error);
    ~Redactor();
    Redactor(const Redactor&) = delete;
    Redactor& operator=(const Redactor&) = delete;

    const std::vector<RedactionRule>& rules() const { return rules_; }

    // How the bytes of a text are read: as a whole text (UTF-16LE when IsUtf16LeText says
    // so, else bytes), as bytes, or as UTF-16LE without its byte-order mark (a later piece of
    // such a text).
    enum class Form { Whole, Bytes, Utf16Le };

    using Start = PieceStart;

    // Replaces every match in `text`, rule after rule, and adds to `counts` (resized to the
    // rules). True when anything was replaced; `scrubbed` then holds the new text (else it is
    // untouched). A UTF-16LE text is scrubbed as text and stays UTF-16LE; what does not
    // decode (a lone surrogate, an odd last byte) stays as it is.
    bool Apply(std::string_view text, std::string& scrubbed, RedactionCounts& counts,
               Form form = Form::Whole, const Start& start = {}) const;

    // Where a piece of a longer text may end so that no rule needs what follows: after the
    // last line break before `limit`, or after the end of a private-key block that is open
    // there. 0 when there is no such place in `text`: no line break before `limit`, or an
    // open block whose end `text` does not hold (read on, or take it all at the end). A
    // UTF-16LE text is cut between whole characters.
    std::size_t SafeCut(std::string_view text, std::size_t limit, Form form = Form::Bytes,
                        const Start& start = {}) const;

    // Where a piece ends when SafeCut found no place and the text may not grow: inside a
    // line too long to hold (or a key block), before any match that would need what
    // follows, preferably after a separator; else at the end, and then the next piece
    // begins inside the secret (`next`). Never 0 for a text of more than a character.
    struct Cut {
        std::size_t at = 0;
        Start next;
    };
    Cut LongLineCut(std::string_view text, Form form = Form::Bytes, const Start& start = {}) const;

private:
    struct Compiled;
    Redactor() = default;
    bool ApplyBytes(std::string_view text, std::string& scrubbed, RedactionCounts& counts) const;
    std::size_t BlocksCut(std::string_view text, std::size_t cut, std::size_t from) const;

    std::vector<RedactionRule> rules_;
    std::vector<Compiled*> compiled_;
    int key_rule_ = -1;  // the built-in private-key rule, when it is one of them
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
