/*
 * Checks how the generator gathers files and registry keys before a support file is built. Each
 * test makes a generator over a temporary tree, adds paths, patterns or keys, then compares the
 * entry count, the running size and the exports on disk. Files are only listed and measured where
 * they lie, while a registry key is written out at once as a .reg file that belongs to the
 * generator. Clearing therefore leaves the user's files alone but deletes the exports. Failures
 * are checked under both conventions, a false result or a SupportFileException, chosen by
 * SetRaiseErrors.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "platform/archive/archive.h"
#include "support/generator_fixture.h"

namespace twsupport {
namespace {

using ::testing::Contains;
namespace fs = std::filesystem;

class Collection : public test::GeneratorTest {
protected:
    // Exports go to the user's own folder inside the temporary folder.
    std::string ExportPath(const std::string& name) const {
        // The effective user id is part of the folder name, so for id 1000 the export lies in
        // tmp/twsupport-1000. The generator has to build the same path, or every existence check
        // here fails.
        return tree.Path("tmp/twsupport-" + std::to_string(::geteuid()) + "/" + name);
    }
};

TEST_F(Collection, AddFileOfNamesAndPatterns) {
    auto g = MakeGenerator();
    tree.Write("logs/a.log", "12345");
    tree.Write("logs/b.log", "1234567890");
    tree.Write("logs/c.log", "1");
    tree.Write("logs/other.txt", "not matched");
    EXPECT_TRUE(g->AddFile(tree.Path("logs/*.log")));
    // A pattern is a single entry however many files it matches, but its size is the sum of the
    // matches: 5 + 10 + 1 = 16. The .txt file adds nothing.
    EXPECT_EQ(g->FileCount(), 1);
    EXPECT_EQ(g->SupportFileSize(), 16);

    EXPECT_TRUE(g->AddFile(tree.Path("logs/a.log")));
    EXPECT_TRUE(g->AddFile(tree.Path("logs/a.log")));  // twice: two entries, counted twice
    EXPECT_EQ(g->FileCount(), 3);
    // The two explicit entries add 5 bytes each to the 16 of the pattern, although the pattern
    // already covers a.log. Overlapping entries are not merged.
    EXPECT_EQ(g->SupportFileSize(), 26);

    g->ClearFiles();
    EXPECT_EQ(g->FileCount(), 0);
    EXPECT_EQ(g->SupportFileSize(), 0);
    EXPECT_TRUE(fs::exists(tree.Path("logs/a.log")));
}

// A hidden file, a folder, a missing name and a pattern without matches all get the same answer.
// Each is tried first with errors returned and then with errors raised, and none may leave an
// entry behind.
TEST_F(Collection, WhatIsNotAnOrdinaryFileDoesNotExist) {
    auto g = MakeGenerator();
    tree.Write("dir/.hidden", "h");
    fs::create_directories(tree.Path("dir/folder"));
    for (const std::string name : {"dir/.hidden", "dir/folder", "dir/missing", "dir/*.none"}) {
        g->SetRaiseErrors(false);
        EXPECT_FALSE(g->AddFile(tree.Path(name))) << name;
        g->SetRaiseErrors(true);
        try {
            g->AddFile(tree.Path(name));
            // ADD_FAILURE records the failure and carries on, so the remaining names are still
            // tried; FAIL would leave the test here.
            ADD_FAILURE() << "no error for " << name;
        } catch (const SupportFileException& e) {
            EXPECT_EQ(e.Number(), sfeFileDoesNotExist);
            EXPECT_EQ(e.Source(), "SupportFileGenerator.AddFile");
            EXPECT_EQ(e.Description(),
                      "The file you were trying to add to the support file does not exist - " +
                          tree.Path(name));
        }
    }
    EXPECT_EQ(g->FileCount(), 0);
    EXPECT_EQ(g->SupportFileSize(), 0);
}

TEST_F(Collection, AFolderMatchedByAPatternCountsAsMinusOne) {
    auto g = MakeGenerator();
    tree.Write("mix/x.dat", "abcd");
    fs::create_directories(tree.Path("mix/y.dat"));
    EXPECT_TRUE(g->AddFile(tree.Path("mix/*.dat")));
    // The four bytes of x.dat less one for the folder y.dat give 3.
    EXPECT_EQ(g->SupportFileSize(), 3);
}

// Enough matches that they are measured on several threads: each counts once.
TEST_F(Collection, EveryOneOfManyMatchesCounts) {
    auto g = MakeGenerator();
    std::int32_t expected = -1;  // the folder
    fs::create_directories(tree.Path("many/sub.log"));
    for (int i = 0; i < 1500; ++i) {
        // Lengths cycle through 0 to 6, so empty files are among the matches. The 1500 files hold
        // 4495 bytes, and the folder brings the expected size to 4494.
        const std::string text(static_cast<std::size_t>(i % 7), 'x');
        tree.Write("many/f" + std::to_string(i) + ".log", text);
        expected += i % 7;
    }
    tree.Write("many/skipped.txt", "not matched");
    EXPECT_TRUE(g->AddFile(tree.Path("many/*.log")));
    EXPECT_EQ(g->SupportFileSize(), expected);
}

TEST_F(Collection, RegistryKeysAreExportedAndGoIntoTheArchive) {
    WriteRegString(HKEY_CURRENT_USER_VALUE, "Software\\Tarnwell\\My App", "Colour", "blue");
    WriteRegString(HKEY_CURRENT_USER_VALUE, "Software\\A\\B", "x", "1");
    auto g = MakeGenerator();
    g->SetIncludeDebugFiles(false);
    g->SetIncludeAppData(false);
    EXPECT_TRUE(g->AddRegistryKey(HKEY_CURRENT_USER_VALUE, "Software\\Tarnwell\\My App"));
    EXPECT_TRUE(g->AddRegistryKey(HKEY_CURRENT_USER_VALUE, "Software\\A\\B"));
    // The store, like the platform, refuses a path that begins with a backslash.
    EXPECT_FALSE(g->AddRegistryKey(HKEY_CURRENT_USER_VALUE, "\\Software\\A\\B"));
    // The export name is the root's name and the key path joined by underscores. Backslashes
    // become underscores too, while the space in the last part is kept.
    const std::string spaced = ExportPath("HKEY_CURRENT_USER_Software_Tarnwell_My App.reg");
    const std::string ab = ExportPath("HKEY_CURRENT_USER_Software_A_B.reg");
    ASSERT_TRUE(fs::exists(spaced));
    ASSERT_TRUE(fs::exists(ab));
    const std::string bytes = test::ReadFileBytes(spaced);
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");  // UTF-16LE with its mark

    ASSERT_EQ(g->GenerateSupportFile(true), sfgfOK);
    const auto members = platform::ListZipMembers(g->CreatedFile());
    EXPECT_THAT(members, Contains("HKEY_CURRENT_USER_Software_Tarnwell_My App.reg"));
    EXPECT_THAT(members, Contains("HKEY_CURRENT_USER_Software_A_B.reg"));
    // The member must equal the export byte for byte. The comparison has to come before
    // ClearRegistryKeys, which deletes the file it reads; generating the archive leaves that file
    // in place.
    EXPECT_EQ(platform::GetZipMemberText(g->CreatedFile(), "HKEY_CURRENT_USER_Software_A_B.reg"),
              test::ReadFileBytes(ab));

    g->ClearRegistryKeys();
    EXPECT_FALSE(fs::exists(spaced));
    EXPECT_FALSE(fs::exists(ab));
}

TEST_F(Collection, AnEmptyKeyPathExportsTheWholeRoot) {
    WriteRegString(HKEY_CURRENT_USER_VALUE, "Software\\Z", "v", "1");
    auto g = MakeGenerator();
    EXPECT_TRUE(g->AddRegistryKey(HKEY_CURRENT_USER_VALUE, ""));
    // With no key path the name ends in the joining underscore, directly before the extension.
    EXPECT_TRUE(fs::exists(ExportPath("HKEY_CURRENT_USER_.reg")));
}

TEST_F(Collection, ASlashInAKeyNameStaysInTheExportName) {
    WriteRegString(HKEY_CURRENT_USER_VALUE, "Software\\a/../../escape", "v", "1");
    auto g = MakeGenerator();
    EXPECT_TRUE(g->AddRegistryKey(HKEY_CURRENT_USER_VALUE, "Software\\a/../../escape"));
    // Both kinds of slash become underscores, so the ".." parts are plain text within one file
    // name and cannot lead out of the export folder.
    EXPECT_TRUE(fs::exists(ExportPath("HKEY_CURRENT_USER_Software_a_.._.._escape.reg")));
    EXPECT_EQ(TempFiles().size(), 1u);
}

// Both calls succeed and export to the same name, so the list holds two entries for one file.
// Clearing must cope with the file being gone at the second entry, and a further clear of the
// empty list must do no harm.
TEST_F(Collection, TheSameKeyTwiceIsOneFileDeletedOnce) {
    WriteRegString(HKEY_LOCAL_MACHINE_VALUE, "SOFTWARE\\K", "v", "1");
    auto g = MakeGenerator();
    EXPECT_TRUE(g->AddRegistryKey(HKEY_LOCAL_MACHINE_VALUE, "SOFTWARE\\K"));
    EXPECT_TRUE(g->AddRegistryKey(HKEY_LOCAL_MACHINE_VALUE, "SOFTWARE\\K"));
    g->ClearRegistryKeys();  // the second deletion fails quietly
    EXPECT_FALSE(fs::exists(ExportPath("HKEY_LOCAL_MACHINE_SOFTWARE_K.reg")));
    g->ClearRegistryKeys();
}

TEST_F(Collection, AMissingKeyWithBothConventions) {
    auto g = MakeGenerator();
    EXPECT_FALSE(g->AddRegistryKey(HKEY_CURRENT_USER_VALUE, "Software\\Nope"));
    g->SetRaiseErrors(true);
    try {
        g->AddRegistryKey(HKEY_CURRENT_USER_VALUE, "Software\\Nope");
        FAIL() << "no error raised";
    } catch (const SupportFileException& e) {
        EXPECT_EQ(e.Number(), -2147221499);
        EXPECT_EQ(e.Source(), "SupportFileGenerator.AddRegistryKey");
        // The key path follows the message just as the caller gave it; the extraction error,
        // checked in the next test, puts a backslash before it.
        EXPECT_EQ(e.Description(),
                  "The Regsitry key you were trying to add to the support file does not exist - "
                  "Software\\Nope");
    }
    // Neither failed attempt may leave an export behind.
    EXPECT_TRUE(TempFiles().empty());
}

TEST_F(Collection, AnExportThatCannotStartIsAnError) {
    WriteRegString(HKEY_CURRENT_USER_VALUE, "Software\\Q", "v", "1");
    // The key exists but the temporary folder does not, so the error must come from the export and
    // not from looking up the key.
    settings.temp_dir = tree.Path("gone");
    Apply();
    auto g = MakeGenerator();
    g->SetRaiseErrors(true);
    try {
        g->AddRegistryKey(HKEY_CURRENT_USER_VALUE, "Software\\Q");
        FAIL() << "no error raised";
    } catch (const SupportFileException& e) {
        EXPECT_EQ(e.Number(), sfeRegDoesNotExist);
        EXPECT_EQ(e.Description(),
                  "The Regsitry key you were trying to add could not be extracted - \\Software\\Q");
    }
}

TEST_F(Collection, CleanupEmptiesBothLists) {
    WriteRegString(HKEY_CURRENT_USER_VALUE, "Software\\C", "v", "1");
    auto g = MakeGenerator();
    // One entry of each kind goes in, so that Cleanup has to empty both lists. Of the two files
    // behind them only the export is deleted.
    g->AddFile(tree.Write("in/f.txt", "f"));
    g->AddRegistryKey(HKEY_CURRENT_USER_VALUE, "Software\\C");
    g->Cleanup();
    EXPECT_EQ(g->FileCount(), 0);
    EXPECT_EQ(g->SupportFileSize(), 0);
    EXPECT_FALSE(fs::exists(ExportPath("HKEY_CURRENT_USER_Software_C.reg")));
    EXPECT_TRUE(fs::exists(tree.Path("in/f.txt")));
}

}  // namespace
}  // namespace twsupport
