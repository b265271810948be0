// The command line as a person at a terminal and a script meet it: parsing, help, --json,
// --quiet and --verbose, what `show` tells, messages that name the cause, --add and
// --add-tree, the note after a run that found no logs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "support/regex_matchers.h"
#include "support/test_env.h"

namespace twsupport::test {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
namespace fs = std::filesystem;

// Runs the command-line program as a child process and checks its exit status, its two output
// streams and the files it leaves. Each test has its own folder tree, which serves as home,
// working folder and the places searched for logs. Most runs go through a shell command with a
// cleared environment, and a helper adds contact details for generating a support file. Runs
// within one test share the tree, so later ones see the files and stored details of earlier ones,
// and their order matters. The cancel test starts the program by another helper, since it has to
// interrupt it midway.
struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

// A fresh home, the library's places in the test's tree, no terminal.
class CliBehaviour : public ::testing::Test {
protected:
    CliBehaviour() {
        // The work folder has to exist before the first run: the command changes into it and goes
        // on only if that succeeds. Relative names such as out.zip land there.
        for (const char* d : {"home", "work", "common", "fixed"})
            fs::create_directories(tree.Path(d));
    }

    Result Run(const std::vector<std::string>& args) const {
        // env -i drops the caller's environment, so the program gets only the variables set here
        // and a developer's own settings cannot change a result. The paths and arguments are
        // quoted for the shell, which keeps spaces and wildcards such as *.nothing as they are,
        // for the program itself to expand.
        std::string command =
            "cd " + ShellQuote(tree.Path("work")) +
            " && env -i PATH=/usr/bin:/bin HOME=" + ShellQuote(tree.Path("home")) +
            " TMPDIR=" + ShellQuote(tree.Path("home")) +
            " TWSUPPORT_COMMON_APPDATA=" + ShellQuote(tree.Path("common")) +
            " TWSUPPORT_FIXED_DRIVES=" + ShellQuote(tree.Path("fixed")) +
            " TWSUPPORT_RAM_DRIVES= " + ShellQuote(TWSUPPORT_CLI_PATH);
        for (const auto& a : args) command += " " + ShellQuote(a);
        // Standard error goes to a file of its own so that the two streams can be checked apart;
        // each run overwrites it. With /dev/null as its input, a question from the program meets
        // the end of input and not a wait for an answer.
        command += " 2>" + ShellQuote(tree.Path("stderr.txt")) + " </dev/null";
        Result r;
        r.status = RunCommand(command, &r.out);
        r.err = ReadFileBytes(tree.Path("stderr.txt"));
        return r;
    }

    // Generates with stored details; returns the kept file's path (in work/).
    std::string Generate(std::vector<std::string> extra, Result* result = nullptr) const {
        std::vector<std::string> args = {"generate",        "-y", "--name", "Ada", "--email",
                                         "ada@example.com", "-o", "out.zip"};
        // The extra arguments come after the fixed ones. The output name is the same on each call,
        // so a test that generates twice and wants to see the second file must remove the first.
        args.insert(args.end(), extra.begin(), extra.end());
        const Result r = Run(args);
        if (result) *result = r;
        // The path is returned whether or not the run succeeded; a caller learns of a failure only
        // through the result it passes in.
        return tree.Path("work/out.zip");
    }

