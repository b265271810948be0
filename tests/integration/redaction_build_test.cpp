// Secrets scrubbed while a support file is packed, checked with another reader.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "platform/archive/archive.h"
#include "platform/files/files.h"
#include "support/generator_fixture.h"
#include "text/redaction.h"

namespace twsupport {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::string Unzipped(const std::string& archive, const std::string& member) {
    std::string out;
    EXPECT_EQ(test::RunCommand("unzip -p " + test::ShellQuote(archive) + " " + test::ShellQuote(member), &out), 0);
    return out;
}

// Every member read by Python's zipfile, which checks each one's CRC-32 and size (unzip -p
// says nothing of either): "name size" lines, or "" when a member does not read.
std::string StrictlyRead(const std::string& archive) {
    std::string out;
    const int status = test::RunCommand(
        "python3 -c 'import sys, zipfile\n"
        "for i in zipfile.ZipFile(sys.argv[1]).infolist(): print(i.filename, i.file_size, len(zipfile.ZipFile(sys.argv[1]).read(i)))' " +
            test::ShellQuote(archive) + " 2>&1",
        &out);
    EXPECT_EQ(status, 0) << out;
    return status == 0 ? out : "";
}

// What the rules make of a whole text at once.
std::string ScrubbedWhole(const std::string& text) {
    std::string error;
    const auto redactor = text::Redactor::Compile(text::BuiltinRedactionRules(platform::HomeFolder()), error);
    text::RedactionCounts counts;
    std::string out;
    return redactor->Apply(text, out, counts) ? out : text;
}

class RedactedBuild : public test::GeneratorTest {
protected:
    RedactedBuild() {
        settings.redact = "builtin";
        Apply();
    }
    std::unique_ptr<SupportFileGenerator> Minimal() {
        auto g = MakeGenerator();
        g->SetIncludeDebugFiles(false);
        g->SetIncludeAppData(false);
        return g;
    }
};

TEST_F(RedactedBuild, TextEntriesAreScrubbedBinaryOnesAndTheInformationTextAreNot) {
    auto g = Minimal();
    g->SetEmailBody("my password=stays-in-the-message");
    const std::string log = "start\npassword=hunter2\nGET https://ada:s3cret@host/x\nAuthorization: Bearer abc\n";
    ASSERT_TRUE(g->AddFile(tree.Write("in/app.log", log)));
    const std::string binary = std::string("BIN\0password=hunter2\n", 22);
    ASSERT_TRUE(g->AddFile(tree.Write("in/core.bin", binary)));
    WriteRegString(HKEY_CURRENT_USER_VALUE, "Software\\Tarnwell\\Db", "Password", "hunter2");
    ASSERT_TRUE(g->AddRegistryKey(HKEY_CURRENT_USER_VALUE, "Software\\Tarnwell\\Db"));

    ASSERT_EQ(g->GenerateSupportFile(true), sfgfOK);
    const std::string zip = g->CreatedFile();
    std::string tested;
    ASSERT_EQ(test::RunCommand("unzip -t " + test::ShellQuote(zip), &tested), 0) << tested;  // CRCs hold
    EXPECT_THAT(platform::ListZipMembers(zip),
                ElementsAre("app.log", "core.bin", "HKEY_CURRENT_USER_Software_Tarnwell_Db.reg",
                            "SupportInfo.txt", "Redactions.txt"));
    EXPECT_EQ(Unzipped(zip, "app.log"),
              "start\npassword=[REDACTED]\nGET https://ada:[REDACTED]@host/x\nAuthorization: [REDACTED]\n");
    EXPECT_EQ(Unzipped(zip, "core.bin"), binary);
    const std::string reg = Unzipped(zip, "HKEY_CURRENT_USER_Software_Tarnwell_Db.reg");
    EXPECT_EQ(reg.substr(0, 2), "\xFF\xFE");
    EXPECT_NE(reg.find(std::string("[\0R\0E\0D\0A\0C\0T\0E\0D\0]\0", 20)), std::string::npos);
    EXPECT_EQ(reg.find(std::string("h\0u\0n\0t\0e\0r\0", 12)), std::string::npos);
    EXPECT_THAT(Unzipped(zip, "SupportInfo.txt"), HasSubstr("my password=stays-in-the-message"));

    // The entry records the size of what was packed, not of the file before the replacements.
    const std::string scrubbed_log =
        "start\npassword=[REDACTED]\nGET https://ada:[REDACTED]@host/x\nAuthorization: [REDACTED]\n";
    EXPECT_THAT(StrictlyRead(zip), HasSubstr("app.log " + std::to_string(scrubbed_log.size()) + " " +
                                             std::to_string(scrubbed_log.size()) + "\n"));

    const std::string report = Unzipped(zip, "Redactions.txt");
    EXPECT_THAT(report, HasSubstr("Redaction: builtin\r\n"));
    EXPECT_THAT(report, HasSubstr("app.log: password 1, authorization-header 1, url-credentials 1\r\n"));
    EXPECT_THAT(report, HasSubstr("HKEY_CURRENT_USER_Software_Tarnwell_Db.reg: password 1\r\n"));
    EXPECT_EQ(report.find("hunter2"), std::string::npos);
    EXPECT_EQ(report.find("core.bin"), std::string::npos);
}

TEST_F(RedactedBuild, ALargeLogIsScrubbedPieceByPieceAsIfWhole) {
    // Lines of logs for several pieces, with secrets on the way and a key block that
    // crosses a piece's end, and a line far longer than a piece.
    std::mt19937 random(11);
    std::string log;
    while (log.size() < 3u * 1024 * 1024) {
        const auto r = static_cast<unsigned>(random());
        log += "2026-12-24 10:00:" + std::to_string(r % 60) + " INFO [net] req=" + std::to_string(r) +
               (r % 50 == 0 ? " token=" + std::to_string(r) : "") + "\n";
        if (log.size() > 512u * 1024 - 300 && log.size() < 512u * 1024) {
            log += "-----BEGIN PRIVATE KEY-----\n" + std::string(2000, 'K') + "\n-----END PRIVATE KEY-----\n";
        }
        if (log.size() > 2u * 1024 * 1024 && log.size() < 2u * 1024 * 1024 + 200) {
            log += "password=" + std::string(900 * 1024, 'p') + "\n";
        }
    }
    auto g = Minimal();
    ASSERT_TRUE(g->AddFile(tree.Write("in/big.log", log)));
    ASSERT_EQ(g->GenerateSupportFile(true), sfgfOK);
    std::string tested;
    ASSERT_EQ(test::RunCommand("unzip -t " + test::ShellQuote(g->CreatedFile()), &tested), 0) << tested;
    const std::string packed = Unzipped(g->CreatedFile(), "big.log");
    EXPECT_EQ(packed.size(), ScrubbedWhole(log).size());
    EXPECT_TRUE(packed == ScrubbedWhole(log));
    EXPECT_EQ(packed.find("KKKK"), std::string::npos);
}

// One minified JSON line of 4.5 MiB with secrets across the places where the reader must
// cut it, a value of 3 MiB to the end of its line, and a key block of 3 MiB: scrubbed and
// counted as if each text were scrubbed whole, in pieces of bounded size.
TEST_F(RedactedBuild, LinesAndKeyBlocksOfAnyLengthAreScrubbedWhole) {
    constexpr std::size_t kMiB = 1024 * 1024;
    std::string json = "[";
    const auto fill_to = [&json](std::size_t size) {
        for (int n = 0; json.size() < size; ++n) {
            json += R"({"id":)" + std::to_string(n) + R"(,"name":"item, )" + std::to_string(n) + R"(","tags":["a","b"]},)";
        }
    };
    fill_to(2 * kMiB - 40);
    json.resize(2 * kMiB - 5);
    json += R"(,{"password": "Pw2MiB\"EscapedTail"},)";
    fill_to(4 * kMiB - 40);
    json.resize(4 * kMiB - 3);
    json += R"(,{"password":"Pw4MiB"},)";
    fill_to(4 * kMiB + kMiB / 2);
    json += "{}]\n";
    const std::string value = "start\npassword=" + std::string(3 * kMiB, 'p') + "\nafter\n";
    const std::string key = "-----BEGIN PRIVATE KEY-----\n" + std::string(3 * kMiB, 'K') +
                            "\n-----END PRIVATE KEY-----\ntoken=t\n";

    auto g = Minimal();
    ASSERT_TRUE(g->AddFile(tree.Write("in/big.json", json)));
    ASSERT_TRUE(g->AddFile(tree.Write("in/value.log", value)));
    ASSERT_TRUE(g->AddFile(tree.Write("in/key.pem", key)));
    ASSERT_EQ(g->GenerateSupportFile(true), sfgfOK);
    const std::string zip = g->CreatedFile();
    ASSERT_NE(StrictlyRead(zip), "");
    const std::string packed = Unzipped(zip, "big.json");
    for (const char* secret : {"Pw2MiB", "EscapedTail", "Pw4MiB"}) EXPECT_EQ(packed.find(secret), std::string::npos) << secret;
    EXPECT_TRUE(packed == ScrubbedWhole(json));
    EXPECT_TRUE(Unzipped(zip, "value.log") == "start\npassword=[REDACTED]\nafter\n");
    EXPECT_TRUE(Unzipped(zip, "key.pem") ==
                "-----BEGIN PRIVATE KEY-----\n[REDACTED]\n-----END PRIVATE KEY-----\ntoken=[REDACTED]\n");
    const std::string report = Unzipped(zip, "Redactions.txt");
    EXPECT_THAT(report, HasSubstr("big.json: password 2\r\n"));
    EXPECT_THAT(report, HasSubstr("value.log: password 1\r\n"));
    EXPECT_THAT(report, HasSubstr("key.pem: private-key 1, token 1\r\n"));
}

