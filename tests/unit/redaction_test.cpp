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
        LineCase{"db.password = hunter2 ; next", "db.password = [REDACTED] ; next", "password"},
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

TEST(Redaction, CountsEveryReplacementOfEachRule) {
    const auto redactor = Builtin();
    RedactionCounts counts;
    (void)Scrubbed(*redactor, "password=hunter2\npassword=s3cret\nAuthorization: Basic QWxh\n", counts);
    ASSERT_EQ(counts.size(), redactor->rules().size());
    EXPECT_EQ(counts[0], 2u);
    EXPECT_EQ(counts[4], 1u);
    const std::string report = RedactionReport("builtin", redactor->rules(), {{"app.log", counts}, {"quiet.log", {}}});
    EXPECT_NE(report.find("app.log: password 2, authorization-header 1\r\n"), std::string::npos) << report;
    EXPECT_EQ(report.find("quiet.log"), std::string::npos);
    for (const char* secret : {"hunter2", "s3cret", "QWxh"}) {
        EXPECT_EQ(report.find(secret), std::string::npos) << secret;
    }
}

TEST(Redaction, ScrubsUtf16TextAndKeepsItsEncoding) {
    auto utf16 = [](const std::u16string& text) {
        std::string bytes = "\xFF\xFE";
        for (char16_t c : text) {
            bytes += static_cast<char>(c & 0xFF);
            bytes += static_cast<char>(c >> 8);
        }
        return bytes;
    };
    const auto redactor = Builtin();
    RedactionCounts counts;
    EXPECT_EQ(Scrubbed(*redactor, utf16(u"\"Password\"=\"h\u00e9\"\r\n\"Name\"=\"\u00e9\"\r\n"), counts),
              utf16(u"\"Password\"=\"[REDACTED]\"\r\n\"Name\"=\"\u00e9\"\r\n"));
    EXPECT_FALSE(LooksBinary(utf16(u"abc")));
    EXPECT_TRUE(LooksBinary(std::string("ab\0c", 4)));
    // A lone surrogate cannot be written back the same: the text is left as it is.
    const std::string broken = utf16(u"password=x") + std::string("\x00\xD8", 2);
    EXPECT_EQ(Scrubbed(*redactor, broken, counts), broken);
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
}

TEST(Redaction, SafeCutKeepsLinesAndKeyBlocksWhole) {
    const auto redactor = Builtin();
    EXPECT_EQ(redactor->SafeCut("one\ntwo\nthree", 10), 8u);
    EXPECT_EQ(redactor->SafeCut("no line break at all", 5), 0u);
    const std::string key = "a\n-----BEGIN PRIVATE KEY-----\nAAAA\nBBBB\n-----END PRIVATE KEY-----\nz\n";
    EXPECT_EQ(redactor->SafeCut(key, key.find("BBBB")), key.find("z\n"));
    EXPECT_EQ(redactor->SafeCut(key.substr(0, key.find("-----END")), key.find("BBBB")), 0u);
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