    TempTree tree;
};

TEST_F(CliBehaviour, ParsingFollowsTheUsualRules) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* out;  // a part of standard output ("" for none expected)
        const char* err;  // a part of standard error ("" for none at all)
    } cases[] = {
        {{}, 64, "", "Usage: twsupport <verb>"},
        {{"estimate", "extra", "--size", "1", "--speed", "t1"}, 64, "", "not expected: extra"},
        {{"estimate", "--size=1000000", "--speed=csDialup"}, 0, "250 seconds\n", ""},
        {{"estimate", "--size", "1000000"}, 64, "", "--speed is required"},
        {{"estimate", "--size", "x", "--speed", "t1"}, 64, "", "--size takes a number"},
        {{"-V"}, 0, "twsupport 0.1", ""},
        {{"--version"}, 0, "twsupport 0.1", ""},
        {{"frobnicate"}, 64, "", "unknown verb 'frobnicate'"},
        {{"verify", "a.zip", "b.zip"}, 64, "", "Try 'twsupport verify --help'"},
        {{"estimate", "--size", "1", "--speed", "t1", "--", "extra"},
         64,
         "",
         "unexpected argument"},
    };
    for (const auto& c : cases) {
        const Result r = Run(c.args);
        std::string shown;
        for (const auto& a : c.args) shown += " " + a;
        EXPECT_EQ(r.status, c.status) << shown << "\n" << r.out << r.err;
        // An empty string is a part of every text, so an empty out column demands nothing here.
        // The check for status 64 below is what requires standard output to be empty, so that a
        // script capturing it never takes a usage message for a result.
        EXPECT_THAT(r.out, HasSubstr(c.out)) << shown;
        // An empty err column is strict, unlike an empty out column: the run must write nothing at
        // all to standard error.
        if (*c.err == '\0') {
            EXPECT_THAT(r.err, IsEmpty()) << shown;
        } else {
            EXPECT_THAT(r.err, HasSubstr(c.err)) << shown;
        }
        if (c.status == 64) {
            EXPECT_THAT(r.out, IsEmpty()) << shown;
        }
    }
    // Short options cluster: -y and -q together leave only the path on standard output.
    const Result r = Run({"generate", "-yq", "--name", "Ada", "--email", "ada@example.com",
                          "--no-debug-files", "-o", "clustered.zip"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "clustered.zip\n");
    EXPECT_TRUE(fs::exists(tree.Path("work/clustered.zip")));
}

TEST_F(CliBehaviour, HelpVerbAndVerbHelpAreTheSameText) {
    const Result list = Run({"--help"});
    ASSERT_EQ(list.status, 0);
    for (const char* verb : {"can-upload", "config", "details", "estimate", "generate", "outbox",
                             "registry", "save", "show", "transmit", "verify"}) {
        const Result a = Run({"help", verb});
        const Result b = Run({verb, "--help"});
        const Result c = Run({verb, "-h"});
        EXPECT_EQ(a.status, 0) << verb;
        EXPECT_EQ(a.out, b.out) << verb;
        EXPECT_EQ(b.out, c.out) << verb;
        EXPECT_THAT(a.out, StartsWith(std::string("Usage: twsupport ") + verb)) << verb;
        // The two spaces before the verb and the one after it look for its entry in the list; a
        // mention inside another word would not do.
        EXPECT_THAT(list.out, HasSubstr(std::string("  ") + verb + " ")) << verb;
    }
    EXPECT_EQ(Run({"help"}).out, list.out);
    EXPECT_EQ(Run({"help", "frobnicate"}).status, 64);
}

