// The built-in redaction rules. The input is a home folder (its first line), a piece size
// (the second line, a number; "u" after it reads the text as UTF-16LE too) and a text in
// which each byte 0x01 followed by a form number plants a secret in that form. Whatever the
// text around them:
// - no planted secret survives, in the whole text or in pieces cut as the build's reader
//   cuts them (SafeCut, else LongLineCut; no piece over ten sizes), as bytes or UTF-16LE;
// - pieces cut where SafeCut says scrub as the whole text does, with the same counts;
// - a text of none of the characters that keys, schemes and key blocks are made of, that
//   does not hold the home folder, stays as it is (a home of "/" or "//" replaces nothing).
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "text/redaction.h"

namespace {

using twsupport::text::Redactor;
using twsupport::text::RedactionCounts;

// The promised forms; $ stands for the secret.
const std::vector<std::string>& Forms() {
    static const std::vector<std::string> forms = {
        "password=$",
        "password = $ battery $",
        R"("password": "$\"$")",
        "api_key=$,$",
        "secret: $&$",
        "aws_secret_access_key=$",
        "<password>$</password>",
        "Cookie: sid=$",
        "Set-Cookie: sid=$; Path=/",
        "pwd=$",
        "pass: $",
        "Server=x;Password=$;Timeout=5",
        "https://ada:$@host/x",
        R"({"Authorization": "Bearer $"})",
        "Authorization = Bearer $",
        "Authorization: Bearer $",
        "token=$",
        "client_secret: -----BEGIN RSA PRIVATE KEY-----\n$\n-----END RSA PRIVATE KEY-----",
        "password= Authorization:\tBearer $",
        "-----BEGIN PRIVATE KEY-----\n$\n$\n-----END PRIVATE KEY-----",
        R"({"password":"$"})",
        "{'Authorization': 'Bearer $'}",
        "mongodb://ada:$@$@db/x",
    };
    return forms;
}

std::string Scrubbed(const Redactor& redactor, std::string_view text, RedactionCounts& counts,
                     Redactor::Form form, const Redactor::Start& start = {}) {
    std::string out;
    return redactor.Apply(text, out, counts, form, start) ? out : std::string(text);
}

std::string Utf16(std::string_view latin1) {
    std::string out;
    for (char c : latin1) {
        out += c;
        out += '\0';
    }
    return out;
}

bool Holds(std::string_view text, const std::vector<std::string>& secrets) {
    for (const auto& secret : secrets) {
        if (text.find(secret) != std::string_view::npos) return true;
    }
    return false;
}

