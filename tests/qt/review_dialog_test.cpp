/*
 * Checks the review dialog against a live generator: what its tree, total line and viewer show,
 * and which of the user's choices reach the generator. The fixture lays out one debug file, one
 * application data file and one added file in a temporary tree, so with the information text a
 * plan starts with four entries. The tests change choices through SetIncluded, then send or
 * cancel, and read the outcome back from the archive or from a new plan. Settings go in through
 * Apply before the dialog that depends on them is built.
 */
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include "support/test_env.h"
#include "twsupport/qt/twsupport_qt.h"
#include "twsupport/twsupport.h"

namespace twsupport::qt {
namespace {

// The members of an archive, by Info-ZIP's unzip.
std::vector<std::string> ListZipMembersOf(const std::string& archive) {
    std::string out;
    EXPECT_EQ(test::RunCommand("unzip -Z1 " + test::ShellQuote(archive), &out), 0);
    std::vector<std::string> members;
    std::size_t pos = 0;
    while (pos < out.size()) {
        const auto end = out.find('\n', pos);
        // On a last line without a newline, end is npos and substr takes whatever is left: "a\nb"
        // gives "a", then "b".
        members.push_back(out.substr(pos, end - pos));
        // npos + 1 would wrap to 0 and start the list over, so that case ends the loop by hand.
        pos = end == std::string::npos ? out.size() : end + 1;
    }
    return members;
}

class ReviewTest : public test::EnvTest {
protected:
    ReviewTest() {
        settings.fixed_drives = tree.Path("fixed");
        settings.ram_drives = "";
        Apply();
        tree.Write("fixed/crash.dbg", "the debug file");
        tree.Write("appdata/Tarnwell/user.ini", "width=640\n");
        generator.SupportUserInfo()->SetContactName("Ada");
        generator.SupportUserInfo()->SetEmail("ada@example.com");
        added = tree.Write("in/added.log", "line one\nline two\n");
        generator.AddFile(added);
    }

    // The groups and their entries as the tree shows them, "group: entry [x]".
    static std::vector<std::string> Shown(const QTreeWidget& tree) {
        // Reads two levels, groups and their children. " fixed" marks an entry whose check box the
        // user cannot change.
        std::vector<std::string> out;
        for (int g = 0; g < tree.topLevelItemCount(); ++g) {
            const auto* group = tree.topLevelItem(g);
            for (int i = 0; i < group->childCount(); ++i) {
                const auto* item = group->child(i);
                out.push_back(group->text(0).toStdString() + ": " + item->text(0).toStdString() +
                              (item->checkState(0) == Qt::Checked ? " [x]" : " [ ]") +
                              ((item->flags() & Qt::ItemIsUserCheckable) ? "" : " fixed"));
            }
        }
        return out;
    }

