#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/redaction.h"

namespace twsupport::text {
namespace {

std::string Scrubbed(const Redactor& redactor, std::string_view text, RedactionCounts& counts) {
    std::string out;
    return redactor.Apply(text, out, counts) ? out : std::string(text);
}

std::shared_ptr<const Redactor> Builtin() {
    std::string error;
    auto redactor = Redactor::Compile(BuiltinRedactionRules("/home/ada"), error);
    EXPECT_TRUE(redactor) << error;
    return redactor;
}

struct LineCase {
    const char* input;
    const char* output;
    const char* rule;  // the rule that made the change, "" for none
};

class BuiltinRules : public ::testing::TestWithParam<LineCase> {};

TEST_P(BuiltinRules, ReplaceTheSecretAndKeepTheRest) {
    const auto redactor = Builtin();
    RedactionCounts counts;
    EXPECT_EQ(Scrubbed(*redactor, GetParam().input, counts), GetParam().output);
    std::string changed_by;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        if (counts[i] > 0) changed_by += redactor->rules()[i].name;
    }
    EXPECT_EQ(changed_by, GetParam().rule);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, BuiltinRules,
    ::testing::Values(
        LineCase{"password=hunter2", "password=[REDACTED]", "password"},
        // A value is the whole of it: to the end of the line, or to its closing quote.
        LineCase{"db.password = hunter2 ; next", "db.password = [REDACTED]", "password"},
        LineCase{"password = correct horse battery staple", "password = [REDACTED]", "password"},
        LineCase{"api_key=AkFirst,AkSecond", "api_key=[REDACTED]", "api-key"},
        LineCase{R"("password": "Pq\"EscapedTail", "user": "ada")", R"("password": "[REDACTED]", "user": "ada")",
                 "password"},
        LineCase{"secret: Tr0ub&AmpTail", "secret: [REDACTED]", "secret"},
        LineCase{R"({"token":12345,"user":"ada"})", R"({"token":[REDACTED],"user":"ada"})", "token"},
        LineCase{R"({"password": "unclosed, user)", R"({"password": [REDACTED])", "password"},
        // The forms of other tools and languages.
        LineCase{"aws_secret_access_key = wJalrXUtnFEMI/K7MDENG", "aws_secret_access_key = [REDACTED]", "secret"},
        LineCase{"<db><password>hunter2</password></db>", "<db><password>[REDACTED]</password></db>", "password"},
        LineCase{"<password>hunter2\r", "<password>[REDACTED]\r", "password"},
        LineCase{"Cookie: sid=abc; theme=dark", "Cookie: [REDACTED]", "cookie"},
        LineCase{"Set-Cookie: sid=abc; Path=/; HttpOnly", "Set-Cookie: [REDACTED]", "cookie"},
        LineCase{"PWD=hunter2", "PWD=[REDACTED]", "password"},
        LineCase{"pass: hunter2", "pass: [REDACTED]", "password"},
        LineCase{"bypass: on", "bypass: on", ""},
        LineCase{"Server=db;User Id=sa;Password=Secr3t;Timeout=5", "Server=db;User Id=sa;Password=[REDACTED];Timeout=5",
                 "password"},
        LineCase{R"({"Authorization": "Bearer eyJhbGciOi"})", R"({"Authorization": "[REDACTED]"})",
                 "authorization-header"},
        LineCase{"headers = {'Authorization': 'Bearer eyJ'}", "headers = {'Authorization': '[REDACTED]'}",
                 "authorization-header"},
        LineCase{"Authorization = Bearer eyJhbGciOi", "Authorization = [REDACTED]", "authorization-header"},
        LineCase{"mongodb://ada:p@ss@db.example/x", "mongodb://ada:[REDACTED]@db.example/x", "url-credentials"},
        LineCase{"https://:ghp_tok@github.com/x", "https://:[REDACTED]@github.com/x", "url-credentials"},
        // A value never stops at the anchor of the next secret and leaves it.
        LineCase{"password= Authorization:\tBearer X", "password= [REDACTED]", "password"},
        LineCase{R"(password=  "password": "Pq\"Tail" next)", "password=  [REDACTED]", "password"},
        LineCase{R"({"password": token: Tk, "a": 1})", R"({"password": [REDACTED])", "password"},
        LineCase{"client_secret: -----BEGIN RSA PRIVATE KEY-----\nMIIEow\n-----END RSA PRIVATE KEY-----",
                 "client_secret: [REDACTED]\n[REDACTED]\n-----END RSA PRIVATE KEY-----", "private-keysecret"},
        LineCase{"Passwd: s3cr3t", "Passwd: [REDACTED]", "password"},
        LineCase{R"({"api_key": "abc123", "user": "ada"})", R"({"api_key": "[REDACTED]", "user": "ada"})",
                 "api-key"},
        LineCase{"client_secret='x y z'", "client_secret='[REDACTED]'", "secret"},
        LineCase{"GET /cb?access_token=abc&state=1", "GET /cb?access_token=[REDACTED]&state=1",
                 "token"},
        LineCase{"tokens=5 secrets are kept", "tokens=5 secrets are kept", ""},
        LineCase{"Authorization: Bearer eyJhbGciOi", "Authorization: [REDACTED]",
                 "authorization-header"},
        LineCase{"proxy-authorization: Basic QWxhZGRpbg==\r", "proxy-authorization: [REDACTED]\r",
                 "authorization-header"},
        LineCase{"fetch https://ada:pa55@host.example/x", "fetch https://ada:[REDACTED]@host.example/x",
                 "url-credentials"},
        LineCase{"see https://host.example:8080/x", "see https://host.example:8080/x", ""},
        LineCase{"opened /home/ada/notes.txt", "opened ~/notes.txt", "home-folder"},
        LineCase{"opened /home/adam/notes.txt", "opened /home/adam/notes.txt", ""},
        LineCase{"-----BEGIN RSA PRIVATE KEY-----\nMIIEow\nKCAQ\n-----END RSA PRIVATE KEY-----\nafter",
                 "-----BEGIN RSA PRIVATE KEY-----\n[REDACTED]\n-----END RSA PRIVATE KEY-----\nafter",
                 "private-key"},
        LineCase{"-----BEGIN PRIVATE KEY-----\nMIIEow cut off", "-----BEGIN PRIVATE KEY-----\n[REDACTED]",
                 "private-key"},
        LineCase{"-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----",
                 "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----", ""}));

std::size_t RuleIndex(const Redactor& redactor, const std::string& name) {
    for (std::size_t i = 0; i < redactor.rules().size(); ++i) {
        if (redactor.rules()[i].name == name) return i;
    }
    ADD_FAILURE() << name;
    return 0;
}

TEST(Redaction, CountsEveryReplacementOfEachRule) {
    const auto redactor = Builtin();
    RedactionCounts counts;
    (void)Scrubbed(*redactor, "password=hunter2\npassword=s3cret\nAuthorization: Basic QWxh\n", counts);
    ASSERT_EQ(counts.size(), redactor->rules().size());
    EXPECT_EQ(counts[RuleIndex(*redactor, "password")], 2u);
    EXPECT_EQ(counts[RuleIndex(*redactor, "authorization-header")], 1u);
    const std::string report = RedactionReport("builtin", redactor->rules(), {{"app.log", counts}, {"quiet.log", {}}});
    EXPECT_NE(report.find("app.log: password 2, authorization-header 1\r\n"), std::string::npos) << report;
    EXPECT_EQ(report.find("quiet.log"), std::string::npos);
    for (const char* secret : {"hunter2", "s3cret", "QWxh"}) {
        EXPECT_EQ(report.find(secret), std::string::npos) << secret;
    }
}

// A home folder of "/" or "//" is no folder to replace: every slash would go.
TEST(Redaction, TheHomeFolderRuleNeedsAFolderBelowTheRoot) {
    for (const char* home : {"", "/", "//", "relative"}) {
        std::string error;
        const auto redactor = Redactor::Compile(BuiltinRedactionRules(home), error);
        ASSERT_TRUE(redactor) << error;
        RedactionCounts counts;
        EXPECT_EQ(Scrubbed(*redactor, "see http://host/x and /home/ada", counts), "see http://host/x and /home/ada")
            << home;
    }
    std::string error;
    const auto redactor = Redactor::Compile(BuiltinRedactionRules("/home/ada//"), error);
    RedactionCounts counts;
    EXPECT_EQ(Scrubbed(*redactor, "opened /home/ada/x", counts), "opened ~/x");
}

std::string Utf16(const std::u16string& text, bool bom = true) {
    std::string bytes = bom ? "\xFF\xFE" : "";
    for (char16_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    return bytes;
}

TEST(Redaction, ScrubsUtf16TextAndKeepsItsEncoding) {
    const auto redactor = Builtin();
    RedactionCounts counts;
    EXPECT_EQ(Scrubbed(*redactor, Utf16(u"\"Password\"=\"h\u00e9\"\r\n\"Name\"=\"\u00e9 \U0001F600\"\r\n"), counts),
              Utf16(u"\"Password\"=\"[REDACTED]\"\r\n\"Name\"=\"\u00e9 \U0001F600\"\r\n"));
    EXPECT_FALSE(LooksBinary(Utf16(u"abc")));
    EXPECT_TRUE(LooksBinary(std::string("ab\0c", 4)));
}

// What does not decode stays as it is; the rest is scrubbed around it.
TEST(Redaction, MalformedUtf16IsScrubbedAsFarAsItDecodes) {
    const auto redactor = Builtin();
    const std::string lone_high("\x00\xD8", 2);
    const std::string lone_low("\x00\xDC", 2);
    struct Case {
        std::string input;
        std::string output;
    };
    for (const Case& c : std::vector<Case>{
             {Utf16(u"password=x\ntoken=y") + "\x41", Utf16(u"password=[REDACTED]\ntoken=[REDACTED]") + "\x41"},
             {Utf16(u"password=x\n") + lone_high + Utf16(u"\ntoken=y", false),
              Utf16(u"password=[REDACTED]\n") + lone_high + Utf16(u"\ntoken=[REDACTED]", false)},
             {Utf16(u"token=a") + lone_low + Utf16(u"b\n", false), Utf16(u"token=[REDACTED]\n")},
         }) {
        RedactionCounts counts;
        EXPECT_EQ(Scrubbed(*redactor, c.input, counts), c.output);
    }
}

// Only the start of a whole text tells UTF-16LE, and only when it reads as such: a Latin-1
// log that begins with "\xFF\xFE" is scrubbed as bytes, and so is a later piece of a text of
// bytes that happens to begin with them.
TEST(Redaction, TheByteOrderMarkCountsOnlyWhereATextBeginsAndReadsAsUtf16) {
    const auto redactor = Builtin();
    const std::string latin1 = "\xFF\xFE log\npassword=hunter2\n";
    EXPECT_FALSE(IsUtf16LeText(latin1));
    EXPECT_FALSE(LooksBinary(latin1));
    RedactionCounts counts;
    EXPECT_EQ(Scrubbed(*redactor, latin1, counts), "\xFF\xFE log\npassword=[REDACTED]\n");
    const std::string piece = "\xFF\xFEpassword=hunter2\n";
    std::string out;
    ASSERT_TRUE(redactor->Apply(piece, out, counts, Redactor::Form::Bytes));
    EXPECT_EQ(out, "\xFF\xFEpassword=[REDACTED]\n");
    EXPECT_TRUE(IsUtf16LeText(Utf16(u"x")));
    EXPECT_TRUE(IsUtf16LeText("\xFF\xFE"));
}

TEST(Redaction, RulesFile) {
    struct Case {
        const char* text;
        bool ok;
        const char* error_part;
    };
    for (const Case& c : std::vector<Case>{
             {"# ours\nticket = TICKET-([0-9]+)\n", true, ""},
             {"builtin\nticket = T-\\d+\n", true, ""},
             {"ticket = T-(\n", false, "line 1: the rule ticket does not compile"},
             {"\nno pattern here\n", false, "line 2: not \"name = pattern\""},
             {"a = x\na = y\n", false, "line 2: the rule a is named twice"},
             {"bad name = x\n", false, "line 1: a rule name"},
             {"# nothing\n", false, "no rule"},
             {"ok = a\nblock = (?s)BEGIN.*END\n", false, "line 2: the rule block uses (?s), but a rule matches within a line"},
             {"block = (?is:BEGIN.*END)\n", false, "uses (?s)"},
             {"block = (?i-s:BEGIN.*END)\\(?s\n", true, ""},
         }) {
        std::vector<RedactionRule> rules;
        std::string error;
        EXPECT_EQ(ParseRedactionRules(c.text, "/home/ada", rules, error), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(error, "") << c.text;
        } else {
            EXPECT_NE(error.find(c.error_part), std::string::npos) << c.text << " -> " << error;
        }
    }
    std::vector<RedactionRule> rules;
    std::string error;
    ASSERT_TRUE(ParseRedactionRules("ticket = TICKET-([0-9]+)\n", "", rules, error));
    RedactionCounts counts;
    EXPECT_EQ(Scrubbed(*Redactor::Compile(rules, error), "see TICKET-42 now", counts),
              "see TICKET-[REDACTED] now");
    // A pattern keeps the spaces it ends in; "^" and "$" are a line's; no match takes in a
    // line break.
    ASSERT_TRUE(ParseRedactionRules("word = ab \r\nline = ^key=[^;]*;$\n", "", rules, error));
    EXPECT_EQ(rules[0].pattern, "ab ");
    EXPECT_EQ(Scrubbed(*Redactor::Compile(rules, error), "ab abc\nkey=x\ny;\nkey=z;\n", counts),
              "[REDACTED]abc\nkey=x\ny;\n[REDACTED]\n");
}

TEST(Redaction, SafeCutKeepsLinesAndKeyBlocksWhole) {
    const auto redactor = Builtin();
    EXPECT_EQ(redactor->SafeCut("one\ntwo\nthree", 10), 8u);
    EXPECT_EQ(redactor->SafeCut("no line break at all", 5), 0u);
    const std::string key = "a\n-----BEGIN PRIVATE KEY-----\nAAAA\nBBBB\n-----END PRIVATE KEY-----\nz\n";
    EXPECT_EQ(redactor->SafeCut(key, key.find("BBBB")), key.find("z\n"));
    EXPECT_EQ(redactor->SafeCut(key.substr(0, key.find("-----END")), key.find("BBBB")), 0u);
    // Only the END line of the block's own kind ends it, as for the rule.
    const std::string other =
        "a\n-----BEGIN PRIVATE KEY-----\nAAAA\n-----END RSA PRIVATE KEY-----\nBBBB\n-----END PRIVATE KEY-----\nz\n";
    EXPECT_EQ(redactor->SafeCut(other, other.find("BBBB")), other.find("z\n"));
}

// Pieces cut where SafeCut says, and scrubbed each on its own, make what the whole text does.
TEST(Redaction, PiecesCutWhereSafeCutSaysScrubAsTheWholeText) {
    const auto redactor = Builtin();
    const std::string text =
        "password=a\n-----BEGIN PRIVATE KEY-----\n\n-----END PRIVATE KEY-----\nx\n-----BEGIN PRIVATE KEY-----\n"
        "K1\n-----END RSA PRIVATE KEY-----\nK2\n-----END PRIVATE KEY----- -----BEGIN PRIVATE KEY-----\nK3\n"
        "-----END PRIVATE KEY-----\ntoken=b\n-----BEGIN EC PRIVATE KEY-----\nK4";
    RedactionCounts whole_counts;
    const std::string whole = Scrubbed(*redactor, text, whole_counts);
    for (std::size_t limit = 1; limit <= text.size(); ++limit) {
        std::string pieces;
        RedactionCounts counts;
        std::string_view rest = text;
        while (!rest.empty()) {
            std::size_t cut = redactor->SafeCut(rest, limit);
            if (cut == 0) cut = rest.size();
            pieces += Scrubbed(*redactor, rest.substr(0, cut), counts);
            rest.remove_prefix(cut);
        }
        EXPECT_EQ(pieces, whole) << limit;
        EXPECT_EQ(counts, whole_counts) << limit;
    }
}

// A piece that must end inside a key block or a long line gives the next its start there:
// the rest of the secret goes with it.
TEST(Redaction, APieceThatBeginsInsideASecretLosesTheRestOfIt) {
    const auto redactor = Builtin();
    const std::string block = "-----BEGIN PRIVATE KEY-----\nAAAA\nBB";
    const auto cut = redactor->LongLineCut(block);
    EXPECT_EQ(cut.at, block.size());
    EXPECT_EQ(cut.next.within, PieceStart::Within::KeyBlock);
    EXPECT_EQ(cut.next.end_line, "-----END PRIVATE KEY-----");
    RedactionCounts counts;
    std::string out;
    ASSERT_TRUE(redactor->Apply("BB\nCC\n-----END PRIVATE KEY-----\npassword=x\n", out, counts,
                                Redactor::Form::Bytes, cut.next));
    EXPECT_EQ(out, "\n-----END PRIVATE KEY-----\npassword=[REDACTED]\n");
    EXPECT_EQ(redactor->SafeCut("BB\n-----END PRIVATE KEY-----\nx", 100, Redactor::Form::Bytes, cut.next),
              std::string("BB\n-----END PRIVATE KEY-----\n").size());

    EXPECT_EQ(redactor->LongLineCut("ts=1 password=" + std::string(1000, 'p')).at, 5u);
    const std::string line = "password=" + std::string(1000, 'p');
    const auto line_cut = redactor->LongLineCut(line);
    EXPECT_EQ(line_cut.at, line.size());
    EXPECT_EQ(line_cut.next.within, PieceStart::Within::Line);
    ASSERT_TRUE(redactor->Apply("pppp\r\ntoken=y\n", out, counts, Redactor::Form::Bytes, line_cut.next));
    EXPECT_EQ(out, "\r\ntoken=[REDACTED]\n");

    // Before a match that the end cuts off, after a separator that no match holds.
    const std::string json = R"({"a":"x, y","password":"s1"},{"b":1},{"c":"pass)";
    const auto json_cut = redactor->LongLineCut(json);
    EXPECT_EQ(json_cut.next.within, PieceStart::Within::Nothing);
    EXPECT_EQ(json.substr(0, json_cut.at), R"({"a":"x, y","password":"s1"},{"b":1},)");
}

// A UTF-16LE export is cut the same way, between whole two-byte units: a key block that is
// open at the limit moves the cut past its end there too.
TEST(Redaction, SafeCutOfUtf16KeepsLinesAndKeyBlocksWhole) {
    const auto redactor = Builtin();
    const auto wide = [](std::string_view ascii) {
        std::string out;
        for (char c : ascii) {
            out += c;
            out += '\0';
        }
        return out;
    };
    constexpr auto kUtf16 = Redactor::Form::Utf16Le;
    const std::string lines = wide("one\ntwo\nthree");
    EXPECT_EQ(redactor->SafeCut(lines, lines.size() - 4, kUtf16), wide("one\ntwo\n").size());
    // U+0A41 U+4200 hold the bytes 0A 00 across two characters: no line break there.
    const std::string odd = std::string("\x41\x0A\x00\x42", 4) + wide("x\ny");
    EXPECT_EQ(redactor->SafeCut(odd, odd.size(), kUtf16), 4 + wide("x\n").size());
    EXPECT_EQ(redactor->SafeCut(odd.substr(0, 4), 4, kUtf16), 0u);
    const std::string key = wide("a\n-----BEGIN PRIVATE KEY-----\nAAAA\nBBBB\n-----END PRIVATE KEY-----\nz\n");
    EXPECT_EQ(redactor->SafeCut(key, key.find(wide("BBBB")), kUtf16), key.find(wide("z\n")));
    EXPECT_EQ(redactor->SafeCut(key.substr(0, key.find(wide("-----END"))), key.find(wide("BBBB")), kUtf16),
              0u);
}

}  // namespace
}  // namespace twsupport::text