// A UTF-16LE text of several pieces is read as UTF-16LE in each, also past a unit that does
// not decode.
TEST_F(RedactedBuild, EveryPieceOfALargeUtf16TextIsScrubbedAsUtf16) {
    std::u16string text;
    for (int n = 0; text.size() < 800u * 1024; ++n) {
        text += u"\"Name" + std::u16string(1, static_cast<char16_t>(u'a' + n % 26)) + u"\"=\"value \u00e9\"\r\n";
        if (n % 500 == 0) text += u"\"Password\"=\"h" + std::u16string(1, static_cast<char16_t>(u'A' + n % 26)) + u"n7er\"\r\n";
        if (n == 40000) text += std::u16string(1, static_cast<char16_t>(0xD800)) + u"\r\n";
    }
    std::string bytes = "\xFF\xFE";
    for (char16_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    bytes += "\x41";  // an odd last byte
    ASSERT_GT(bytes.size(), 3u * 512 * 1024);
    auto g = Minimal();
    ASSERT_TRUE(g->AddFile(tree.Write("in/export.reg", bytes)));
    ASSERT_EQ(g->GenerateSupportFile(true), sfgfOK);
    const std::string packed = Unzipped(g->CreatedFile(), "export.reg");
    EXPECT_EQ(packed.find(std::string("n\0\x37\0e\0r\0", 8)), std::string::npos);
    EXPECT_TRUE(packed == ScrubbedWhole(bytes));
    EXPECT_THAT(Unzipped(g->CreatedFile(), "Redactions.txt"), HasSubstr("export.reg: password "));
}

TEST_F(RedactedBuild, OffByDefaultTheFileIsAsItWas) {
    settings.redact = "";
    Apply();
    auto g = Minimal();
    ASSERT_TRUE(g->AddFile(tree.Write("in/app.log", "password=hunter2\n")));
    ASSERT_EQ(g->GenerateSupportFile(true), sfgfOK);
    EXPECT_THAT(platform::ListZipMembers(g->CreatedFile()), ElementsAre("app.log", "SupportInfo.txt"));
    EXPECT_EQ(Unzipped(g->CreatedFile(), "app.log"), "password=hunter2\n");
}

TEST_F(RedactedBuild, TheReportIsTheLastItemOfTheProgress) {
    auto g = Minimal();
    ASSERT_TRUE(g->AddFile(tree.Write("in/app.log", "password=hunter2\n")));
    ASSERT_EQ(g->GenerateSupportFile(true), sfgfOK);
    ASSERT_FALSE(recorder.progress.empty());
    // Item 3 of 3 (the report) at 100%: 66 + 33, the component's own arithmetic.
    EXPECT_EQ(recorder.progress.back(), 99.0f);
    const auto plan = g->PlanSupportFile();
    ASSERT_EQ(plan.size(), 3u);
    EXPECT_TRUE(plan[0].scrubbed);
    EXPECT_EQ(plan[2].member, "Redactions.txt");
    // The viewer shows the information text for its entry, and nothing for the report,
    // which exists only once the entries are scrubbed.
    EXPECT_EQ(g->EntryContent(plan[1], 14), "[Contact Name]");
    EXPECT_EQ(g->EntryContent(plan[2], 100), "");
}

}  // namespace
}  // namespace twsupport
