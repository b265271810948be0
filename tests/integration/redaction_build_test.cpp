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