    // The generator keeps company with pointers to ui and loop, so both are declared before it and
    // destroyed after it.
    ScriptedUserInterface ui;
    SimpleEventLoop loop;
    SupportFileGenerator generator{HostServices{&ui, &loop}};
    std::string added;
};

TEST_F(ReviewTest, ListsThePlanByGroupAndSendsWithoutWhatWasUnchecked) {
    ReviewDialog dialog(generator);
    EXPECT_EQ(Shown(*dialog.Tree()),
              (std::vector<std::string>{"Information text: SupportInfo.txt [x] fixed",
                                        "Added by the application: added.log [x]",
                                        "Debug files: crash.dbg [x]",
                                        "Application data: user.ini [x]"}));
    // The first 27 characters end just after "sent, ", so the rest of the label is not pinned down
    // here.
    EXPECT_EQ(dialog.Total()->text().toStdString().substr(0, 27), "4 of 4 files will be sent, ");

    // Entries are addressed by their source path, not by the name the tree shows.
    dialog.SetIncluded(tree.Path("fixed/crash.dbg"), false);
    EXPECT_EQ(dialog.Total()->text().toStdString().substr(0, 27), "3 of 4 files will be sent, ");
    dialog.SendButton()->click();
    // A dialog that was never run has the result Rejected, so Accepted can only come from the
    // click.
    EXPECT_EQ(dialog.result(), QDialog::Accepted);

    ASSERT_EQ(generator.GenerateSupportFile(true), sfgfOK);
    // The comparison covers order too: the added file comes before the information text here,
    // unlike in the tree.
    EXPECT_EQ(ListZipMembersOf(generator.CreatedFile()),
              (std::vector<std::string>{"added.log", "SupportInfo.txt", "user.ini"}));
}

TEST_F(ReviewTest, CancelChangesNothingAndTheViewerShowsTheSelectedText) {
    generator.ExcludeEntry(added);
    ReviewDialog dialog(generator);
    EXPECT_EQ(Shown(*dialog.Tree())[1], "Added by the application: added.log [ ]");
    // This choice lives in the dialog alone until it is accepted; it is what cancelling has to
    // drop.
    dialog.SetIncluded(added, true);

    auto* group = dialog.Tree()->topLevelItem(1);
    dialog.Tree()->setCurrentItem(group->child(0));
    EXPECT_EQ(dialog.Viewer()->toPlainText().toStdString(), "line one\nline two\n");
    dialog.Tree()->setCurrentItem(dialog.Tree()->topLevelItem(0)->child(0));
    // Sixteen characters reach just past the "=", to the first letter of the name "Ada" set by the
    // fixture.
    EXPECT_EQ(dialog.Viewer()->toPlainText().left(16).toStdString(), "[Contact Name]=A");

    dialog.reject();
    const auto plan = generator.PlanSupportFile();
    ASSERT_EQ(plan[0].source, added);
    EXPECT_TRUE(plan[0].excluded);  // still out: the dialog was cancelled
}

TEST_F(ReviewTest, WithRedactionOnTheViewerShowsTheScrubbedTextAndMarksIt) {
    settings.redact = "builtin";
    Apply();
    const std::string secrets =
        tree.Write("in/secrets.log", "user=ada\npassword=hunter2\nAuthorization: Bearer tok3n\n");
    generator.AddFile(secrets);
    ReviewDialog dialog(generator);
    // Group 1 holds the fixture's added.log as child 0 and secrets.log, added after it, as child
    // 1.
    auto* group = dialog.Tree()->topLevelItem(1);
    ASSERT_EQ(group->child(1)->text(0).toStdString(), "secrets.log");
    EXPECT_EQ(group->child(1)->text(2).toStdString(), "as it is, secrets scrubbed");
    dialog.Tree()->setCurrentItem(group->child(1));
    const std::string shown = dialog.Viewer()->toPlainText().toStdString();
    // The harmless first line has to survive, so a viewer that simply blanked the file would fail.
    EXPECT_EQ(shown.substr(0, 9), "user=ada\n");
    for (const char* secret : {"hunter2", "tok3n"})
        EXPECT_EQ(shown.find(secret), std::string::npos) << shown;
    // The information text is never scrubbed, and not marked.
    EXPECT_EQ(dialog.Tree()->topLevelItem(0)->child(0)->text(2).toStdString().find("scrubbed"),
              std::string::npos);

    // Rules that cannot be used: the dialog says so, as the build would, and cannot send.
    settings.redact = tree.Path("no.rules");
    Apply();
    ReviewDialog refused(generator);
    EXPECT_EQ(refused.Total()->text().toStdString(), generator.PlanError());
    // Without this, the comparison above would also pass if both texts were empty.
    EXPECT_NE(generator.PlanError().find("no.rules cannot be read"), std::string::npos);
    EXPECT_FALSE(refused.SendButton()->isEnabled());
}

TEST(ReviewSizes, InUnitsOf1024) {
    EXPECT_EQ(ReviewDialog::SizeText(0).toStdString(), "0 bytes");
    EXPECT_EQ(ReviewDialog::SizeText(1023).toStdString(), "1023 bytes");
    // 1536 / 1024 = 1.5, and 5u << 20 is 5 * 1024 * 1024; 1023 above is the last size given in
    // bytes.
    EXPECT_EQ(ReviewDialog::SizeText(1536).toStdString(), "1.5 KB");
    EXPECT_EQ(ReviewDialog::SizeText(5u << 20).toStdString(), "5.0 MB");
}

}  // namespace
}  // namespace twsupport::qt
