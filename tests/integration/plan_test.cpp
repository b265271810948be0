// The plan of a support file against what the build then packs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <sstream>

#include "platform/archive/archive.h"
#include "support/generator_fixture.h"

namespace twsupport {
namespace {

using ::testing::ElementsAreArray;
namespace fs = std::filesystem;

// Member name and "Stored" or "Defl:N" for each member, as Info-ZIP's unzip lists them.
std::vector<std::pair<std::string, bool>> MembersAndStored(const std::string& archive) {
    std::string out;
    EXPECT_EQ(test::RunCommand("unzip -Z -l " + test::ShellQuote(archive), &out), 0);
    std::vector<std::pair<std::string, bool>> members;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        // -rw-------  3.0 unx     5 bx        5 stor 24-Dec-25 12:00 name
        std::istringstream fields(line);
        std::string mode, version, os, size, kind, packed, method, date, time, name;
        if (!(fields >> mode >> version >> os >> size >> kind >> packed >> method >> date >> time)) continue;
        if (mode.size() != 10) continue;
        std::getline(fields >> std::ws, name);
        members.emplace_back(name, method == "stor");
    }
    return members;
}

class Plan : public test::GeneratorTest {
protected:
    // One entry of every group, a random one that does not compress, and a host file that
    // would take the information text's name.
    std::unique_ptr<SupportFileGenerator> EveryGroup() {
        settings.fixed_drives = tree.Path("fixed");
        settings.ram_drives = "";
        Apply();
        std::mt19937 random(7);
        std::string noise(70000, '\0');
        for (char& c : noise) c = static_cast<char>(random());
        tree.Write("fixed/crash.dbg", noise);
        tree.Write("fixed/app.20261224.log", std::string(5000, 'l'));
        tree.Write("appdata/Tarnwell/user.ini", "[window]\nwidth=640\n");
        tree.Write("common/Tarnwell/common.ini", "shared=1\n");
        WriteRegString(HKEY_CURRENT_USER_VALUE, "Software\\Tarnwell\\My App", "Colour", "blue");
        auto g = MakeGenerator();
        EXPECT_TRUE(g->AddFile(tree.Write("in/added.txt", "added by the host")));
        EXPECT_TRUE(g->AddFile(tree.Write("in/SUPPORTINFO.TXT", "not the real one")));
        EXPECT_TRUE(g->AddRegistryKey(HKEY_CURRENT_USER_VALUE, "Software\\Tarnwell\\My App"));
        return g;
    }
};

TEST_F(Plan, ListsWhatTheBuildPacksInItsOrderWithGroupsAndMethods) {
    auto g = EveryGroup();
    const auto plan = g->PlanSupportFile();
    std::vector<std::pair<std::string, bool>> expected;
    std::vector<std::string> groups;
    for (const auto& entry : plan) {
        expected.emplace_back(entry.member, entry.stored);
        groups.push_back(std::string(SupportFileGroupName(entry.group)) + ": " + entry.member);
        EXPECT_FALSE(entry.excluded);
    }
    EXPECT_THAT(groups, ElementsAreArray({
                            "Added by the application: added.txt",
                            "Added by the application: SUPPORTINFO (2).TXT",
                            "Registry keys: HKEY_CURRENT_USER_Software_Tarnwell_My App.reg",
                            "Information text: SupportInfo.txt",
                            "Debug files: app.20261224.log",
                            "Debug files: crash.dbg",
                            "Application data: user.ini",
                            "Application data: common.ini",
                        }));
    EXPECT_TRUE(plan[5].stored);   // random bytes
    EXPECT_FALSE(plan[4].stored);  // a log that shrinks
    EXPECT_EQ(plan[0].size, 17u);
    EXPECT_EQ(plan[0].source, tree.Path("in/added.txt"));

    ASSERT_EQ(g->GenerateSupportFile(true), sfgfOK);
    EXPECT_THAT(MembersAndStored(g->CreatedFile()), ElementsAreArray(expected));
    EXPECT_EQ(g->EntryContent(plan[3], 16), "[Contact Name]=A");
    EXPECT_EQ(g->EntryContent(plan[0], 5), "added");
}

TEST_F(Plan, AnExcludedEntryIsLeftOutAndNothingElseChanges) {
    auto g = EveryGroup();
    ASSERT_EQ(g->GenerateSupportFile(true), sfgfOK);
    const std::string whole = g->CreatedFile();
    const fs::path kept = tree.Path("kept-whole.zip");
    fs::copy_file(whole, kept);

    const auto plan = g->PlanSupportFile();
    EXPECT_FALSE(g->ExcludeEntry(""));  // the information text has no source to name
    ASSERT_TRUE(g->ExcludeEntry(plan[6].source));
    const auto after = g->PlanSupportFile();
    EXPECT_TRUE(after[6].excluded);
    ASSERT_EQ(g->GenerateSupportFile(true), sfgfOK);

    auto members = platform::ListZipMembers(kept.string());
    EXPECT_EQ(members[6], "user.ini");
    members.erase(members.begin() + 6);
    EXPECT_EQ(platform::ListZipMembers(g->CreatedFile()), members);
    for (const auto& member : members) {
        if (member == "SupportInfo.txt") continue;
        EXPECT_EQ(platform::GetZipMemberText(g->CreatedFile(), member),
                  platform::GetZipMemberText(kept.string(), member))
            << member;
    }

    g->IncludeEntry(plan[6].source);
    ASSERT_EQ(g->GenerateSupportFile(true), sfgfOK);
    EXPECT_EQ(platform::ListZipMembers(g->CreatedFile()), platform::ListZipMembers(kept.string()));
}

TEST_F(Plan, TheInformationTextCannotBeExcluded) {
    auto g = EveryGroup();
    g->SetIncludeDebugFiles(false);
    g->SetIncludeAppData(false);
    // A host that names the text's real place still gets it packed.
    ASSERT_TRUE(g->ExcludeEntry(tree.Path("common/Tarnwell/Support File/SupportInfo.txt")));
    ASSERT_EQ(g->GenerateSupportFile(true), sfgfOK);
    const auto members = platform::ListZipMembers(g->CreatedFile());
    EXPECT_NE(std::find(members.begin(), members.end(), "SupportInfo.txt"), members.end());
}

TEST_F(Plan, TheBuildPacksThePlanShownAndNamesWhatVanished) {
    auto g = EveryGroup();
    const auto plan = g->PlanSupportFile();
    ASSERT_TRUE(g->ExcludeEntry(plan[6].source));  // user.ini
    // After the user saw the plan: one entry goes, new ones come.
    fs::remove(plan[4].source);  // app.20261224.log
    tree.Write("fixed/new.dbg", "came later");
    tree.Write("appdata/Tarnwell/new.ini", "came later");
    ASSERT_TRUE(g->AddFile(tree.Write("in/late.txt", "added later")));
    ASSERT_EQ(g->GenerateSupportFile(true), sfgfOK);
    EXPECT_THAT(platform::ListZipMembers(g->CreatedFile()),
                ElementsAreArray({plan[0].member, plan[1].member, plan[2].member, plan[3].member,
                                  plan[5].member, plan[7].member}));
    EXPECT_THAT(recorder.events, ::testing::Contains("CreationItemLeftOut app.20261224.log " +
                                                     plan[4].source + " it is no longer there"));

    // The plan bound that build only: the next one lists again.
    ASSERT_EQ(g->GenerateSupportFile(true), sfgfOK);
    const auto members = platform::ListZipMembers(g->CreatedFile());
    for (const char* member : {"late.txt", "new.dbg", "new.ini"}) {
        EXPECT_NE(std::find(members.begin(), members.end(), member), members.end()) << member;
    }
}

TEST_F(Plan, WhatTheHostTakesOutAfterThePlanLeavesItToo) {
    auto g = EveryGroup();
    const auto plan = g->PlanSupportFile();
    g->ClearFiles();
    g->SetIncludeDebugFiles(false);
    g->SetIncludeAppData(true);  // no change: still the plan's
    ASSERT_EQ(g->GenerateSupportFile(true), sfgfOK);
    EXPECT_THAT(platform::ListZipMembers(g->CreatedFile()),
                ElementsAreArray({plan[2].member, plan[3].member, plan[6].member, plan[7].member}));
    EXPECT_THAT(recorder.events,
                ::testing::Not(::testing::Contains(::testing::HasSubstr("LeftOut"))));
}

TEST_F(Plan, TextsOfOtherRunsAreNeitherListedNorPacked) {
    auto g = EveryGroup();
    // What an earlier version left at the text's old place, and a run going on now.
    tree.Write("common/Tarnwell/Support File/SupportInfo.txt", "[Contact Name]=Stale\r\n");
    tree.Write("common/Tarnwell/Support File/.run-0000ABCD/SupportInfo.txt",
               "[Contact Name]=Other\r\n");
    tree.Write("common/Tarnwell/Support File/TWSupport.cfg", "[cfg]\r\n");
    std::vector<std::string> listed;
    for (const auto& entry : g->PlanSupportFile()) listed.push_back(entry.member);
    EXPECT_THAT(listed, ::testing::Contains("TWSupport.cfg"));
    EXPECT_THAT(listed, ::testing::Not(::testing::Contains(::testing::HasSubstr("SupportInfo ("))));
    ASSERT_EQ(g->GenerateSupportFile(true), sfgfOK);
    EXPECT_EQ(platform::ListZipMembers(g->CreatedFile()), listed);
    EXPECT_EQ(platform::GetZipMemberText(g->CreatedFile(), "TWSupport.cfg"), "[cfg]\r\n");
}

TEST_F(Plan, EntryContentIsTheTextAsItWillBeSent) {
    settings.redact = "builtin";
    Apply();
    auto g = MakeGenerator();
    g->SetIncludeDebugFiles(false);
    g->SetIncludeAppData(false);
    const std::string log = "start\npassword=hunter2\nAuthorization: Bearer abc\nend\n";
    ASSERT_TRUE(g->AddFile(tree.Write("in/secrets.log", log)));
    const auto plan = g->PlanSupportFile();
    ASSERT_EQ(plan[0].member, "secrets.log");
    ASSERT_TRUE(plan[0].scrubbed);
    const std::string whole = g->EntryContent(plan[0], 1 << 20);
    EXPECT_THAT(whole, ::testing::Not(::testing::HasSubstr("hunter2")));
    EXPECT_THAT(whole, ::testing::Not(::testing::HasSubstr("abc")));
    ASSERT_EQ(g->GenerateSupportFile(true), sfgfOK);
    const std::string sent = platform::GetZipMemberText(g->CreatedFile(), "secrets.log");
    EXPECT_EQ(whole, sent);
    // A part shows whole lines of what is sent, never the start of a secret.
    for (const std::size_t limit :
         {std::size_t{3}, std::size_t{9}, std::size_t{20}, std::size_t{30}}) {
        const std::string part = g->EntryContent(plan[0], limit);
        EXPECT_LE(part.size(), limit);
        EXPECT_EQ(sent.substr(0, part.size()), part) << limit;
        EXPECT_THAT(part, ::testing::Not(::testing::HasSubstr("hun"))) << limit;
    }
}

TEST_F(Plan, UnusableRedactionRulesStopTheBuildBeforeAnythingIsPacked) {
    struct Case {
        std::string setting;
        const char* says;
    };
    const std::string bad = tree.Write("rules/bad.rules", "ticket = T-(\n");
    for (const Case& c : std::vector<Case>{
             {bad, "bad.rules, line 1: the rule ticket does not compile"},
             {tree.Path("rules/missing.rules"), "missing.rules cannot be read"},
         }) {
        settings.redact = c.setting;
        Apply();
        auto g = MakeGenerator();
        g->SetIncludeDebugFiles(false);
        g->SetIncludeAppData(false);
        recorder.events.clear();
        // The plan says what the build will say.
        g->PlanSupportFile();
        EXPECT_THAT(g->PlanError(), ::testing::HasSubstr(c.says));
        EXPECT_EQ(g->GenerateSupportFile(true), sfgfUserCancelled);
        ASSERT_EQ(recorder.events.size(), 2u);
        EXPECT_THAT(recorder.events[1], ::testing::HasSubstr(c.says));
        EXPECT_EQ(recorder.events[1], "CreationError 3 " + g->PlanError());
        EXPECT_EQ(g->CreatedFile(), "");
        EXPECT_TRUE(TempFiles().empty());
    }
    settings.redact = "builtin";
    Apply();
    auto g = MakeGenerator();
    g->PlanSupportFile();
    EXPECT_EQ(g->PlanError(), "");
}

}  // namespace
}  // namespace twsupport