// The text in pieces as the build's reader makes them: grown by `size` bytes up to four
// times, cut where SafeCut says, else where LongLineCut says.
std::string ScrubbedAsRead(const Redactor& redactor, std::string_view text, std::size_t size,
                           Redactor::Form form = Redactor::Form::Bytes) {
    std::string out;
    RedactionCounts counts;
    Redactor::Start start;
    std::size_t read = 0;
    std::string buffer;
    while (read < text.size() || !buffer.empty()) {
        Redactor::Start next;
        std::size_t cut = 0;
        for (std::size_t grown = 0;; ++grown) {
            const std::size_t want = std::min(size, text.size() - read);
            buffer.append(text.substr(read, want));
            read += want;
            if (read >= text.size()) {
                cut = buffer.size();
                break;
            }
            cut = redactor.SafeCut(buffer, buffer.size(), form, start);
            if (cut > 0) break;
            if (grown + 1 >= 4 || buffer.size() >= 4 * size) {
                const auto long_cut = redactor.LongLineCut(buffer, form, start);
                cut = long_cut.at;
                next = long_cut.next;
                break;
            }
        }
        FUZZ_CHECK(cut > 0 && cut <= buffer.size());
        FUZZ_CHECK(form == Redactor::Form::Bytes || cut % 2 == 0 || cut == buffer.size());
        FUZZ_CHECK(cut <= 10 * size);
        out += Scrubbed(redactor, std::string_view(buffer).substr(0, cut), counts, form, start);
        buffer.erase(0, cut);
        start = next;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 64 * 1024) return 0;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto home_end = input.find('\n');
    if (home_end == std::string_view::npos || home_end > 64) return 0;
    const std::string home(input.substr(0, home_end));
    input.remove_prefix(home_end + 1);
    std::size_t piece = 0;
    while (!input.empty() && input[0] >= '0' && input[0] <= '9' && piece < 100000) {
        piece = piece * 10 + static_cast<std::size_t>(input[0] - '0');
        input.remove_prefix(1);
    }
    piece = std::clamp<std::size_t>(piece, 1, 4096);
    const bool utf16 = !input.empty() && input[0] == 'u';
    const auto body_start = input.find('\n');
    input.remove_prefix(body_start == std::string_view::npos ? input.size() : body_start + 1);

    // The text with its secrets planted; no 'Z' but theirs.
    std::string text;
    std::vector<std::string> secrets;
    for (std::size_t i = 0; i < input.size(); ++i) {
        if (input[i] == '\x01' && i + 1 < input.size()) {
            const std::string secret = "Zk" + std::to_string(secrets.size()) + "Qw";
            secrets.push_back(secret);
            const std::string& form = Forms()[static_cast<unsigned char>(input[++i]) % Forms().size()];
            text += ' ';
            for (char c : form) text += c == '$' ? secret : std::string(1, c);
            continue;
        }
        text += input[i] == 'Z' ? 'z' : input[i];
    }

    std::string error;
    const auto redactor = Redactor::Compile(twsupport::text::BuiltinRedactionRules(home), error);
    FUZZ_CHECK(redactor != nullptr);

    RedactionCounts whole_counts;
    const std::string whole = Scrubbed(*redactor, text, whole_counts, Redactor::Form::Bytes);
    FUZZ_CHECK(!Holds(whole, secrets));
    // The reader's pieces hold a whole BEGIN line of a key block.
    FUZZ_CHECK(!Holds(ScrubbedAsRead(*redactor, text, std::max<std::size_t>(piece, 64)), secrets));

    RedactionCounts counts;
    std::string pieces;
    for (std::string_view rest = text; !rest.empty();) {
        std::size_t cut = redactor->SafeCut(rest, std::min(piece, rest.size()));
        FUZZ_CHECK(cut <= rest.size());
        if (cut == 0) cut = rest.size();
        pieces += Scrubbed(*redactor, rest.substr(0, cut), counts, Redactor::Form::Bytes);
        rest.remove_prefix(cut);
    }
    FUZZ_CHECK(pieces == whole);
    counts.resize(whole_counts.size(), 0);
    FUZZ_CHECK(counts == whole_counts);

    if (utf16) {
        const std::string wide = Utf16(text);
        RedactionCounts wide_counts;
        const std::string scrubbed = Scrubbed(*redactor, "\xFF\xFE" + wide, wide_counts, Redactor::Form::Whole);
        std::vector<std::string> wide_secrets;
        for (const auto& secret : secrets) wide_secrets.push_back(Utf16(secret));
        FUZZ_CHECK(!Holds(scrubbed, wide_secrets));
        FUZZ_CHECK(!Holds(ScrubbedAsRead(*redactor, wide, 2 * std::max<std::size_t>(piece, 64), Redactor::Form::Utf16Le),
                          wide_secrets));
        std::string wide_pieces;
        RedactionCounts piece_counts;
        for (std::string_view rest = wide; !rest.empty();) {
            std::size_t cut = redactor->SafeCut(rest, std::min(2 * piece, rest.size()), Redactor::Form::Utf16Le);
            FUZZ_CHECK(cut <= rest.size() && cut % 2 == 0);
            if (cut == 0) cut = rest.size();
            wide_pieces += Scrubbed(*redactor, rest.substr(0, cut), piece_counts, Redactor::Form::Utf16Le);
            rest.remove_prefix(cut);
        }
        FUZZ_CHECK("\xFF\xFE" + wide_pieces == scrubbed);
    }

    // Nothing a key, a scheme or a key block is made of, and not the home folder: nothing
    // to replace.
    std::string plain;
    for (char c : text) {
        const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                          c == '.' || c == '-';
        if (!word) plain += c;
    }
    std::string folder = home;
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
    if (folder.empty() || plain.find(folder) == std::string::npos) {
        RedactionCounts plain_counts;
        FUZZ_CHECK(Scrubbed(*redactor, plain, plain_counts, Redactor::Form::Bytes) == plain);
    }
    return 0;
}