TEST_F(CliBehaviour, JsonIsOneObjectWithTheDocumentedKeys) {
    Result r = Run({"estimate", "--size", "1000000", "--speed", "t1", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The parser throws on anything after the first value, so a stray line on standard output
    // fails the test here. A key that is absent reads as null through the [] below and fails its
    // comparison without ending the test.
    auto j = nlohmann::json::parse(r.out);
    // The numbers fit together: 1000000 bytes are 8000000 bits, and at 2048 thousand bits a second
    // they take about 3.9 seconds, given as 4.
    EXPECT_EQ(j["seconds"], 4);
    EXPECT_EQ(j["kbits"], 2048);

    const std::string file = Generate({"--no-debug-files", "--json", "--support-id", "42"}, &r);
    ASSERT_EQ(r.status, 0) << r.err;
    j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["status"], 0);
    // Only the last part is compared, so the test does not settle whether the path is given as
    // typed or in full.
    EXPECT_EQ(fs::path(j["file"].get<std::string>()).filename(), "out.zip");
    EXPECT_EQ(j["members"][0]["name"], "SupportInfo.txt");
    EXPECT_THAT(r.err, Not(HasSubstr("Building")));  // no progress lines either

    r = Run({"verify", file, "--json"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(nlohmann::json::parse(r.out)["support_file"], true);
    // A failure still prints its object: the status tells a script that something is wrong, and
    // the object tells it what.
    r = Run({"verify", "missing.zip", "--json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(nlohmann::json::parse(r.out)["exists"], false);

    r = Run({"show", file, "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["details"]["name"], "Ada");
    // The reference was given as 42 and is read back in the brackets with which the file stores
    // it.
    EXPECT_EQ(j["support_id"], "[42]");

    r = Run({"show", "missing.zip", "--json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(nlohmann::json::parse(r.out)["error"], "not a support file");

    // No details are given to this run: the address comes from the Generate call above through the
    // folders they share, so this check has to stay after it.
    r = Run({"details", "--json"});
    EXPECT_EQ(nlohmann::json::parse(r.out)["email"], "ada@example.com");
}

TEST_F(CliBehaviour, ShowTellsTheFieldsAsWrittenAndEveryMember) {
    // Ten bytes, which the listing has to show as the member's size.
    tree.Write("logs/app.log", "0123456789");
    Result r;
    const std::string file = Generate({"--no-debug-files", "--subject", "It crashed", "--body",
                                       "first\nsecond", "--add", tree.Path("logs/app.log")},
                                      &r);
    ASSERT_EQ(r.status, 0) << r.err;
    r = Run({"show", file});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("Contact Name: Ada\n"));
    EXPECT_THAT(r.out, HasSubstr("Subject: It crashed\n"));
    EXPECT_THAT(r.out, HasSubstr("Message:\nfirst\nsecond\n"));
    // The pattern has to allow for the lines around the member's own, hence the groups that also
    // take line feeds. Only the size of 10 and the name are fixed; the second number, the date and
    // the time are checked for their shape alone.
    EXPECT_THAT(r.out,
                MatchesRegex("(.|\n)*  +10 +[0-9]+  [0-9-]+ [0-9:]+  app\\.log\n(.|\n)*"));
    EXPECT_THAT(r.out, HasSubstr("SupportInfo.txt\n"));
}

TEST_F(CliBehaviour, MessagesNameTheRealCause) {
    const std::string file = Generate({"--no-debug-files"});
    // The target of the save cases below. Its text differs from the support file's content, so an
    // overwrite that should have been refused would show.
    tree.Write("work/copy.zip", "an earlier copy");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"verify", "missing.zip"}, 1, "twsupport verify: no such file: missing.zip"},
        {{"show", "missing.zip"}, 1, "twsupport show: no such file: missing.zip"},
        {{"show", tree.Path("work")}, 1, "is a folder, not a support file"},
        {{"save", "missing.zip", "dest.zip"}, 1, "twsupport save: no such file: missing.zip"},
        {{"save", file, "copy.zip"}, 1, "copy.zip exists; give --yes to replace it"},
        {{"config", "where"}, 1, "twsupport config: no support configuration is cached"},
        {{"config", "get", "any.key"}, 1, "no support configuration is cached"},
    };
    // The cases run in order in one tree. The two config cases rely on nothing before them having
    // stored a configuration.
    for (const auto& c : cases) {
        const Result r = Run(c.args);
        EXPECT_EQ(r.status, c.status) << c.err << "\n" << r.err;
        EXPECT_THAT(r.err, HasSubstr(c.err));
    }
    tree.Write("work/notzip.zip", "plain text");
    const Result r = Run({"verify", "notzip.zip"});
    EXPECT_THAT(r.err, HasSubstr("notzip.zip is not a support file"));
    // The refused save in the table must have left the old content. Only after that is checked
    // does the run with -y replace it, and the copy must then equal the support file byte for
    // byte.
    EXPECT_EQ(tree.Read("work/copy.zip"), "an earlier copy");
    EXPECT_EQ(Run({"save", "-y", file, "copy.zip"}).status, 0);
    EXPECT_EQ(tree.Read("work/copy.zip"), tree.Read("work/out.zip"));
}

// Folders named in any script: found for --add-tree, made for -o, and their names said
// back as they were given.
TEST_F(CliBehaviour, FoldersNamedBeyondAsciiAreFoundAndMade) {
    tree.Write("Müller/Grüße.log", "grüße");
    // This folder is not created here: the slash added to it after -o marks it as a folder, and
    // the program has to make it.
    const std::string made = tree.Path("Ærøskøbing");
    const Result r = Run({"generate", "-y", "--name", "Ada", "--email", "ada@example.com",
                          "--no-debug-files", "--no-app-data", "--add-tree", tree.Path("Müller"),
                          "-o", made + "/"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> kept;
    // The program chooses the file's name, so the test finds it by listing the folder. Exactly one
    // entry is expected, so a leftover temporary file would fail the test too.
    for (const auto& e : fs::directory_iterator(Utf8Path(made))) kept.push_back(Utf8Text(e.path()));
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_THAT(r.out, HasSubstr(kept[0]));
    std::string listing;
    // unzip -Z1 prints one member name on each line, which is why the names looked for end in a
    // line feed.
    ASSERT_EQ(RunCommand("unzip -Z1 " + ShellQuote(kept[0]), &listing), 0);
    EXPECT_THAT(listing, HasSubstr("Grüße.log\n"));
}

TEST_F(CliBehaviour, AddThatFindsNothingWarnsAndGoesOn) {
    // Three files named a.log from different folders end up in one flat archive, which gives
    // a.log, a (2).log and a (3).log.
    tree.Write("logs/a.log", "a");
    tree.Write("tree/a.log", "tree a");
    tree.Write("tree/deeper/a.log", "deeper a");
    tree.Write("tree/deeper/b.txt", "b");
    Result r;
    // The pattern that matches nothing comes first, so the run also shows that a failed --add does
    // not stop the ones after it. Files were added in the end, so the status stays 0.
    Generate({"--no-debug-files", "--add", tree.Path("logs/*.nothing"), "--add",
              tree.Path("logs/a.log"), "--add-tree", tree.Path("tree"), "-v"},
             &r);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("twsupport generate: warning: The file you were trying to add"));
    EXPECT_THAT(r.err, HasSubstr("packing b.txt\n"));
    // With -v the program names each member as it is stored, after the collision rule, and not as
    // it was found.
    EXPECT_THAT(r.err, HasSubstr("packing a (3).log\n"));
    std::string listing;
    ASSERT_EQ(RunCommand("unzip -Z1 " + ShellQuote(tree.Path("work/out.zip")), &listing), 0);
    // Flat names; the collision rule keeps every file.
    for (const char* name :
         {"a.log\n", "a (2).log\n", "a (3).log\n", "b.txt\n", "SupportInfo.txt\n"}) {
        EXPECT_THAT(listing, HasSubstr(name));
    }

    // Nothing that was asked for could be added: kept all the same, status 5.
    fs::remove(tree.Path("work/out.zip"));
    Generate(
        {"--no-debug-files", "--add", tree.Path("none.log"), "--add-tree", tree.Path("no-folder")},
        &r);
    EXPECT_EQ(r.status, 5) << r.err;
    EXPECT_THAT(r.err, HasSubstr("no such folder: " + tree.Path("no-folder")));
    EXPECT_TRUE(fs::exists(tree.Path("work/out.zip")));
}

TEST_F(CliBehaviour, ARunThatFoundNoLogsSaysWhereItLooked) {
    Result r;
    // No --no-debug-files here, unlike in the other tests: the search has to run, and it finds the
    // fixture's folders empty.
    Generate({}, &r);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("no log or debug files were found"));
    // In plain words: the places, what names were looked for, and how to add files.
    EXPECT_THAT(r.err, HasSubstr("the top folder of the drives " + tree.Path("fixed") +
                                 " and its DebugFiles folder"));
    EXPECT_THAT(r.err, HasSubstr("app.20261225.log"));
    EXPECT_THAT(r.err, HasSubstr("ending in .dbg"));
    // The names are explained by an example, so the question marks of a raw pattern must not reach
    // the reader.
    EXPECT_THAT(r.err, Not(HasSubstr("????")));
    EXPECT_THAT(r.err, HasSubstr("every file in "));
    EXPECT_THAT(r.err, HasSubstr(tree.Path("common") + "/Tarnwell\n"));
    EXPECT_THAT(r.err, HasSubstr("--add '/var/log/myapp/*.log'"));
    EXPECT_THAT(r.err, HasSubstr("--add-tree FOLDER"));
    // The path stays the last line of standard output.
    EXPECT_EQ(r.out, "out.zip\n");

    // One file with such a name in the top folder of the fixed drive is enough to make the note go
    // away. It has to be written after the first run, which needs the folder empty.
    tree.Write("fixed/app.20261224.log", "a log");
    fs::remove(tree.Path("work/out.zip"));
    Generate({}, &r);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, Not(HasSubstr("no log or debug files were found")));
}

// SIGINT: the console's Ctrl-C on Windows is another event, which this cannot send.
#ifndef _WIN32
TEST_F(CliBehaviour, CtrlCCancelsTheBuildWithTheVerbsPrefix) {
    // More names than the pipe holds: the build cannot run ahead of this test's reading,
    // so the signal always comes while items are left.
    const std::string name(60, 'n');
    // Each "packing" line takes at least 70 bytes: 8 for the word and its space, 60 for the
    // letters, a digit and the line feed. 3000 of them are over 210000 bytes, well beyond the
    // 65536 that a pipe holds by default on Linux.
    for (int i = 0; i < 3000; ++i) tree.Write("many/" + name + std::to_string(i), "x");

    // The -v in -yv is needed: it prints the "packing" lines, which fill the pipe and hold the
    // text that is passed to RunAndInterrupt.
    std::vector<std::string> args = {TWSUPPORT_CLI_PATH, "generate", "-yv", "--name", "Ada",
                                     "--email", "ada@example.com", "--no-debug-files",
                                     "--no-app-data", "--add-tree", tree.Path("many"), "-o",
                                     tree.Path("work/cancelled.zip")};
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + tree.Path("home"),
                                    "TMPDIR=" + tree.Path("home"),
                                    "TWSUPPORT_COMMON_APPDATA=" + tree.Path("common")};
    const InterruptedRun run = RunAndInterrupt(args, env, "packing ");
    // These two end the test at once, since the status and the message mean nothing if no signal
    // was sent or the program did not end. The second shows only the last 2000 characters of what
    // may be a very long log.
    ASSERT_TRUE(run.signalled);
    ASSERT_TRUE(run.exited) << run.err.substr(run.err.size() > 2000 ? run.err.size() - 2000 : 0);
    // 128 plus 2, the number of SIGINT: the status by which shells report a program ended by
    // Ctrl-C.
    EXPECT_EQ(run.status, 130);
    // The line feed in front requires the message to start a line of its own, not to follow a
    // half-written progress line.
    EXPECT_THAT(run.err, HasSubstr("\ntwsupport generate: The user cancelled the Support file "
                                   "creation\n"));
    // A cancelled build must not leave a file under the name that was asked for, where it could be
    // taken for a finished one.
    EXPECT_FALSE(fs::exists(tree.Path("work/cancelled.zip")));
}
#endif

}  // namespace
}  // namespace twsupport::test
