/*
 * Checks how a generated support file leaves the generator: saved through the dialog or straight
 * to a path, moved, verified and read back. Generated() makes a file with a known support ID and
 * returns the generator with an empty event list. A test then queues the answers that ui will
 * give, calls a save or move, and compares the events in recorder, the questions ui has shown and
 * the files on disk. Answers have to be queued before the call that asks for them. The last test
 * works without a generator and checks the filter index for the save dialog.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "platform/files/files.h"
#include "platform/archive/archive.h"
#include "support/generator_fixture.h"

namespace twsupport {
namespace {

using ::testing::ElementsAre;
namespace fs = std::filesystem;

class Saving : public test::GeneratorTest {
protected:
    std::unique_ptr<SupportFileGenerator> Generated() {
        auto g = MakeGenerator();
        g->SetIncludeDebugFiles(false);
        g->SetIncludeAppData(false);
        g->SetEmailSupportID("123");
        // EXPECT and not ASSERT: the ASSERT macros leave with a plain return, which does not
        // compile in a function that returns a value.
        EXPECT_EQ(g->GenerateSupportFile(true), sfgfOK);
        // Drops whatever generating recorded, so that the ElementsAre checks see the events of the
        // save or move alone.
        recorder.events.clear();
        return g;
    }
};

TEST_F(Saving, WithTheDialog) {
    auto g = Generated();
    // The answer has no extension and its folder does not exist yet: the file is expected at
    // out/mine.ZIP, with the default extension added, after one question about the folder.
    ui.QueueSavePath(tree.Path("out/mine"));
    g->SaveSupportFile();
    const auto dialogs = ui.ShownOfKind("save");
    ASSERT_EQ(dialogs.size(), 1u);
    const auto& request = dialogs[0].save;
    EXPECT_EQ(request.title, "Save support file");
    ASSERT_EQ(request.filters.size(), 1u);
    EXPECT_EQ(request.filters[0], (std::pair<std::string, std::string>{"Zip Files", "*.ZIP"}));
    // Filter pairs count from 1, so this is the first and here the sole pair.
    EXPECT_EQ(request.selected_filter, 1);
    EXPECT_EQ(request.default_extension, "ZIP");
    EXPECT_EQ(request.initial_folder, "");

    const std::string saved = tree.Path("out/mine.ZIP");
    EXPECT_THAT(recorder.events, ElementsAre("SaveFinished " + saved));
    EXPECT_EQ(test::ReadFileBytes(saved), test::ReadFileBytes(g->CreatedFile()));
    EXPECT_EQ(g->Filename(), "mine.ZIP");
    EXPECT_EQ(ui.ShownOfKind("folder").size(), 1u);  // out/ had to be created
}

TEST_F(Saving, CancellingTheDialog) {
    auto g = Generated();
    ui.QueueSavePath(std::nullopt);
    g->SaveSupportFile();
    // A cancel is not an error: neither SaveFinished nor SaveError is recorded, and Filename()
    // stays empty.
    EXPECT_TRUE(recorder.events.empty());
    EXPECT_EQ(g->Filename(), "");
}

TEST_F(Saving, WithBothArgumentsNoDialog) {
    auto g = Generated();
    const std::string dest = tree.Path("kept.zip");
    g->SaveSupportFile(g->CreatedFile(), dest);
    EXPECT_TRUE(ui.ShownOfKind("save").empty());
    EXPECT_THAT(recorder.events, ElementsAre("SaveFinished " + dest));
    // A save to a given path leaves Filename() empty, while the save through the dialog above sets
    // it to the chosen name.
    EXPECT_EQ(g->Filename(), "");
}

TEST_F(Saving, RefusedQuestionsEndInSaveError) {
    auto g = Generated();
    const std::string existing = tree.Write("old.zip", "old content");
    ui.QueueConfirm(false);
    // An empty source stands for the file the generator created. The queued "no" answers the
    // question about replacing old.zip, whose content has to survive.
    g->SaveSupportFile("", existing);
    EXPECT_EQ(ui.ShownOfKind("replace").size(), 1u);
    EXPECT_EQ(test::ReadFileBytes(existing), "old content");

    const std::string in_new_folder = tree.Path("new/folder/x.zip");
    ui.QueueConfirm(false);
    g->SaveSupportFile("", in_new_folder);
    // The refusal comes before any folder is made: not even the outer "new" may be left behind.
    EXPECT_FALSE(fs::exists(tree.Path("new")));
    EXPECT_THAT(recorder.events,
                ElementsAre("SaveError " + existing + " error saving the transport file",
                            "SaveError " + in_new_folder + " error saving the transport file"));
}

TEST_F(Saving, OntoItselfIsRefused) {
    auto g = Generated();
    const std::string made = g->CreatedFile();
    // Read before the save, since opening the target for writing could empty the source when both
    // are one file.
    const std::string before = test::ReadFileBytes(made);
    g->SaveSupportFile(made, made);
    EXPECT_THAT(recorder.events, ElementsAre("SaveError " + made + " error saving the transport file: "
                                             "the support file cannot be saved onto itself"));
    EXPECT_EQ(test::ReadFileBytes(made), before);
}

TEST_F(Saving, NothingGeneratedMeansSaveError) {
    // MakeGenerator() alone: without GenerateSupportFile there is no created file for the empty
    // source to stand for.
    auto g = MakeGenerator();
    const std::string dest = tree.Path("x.zip");
    g->SaveSupportFile("", dest);
    EXPECT_THAT(recorder.events, ElementsAre("SaveError " + dest + " error saving the transport file: "
                                             "there is no support file to save"));
    EXPECT_FALSE(fs::exists(dest));
}

// A move hands the created file over: on one file system the same file is renamed into
// place, none is copied; the component forgets it, so that a later save without a source
// ends as one before any generation does, and nothing of the component deletes it. A move
// that fails leaves the file the component's.
TEST_F(Saving, MovingHandsTheCreatedFileOver) {
    auto g = Generated();
    const std::string made = g->CreatedFile();
    const std::string digest = g->SupportFileSHA256();
    ASSERT_EQ(digest.size(), 64u);
    // The identity of the file has to be taken now, as its old path no longer exists after the
    // move.
    struct stat created {};
    ASSERT_EQ(::stat(made.c_str(), &created), 0);

    const std::string existing = tree.Write("old.zip", "old content");
    ui.QueueConfirm(false);
    g->MoveSupportFile(existing);
    EXPECT_THAT(recorder.events, ElementsAre("SaveError " + existing + " error saving the transport file"));
    EXPECT_EQ(test::ReadFileBytes(existing), "old content");
    // The refused move changed nothing, so the same generator can try again below with the same
    // file.
    EXPECT_EQ(g->CreatedFile(), made);
    EXPECT_TRUE(fs::exists(made));
    recorder.events.clear();

    const std::string dest = tree.Path("kept.zip");
    g->MoveSupportFile(dest);
    EXPECT_THAT(recorder.events, ElementsAre("SaveFinished " + dest));
    EXPECT_FALSE(fs::exists(made));
    struct stat kept {};
    ASSERT_EQ(::stat(dest.c_str(), &kept), 0);
    // Device and inode together name one file. A copy would have the same digest but an inode of
    // its own, so this is what tells a rename from a copy.
    EXPECT_EQ(kept.st_dev, created.st_dev);
    EXPECT_EQ(kept.st_ino, created.st_ino);
    EXPECT_EQ(platform::FileSha256(dest), digest);
    EXPECT_EQ(g->CreatedFile(), "");
    EXPECT_EQ(g->SupportFileSHA256(), "");
    recorder.events.clear();

    const std::string again = tree.Path("again.zip");
    g->SaveSupportFile("", again);
    g->MoveSupportFile(again);
    const std::string none = "SaveError " + again + " error saving the transport file: there is no support file to save";
    EXPECT_THAT(recorder.events, ElementsAre(none, none));
    // Both ways of tidying up, Cleanup and the destructor, have to leave the moved file alone; its
    // digest is compared once more afterwards.
    g->Cleanup();
    g.reset();
    EXPECT_EQ(platform::FileSha256(dest), digest);
}

#ifndef _WIN32
// From another file system the file is copied, and the component's own is gone all the
// same. /dev/shm stands for the other one where it is one.
TEST_F(Saving, MovingFromAnotherFileSystemCopies) {
    // An array and not a pointer to a literal, because mkdtemp writes the folder's real name over
    // the X characters.
    char pattern[] = "/dev/shm/twsupport-test-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) GTEST_SKIP() << "no /dev/shm";
    const std::string other = pattern;
    // Removes the folder however the test ends, as a skip or a failed ASSERT returns early. It is
    // declared before the generator and so is destroyed after it.
    struct Remove {
        std::string path;
        ~Remove() { fs::remove_all(path); }
    } remove{other};
    struct stat a {};
    struct stat b {};
    // With equal device numbers a plain rename would do and the copy would go untested, so the
    // test is skipped.
    if (::stat(other.c_str(), &a) != 0 || ::stat(tree.Path("tmp").c_str(), &b) != 0 || a.st_dev == b.st_dev) {
        GTEST_SKIP() << "/dev/shm is not another file system";
    }
    settings.temp_dir = other;
    Apply();
    auto g = Generated();
    const std::string made = g->CreatedFile();
    // Makes sure that the file really starts in the other file system; otherwise the checks below
    // would prove nothing about copying.
    ASSERT_EQ(fs::path(made).parent_path(), fs::path(other));
    const std::string digest = g->SupportFileSHA256();
    const std::string dest = tree.Path("kept.zip");
    g->MoveSupportFile(dest);
    EXPECT_THAT(recorder.events, ElementsAre("SaveFinished " + dest));
    EXPECT_FALSE(fs::exists(made));
    EXPECT_EQ(platform::FileSha256(dest), digest);
    EXPECT_EQ(g->CreatedFile(), "");
}
#endif

TEST_F(Saving, VerifySupportFile) {
    auto g = Generated();
    const std::string made = g->CreatedFile();
    const std::string lower = tree.Path("copy.zip");
    const std::string txt = tree.Path("copy.txt");
    fs::copy_file(made, lower);
    fs::copy_file(made, txt);
    platform::ZipWriter writer;
    // Gives other.zip the same archive options as a support file, so that it is a readable zip
    // that differs in what it holds.
    platform::ApplySupportFileOptions(writer);
    ASSERT_EQ(platform::BuildZipArchive(tree.Path("other.zip"),
                                        " \"" + tree.Write("in/readme.txt", "r") + "\"", writer),
              0);
    struct Case {
        std::string path;
        bool verified;
    };
    // Name and content both count: the same bytes pass as copy.zip and fail as copy.txt, and
    // fake.zip has the right extension but is no archive.
    const Case cases[] = {{made, true},
                          {lower, true},
                          {txt, false},
                          {tree.Path("missing.zip"), false},
                          {tree.Path("other.zip"), false},
                          {tree.Write("fake.zip", "not a zip"), false}};
    for (const auto& c : cases) EXPECT_EQ(g->VerifySupportFile(c.path), c.verified) << c.path;
}

TEST_F(Saving, FilenameReadsASupportFileBack) {
    auto g = Generated();
    const std::string made = g->CreatedFile();

    SupportFileGenerator reader(HostServices{&ui, &loop});
    reader.SetEmailSubject("kept");
    // A text file is not read as a support file, even with a support ID line in it: the ID and the
    // name both stay empty.
    reader.SetFilename(tree.Write("notes.txt", "[Support ID]=no"));
    EXPECT_EQ(reader.EmailSupportID(), "");
    EXPECT_EQ(reader.Filename(), "");

    reader.SetFilename(made);
    EXPECT_EQ(reader.SupportUserInfo()->ContactName(), "Ada");
    EXPECT_EQ(reader.SupportUserInfo()->Email(), "ada@example.com");
    // The ID was set as 123 and comes back in brackets. The subject set earlier is not touched by
    // reading the file.
    EXPECT_EQ(reader.EmailSupportID(), "[123]");
    EXPECT_EQ(reader.EmailSubject(), "kept");
    EXPECT_EQ(reader.Filename(), made);
}

TEST(SaveDialogFilter, PreselectedPair) {
    // Each pair is a description and a pattern, both ended by a NUL. The pieces are joined one by
    // one because a literal converted to std::string would stop at its first NUL.
    const std::string zip = std::string("Zip Files") + '\0' + "*.ZIP" + '\0';
    EXPECT_EQ(platform::PreselectedFilterPair(zip, "ZIP"), 1);
    EXPECT_EQ(platform::PreselectedFilterPair(zip, "zip"), 2);  // no match: past the end
    const std::string two = std::string("Text") + '\0' + "*.TXT" + '\0' + "Zip" + '\0' + "*.ZIP" + '\0';
    // The match is on the second pattern, *.TXT being the first, so the index is 2. Here 2 is a
    // real match, unlike the 2 for "zip" above, which is one past a single pair.
    EXPECT_EQ(platform::PreselectedFilterPair(two, "ZIP"), 2);
}

}  // namespace
}  // namespace twsupport
