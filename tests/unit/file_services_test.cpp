/*
 * Exercises the file and path helpers against a temporary folder tree that each fixture gets from
 * EnvTest. The first tests are pure string and number tables; the later ones create real files,
 * links and pipes, call a helper, and then check both its result and what is left on disk.
 * Settings changed by a test reach the helpers only after Apply. Failures that a real disk won't
 * give on demand are injected into a chosen system call and have to be cleared before the next
 * check. Questions and progress go to a scripted user, whose record the tests read back.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>

#include "platform/files/files.h"
#include "platform/syscalls.h"
#include "support/test_env.h"
#include "twsupport/scripted_user_interface.h"

namespace twsupport::platform {
namespace {

namespace stdfs = std::filesystem;
using test::EnvTest;

// The permission bits of what the path leads to, following links. A path that can't be examined
// gives 0, which matches none of the modes the tests expect.
unsigned ModeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777u) : 0u;
}

// Uses lstat, so a link whose target is gone still counts as existing and a leftover link can't go
// unseen.
bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Names in a folder, sorted: what a failed write must not leave behind.
std::vector<std::string> NamesIn(const std::string& folder) {
    std::vector<std::string> names;
    // Entries of every kind are listed, hidden ones included. A folder that is missing throws, so
    // the test fails instead of seeing an empty list.
    for (const auto& e : stdfs::directory_iterator(folder)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Sets an environment variable for one scope.
class ScopedEnv {
public:
    // Keeps the name as a bare pointer, so it must outlive the object; the tests pass literals. A
    // null value removes the variable for the scope.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // The old value is copied before the change, because the pointer from getenv may not
        // survive setenv.
        if (const char* old = std::getenv(name)) old_ = old;
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ~ScopedEnv() { old_.empty() ? ::unsetenv(name_) : ::setenv(name_, old_.c_str(), 1); }

private:
    const char* name_;
    std::string old_;
};

// Both separators count in one path, and the last of either kind is where it is cut. Without a
// separator the parent is the path itself, and the folder asked for with its separator is "/". The
// extension is looked for only after the last separator, so the dot in "old.dir" is ignored, and a
// name without a dot comes back whole: "readme".
TEST(PathPieces, EdgeCasesOfBothSeparators) {
    struct Case {
        std::string path, name, folder, folder_sep, parent, ext;
    };
    const Case cases[] = {
        {"C:\\a\\b.txt", "b.txt", "C:\\a", "C:\\a\\", "C:\\a", "txt"},
        {"C:\\a\\", "", "C:\\a", "C:\\a\\", "C:\\a", ""},
        {"C:\\a/b.txt", "b.txt", "C:\\a", "C:\\a/", "C:\\a", "txt"},
        {"C:\\old.dir\\readme", "readme", "C:\\old.dir", "C:\\old.dir\\", "C:\\old.dir", "readme"},
        {"/a/b.txt", "b.txt", "/a", "/a/", "/a", "txt"},
        {"/a/", "", "/a", "/a/", "/a", ""},
        {"/a\\b.txt", "b.txt", "/a", "/a\\", "/a", "txt"},
        {"/old.dir/readme", "readme", "/old.dir", "/old.dir/", "/old.dir", "readme"},
        {"/b.txt", "b.txt", "", "/", "", "txt"},
        {"b.txt", "b.txt", "", "/", "b.txt", "txt"},
        {"x.tar.gz", "x.tar.gz", "", "/", "x.tar.gz", "gz"},
        {"x.", "x.", "", "/", "x.", ""},
        {"", "", "", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(GetFileName(c.path), c.name);
        EXPECT_EQ(GetFolder(c.path, false), c.folder);
        // The separator that is kept is the one found in the path: "C:\\a/b.txt" gives "C:\\a/".
        EXPECT_EQ(GetFolder(c.path, true), c.folder_sep);
        EXPECT_EQ(GetParentFolder(c.path), c.parent);
        EXPECT_EQ(GetExtension(c.path), c.ext);
    }
    // The length is passed because a plain literal would already end at the NUL, and the cut would
    // have nothing to do.
    EXPECT_EQ(CutAtNul(std::string("ab\0cd", 5)), "ab");
    EXPECT_EQ(CutAtNul(std::string("\0x", 2)), "");
    EXPECT_EQ(CutAtNul("abc"), "abc");
}

// What becomes of an item's path in the archive under each system's spelling: the folder
// and last piece that a pattern is expanded in, and the member name, which never keeps a
// root (a drive, a share, a leading separator).
TEST(PathPieces, MemberNamesNeverCarryARoot) {
    // The syntax is an argument, so the Windows spellings are checked on every system.
    constexpr PathSyntax kPosix{false}, kWindows{true};
    struct Case {
        PathSyntax syntax;
        std::string path, folder, last, member;
    };
    const Case cases[] = {
        {kWindows, "C:\\Logs\\app.log", "C:\\Logs", "app.log", "Logs/app.log"},
        {kWindows, "C:/Logs/*.log", "C:/Logs", "*.log", "Logs/*.log"},
        {kWindows, "C:\\app.log", "C:\\", "app.log", "app.log"},
        {kWindows, "C:relative", "C:", "relative", "relative"},
        {kWindows, "c:sub\\x.log", "c:sub", "x.log", "sub/x.log"},
        {kWindows, "\\\\server\\share\\x.log", "\\\\server\\share\\", "x.log", "x.log"},
        {kWindows, "//server/share/d/x.log", "//server/share/d", "x.log", "d/x.log"},
        {kWindows, "\\\\?\\C:\\Logs\\a.log", "\\\\?\\C:\\Logs", "a.log", "Logs/a.log"},
        {kWindows, "\\\\?\\UNC\\srv\\sh\\d\\x.log", "\\\\?\\UNC\\srv\\sh\\d", "x.log", "d/x.log"},
        {kWindows, "\\Logs\\app.log", "\\Logs", "app.log", "Logs/app.log"},
        {kWindows, "logs\\\\app.log", "logs\\", "app.log", "logs/app.log"},
        {kWindows, "app.log", ".", "app.log", "app.log"},
        {kPosix, "/var/log/app.log", "/var/log", "app.log", "var/log/app.log"},
        {kPosix, "/app.log", "/", "app.log", "app.log"},
        {kPosix, "logs/*.log", "logs", "*.log", "logs/*.log"},
        {kPosix, "a\\b.log", ".", "a\\b.log", "a\\b.log"},  // a name may hold "\\" here
        {kPosix, "C:x.log", ".", "C:x.log", "C:x.log"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The cut takes away one separator only: "logs\\\\app.log" leaves the folder "logs\\". A
        // root keeps its separator, since "C:\\" and "C:" are different folders.
        const PathPieces pieces = SplitLastPiece(c.path, c.syntax);
        EXPECT_EQ(pieces.folder, c.folder);
        EXPECT_EQ(pieces.last, c.last);
        // The root goes, the separators become "/" and doubled ones shrink to one. For
        // "\\\\?\\UNC\\srv\\sh\\d\\x.log" the server and share belong to the root, which leaves
        // "d/x.log".
        EXPECT_EQ(MemberPath(c.path, c.syntax), c.member);
    }
    const struct {
        PathSyntax syntax;
        const char *folder, *joined;
    } joins[] = {{kWindows, "C:", "C:x"},       {kWindows, "C:\\", "C:\\x"},
                 {kWindows, "C:\\a", "C:\\a/x"}, {kWindows, "\\\\srv\\sh", "\\\\srv\\sh/x"},
                 {kPosix, "/", "/x"},           {kPosix, ".", "x"},
                 {kPosix, "C:", "C:/x"},        {kPosix, "a\\", "a\\/x"}};
    // No separator goes after "C:", because "C:/x" would mean the root of the drive instead of its
    // current folder. The folder "." vanishes, and under the POSIX rules "C:" and "a\\" are
    // ordinary names that get a "/".
    for (const auto& j : joins) EXPECT_EQ(JoinPath(j.folder, "x", j.syntax), j.joined) << j.folder;
#if defined(_WIN32)
    EXPECT_TRUE(SystemPathSyntax().windows);
#else
    EXPECT_FALSE(SystemPathSyntax().windows);
#endif
}

// In each row a text passes the check exactly when the filter would leave it unchanged. Classes 0,
// 7 and -1 let everything through, even bytes that are not valid UTF-8.
TEST(CharClasses, CheckAndFilter) {
    struct Case {
        std::string text;
        std::int32_t cls;
        bool passes;
        std::string replacement, filtered;
    };
    const Case cases[] = {
        {"ACME Ltd. (UK)", 2, false, "", "ACMELtdUK"},
        {"12 3", 5, true, "", "12 3"},
        {"12 3", 1, false, "-", "12-3"},
        {"a1 Z", 3, false, "", "aZ"},
        {"a1 Z", 4, true, "", "a1 Z"},
        {"\x01\xff~", 0, true, "", "\x01\xff~"},
        {"\x01\xff~", 7, true, "", "\x01\xff~"},
        {"\x01\xff~", -1, true, "", "\x01\xff~"},
        // A character above 127 belongs to no class; a UTF-8 sequence is one character.
        {"M\xc3\xbcller", 2, false, "_", "M_ller"},
        {"\xff" "a", 3, false, "?", "?a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " / " + std::to_string(c.cls));
        EXPECT_EQ(CheckChars(c.text, c.cls), c.passes);
        // One replacement is written per character, not per byte: the two bytes of the "ü" become
        // a single "_", while a stray byte counts as one character.
        EXPECT_EQ(FilterChars(c.text, c.cls, c.replacement), c.filtered);
    }
    for (std::int32_t cls = 0; cls <= 6; ++cls) EXPECT_TRUE(CheckChars("", cls));
}

// The low half comes first and both are read as unsigned. (5, 2) is 2 * 4294967296 + 5 =
// 8589934597, and a low half of -1 is 4294967295.
TEST(Numbers, UnsignedHalvesAndMax) {
    EXPECT_EQ(UnsignedToDouble(-1, 0), 4294967295.0);
    EXPECT_EQ(UnsignedToDouble(0, 1), 4294967296.0);
    EXPECT_EQ(UnsignedToDouble(5, 2), 2 * 4294967296.0 + 5);
    // A double can't hold this number exactly; the literal and the result both round to 2 to the
    // power of 64.
    EXPECT_EQ(UnsignedToDouble(-1, -1), 18446744073709551615.0);
    EXPECT_EQ(MaxOf(3, -2), 3);
    EXPECT_EQ(MaxOf(-2, 3), 3);
    EXPECT_EQ(MaxOf(-5, -5), -5);
}

class FileServices : public EnvTest {
protected:
    // Records what the helpers show and answers their questions, so no test waits for a person.
    ScriptedUserInterface ui;
};

TEST_F(FileServices, SpecialAndPlatformFolders) {
    EXPECT_EQ(GetSpecialFolder(kAppDataFolder), tree.Path("appdata"));
    EXPECT_EQ(GetSpecialFolder(kCommonAppDataFolder), tree.Path("common"));
    // A folder number that is not supported gives an empty string.
    EXPECT_EQ(GetSpecialFolder(5), "");
    EXPECT_EQ(TempFolder(), tree.Path("tmp"));
    EXPECT_EQ(LibraryFolder(), tree.Path("lib"));
    EXPECT_GT(FreeDiskSpace(tree.Root().string()), 0);
    // A path that can't be measured gives 0, the same as a full disk.
    EXPECT_EQ(FreeDiskSpace(tree.Path("missing")), 0);

    // Empty settings hand the choice to the environment, which the two scopes below replace in
    // turn.
    settings.user_appdata = settings.common_appdata = settings.library_dir = "";
    settings.temp_dir = "";
    Apply();
    {
        ScopedEnv data("XDG_DATA_HOME", tree.Path("xdg").c_str());
        ScopedEnv tmp("TMPDIR", tree.Path("appdata").c_str());
        EXPECT_EQ(GetSpecialFolder(kAppDataFolder), tree.Path("xdg"));
        EXPECT_EQ(TempFolder(), tree.Path("appdata"));
    }
    {
        ScopedEnv data("XDG_DATA_HOME", nullptr);
        ScopedEnv home("HOME", "/home/someone");
        ScopedEnv tmp("TMPDIR", nullptr);
        // With XDG_DATA_HOME unset, the folder is derived from HOME.
        EXPECT_EQ(GetSpecialFolder(kAppDataFolder), "/home/someone/.local/share");
        EXPECT_EQ(TempFolder(), "/tmp");
    }
    EXPECT_EQ(GetSpecialFolder(kCommonAppDataFolder), "/var/lib");
    // Without the setting: the folder of the file that holds this code.
    const auto library = LibraryFolder();
    ASSERT_FALSE(library.empty());
    EXPECT_TRUE(stdfs::is_directory(library));
}

TEST_F(FileServices, PrivateStateFolderIsCreatedClosed) {
    settings.state_dir = tree.Path("state/deep/Support File");
    Apply();
    EXPECT_EQ(PrivateStateFolder(), settings.state_dir);
    // The folder lies two levels below any that need exist yet, so missing parents are made as
    // well.
    EXPECT_EQ(ModeOf(settings.state_dir), 0700u);

    // An existing folder open to others is closed.
    settings.state_dir = tree.Path("open");
    Apply();
    stdfs::create_directory(settings.state_dir);
    ::chmod(settings.state_dir.c_str(), 0755);
    EXPECT_EQ(PrivateStateFolder(), settings.state_dir);
    EXPECT_EQ(ModeOf(settings.state_dir), 0700u);

    settings.state_dir = "";
    Apply();
    ScopedEnv state("XDG_STATE_HOME", tree.Path("xdgstate").c_str());
    // Without a setting, the product's own subfolders are added below XDG_STATE_HOME; a configured
    // folder is used exactly as given.
    EXPECT_EQ(PrivateStateFolder(), tree.Path("xdgstate/Tarnwell/Support File"));
    EXPECT_EQ(ModeOf(tree.Path("xdgstate/Tarnwell/Support File")), 0700u);
}

TEST_F(FileServices, CreatePathCreatesMissingLevels) {
    // Kept to show that building a path does not move the process out of its current folder.
    const auto before = stdfs::current_path();
    stdfs::create_directory(tree.Path("A"));
    const auto target = tree.Path("A/B/C");
    EXPECT_TRUE(CreatePath(target));
    EXPECT_TRUE(stdfs::is_directory(target));
    // A path that already exists is a success, with or without a separator at its end.
    EXPECT_TRUE(CreatePath(target));
    EXPECT_TRUE(CreatePath(target + "/"));
    // A backslash separates levels here as well, so this makes two folders and not one with an odd
    // name.
    EXPECT_TRUE(CreatePath(tree.Path("A\\D\\E")));
    EXPECT_TRUE(stdfs::is_directory(tree.Path("A/D/E")));
    EXPECT_TRUE(CreatePath("/"));
    EXPECT_EQ(stdfs::current_path(), before);

    // A relative path grows from the current folder, which stays where it was.
    stdfs::current_path(tree.Root());
    EXPECT_TRUE(CreatePath("rel/x"));
    EXPECT_TRUE(stdfs::is_directory(tree.Path("rel/x")));
    EXPECT_EQ(stdfs::current_path(), tree.Root());
    // The current folder belongs to the whole process, so it has to be put back for the tests that
    // follow.
    stdfs::current_path(before);
}

TEST_F(FileServices, CreatePathFails) {
    tree.Write("file", "x");
    EXPECT_FALSE(CreatePath(tree.Path("file")));
    // A plain file in the middle of the path can't be passed through.
    EXPECT_FALSE(CreatePath(tree.Path("file/sub")));
    EXPECT_FALSE(CreatePath(""));
    // A folder that cannot be written (also for root, hence the injected refusal); the
    // level made before stays.
    const std::string root = tree.Root().string();
    // mkdir is counted once for each level from the top, existing ones included. With a root such
    // as "/tmp/t" there are 2 slashes and so 2 levels; call 3 makes "ro" and call 4, which is 2 +
    // 2, is the refused "sub".
    const auto levels = std::count(root.begin(), root.end(), '/');
    sys::InjectFailure(sys::Call::Mkdir, static_cast<int>(levels) + 2, EACCES);
    EXPECT_FALSE(CreatePath(tree.Path("ro/sub/deeper")));
    // Cleared before the checks, so that no failure stays armed.
    sys::ClearInjectedFailures();
    EXPECT_TRUE(stdfs::is_directory(tree.Path("ro")));
    EXPECT_FALSE(Exists(tree.Path("ro/sub")));
}

TEST_F(FileServices, FileSizes) {
    EXPECT_EQ(GetFileSize(tree.Write("five", "12345")), 5);
    EXPECT_EQ(GetFileSize(tree.Write("empty", "")), 0);
    EXPECT_EQ(GetFileSize(tree.Path("missing")), -1);
    // A folder has no file size and reports -1, like a missing file; 0 is kept for a file that is
    // really empty.
    EXPECT_EQ(GetFileSize(tree.Path("tmp")), -1);
    // Past 2 GiB the real size (a sparse file costs no disk).
    const auto big = tree.Path("big");
    stdfs::resize_file(tree.Write("big", ""), 3221225472u);
    // 3221225472 is above 2147483647, the most a signed 32-bit size could report.
    EXPECT_EQ(GetFileSize(big), 3221225472.0);
}

TEST_F(FileServices, TempFileNames) {
    std::set<std::string> names;
    for (int i = 0; i < 20; ++i) {
        // An empty folder argument means the temp folder.
        const auto name = MakeTempFileName("", "ZIP", ui);
        ASSERT_FALSE(name.empty());
        EXPECT_EQ(GetParentFolder(name), tree.Path("tmp"));
        EXPECT_EQ(GetExtension(name), "ZIP");
        EXPECT_EQ(GetFileName(name).substr(0, 3), "TWS");
        // Only a name is handed out; the caller creates the file.
        EXPECT_FALSE(Exists(name));
        names.insert(name);
    }
    EXPECT_EQ(names.size(), 20u);
    // The file the platform makes while finding a name is gone again, so twenty calls leave no
    // trace.
    EXPECT_TRUE(NamesIn(tree.Path("tmp")).empty());
    const auto own = MakeTempFileName(tree.Path("appdata"), "TMP", ui);
    EXPECT_EQ(GetParentFolder(own), tree.Path("appdata"));
    EXPECT_EQ(GetExtension(own), "TMP");
    EXPECT_TRUE(NamesIn(tree.Path("appdata")).empty());
    // A folder that cannot take the platform's file gives "" and shows nothing.
    EXPECT_EQ(MakeTempFileName(tree.Path("missing"), "ZIP", ui), "");
    EXPECT_TRUE(ui.ShownItems().empty());
}

TEST_F(FileServices, NoTempFolderShowsTheStopBox) {
    // A plain file where the temp folder should be gives ENOTDIR, while a missing folder gives
    // ENOENT; the number ends the message.
    tree.Write("plain", "");
    struct Case {
        std::string temp_dir, text;
    };
    const Case cases[] = {
        {tree.Path("missing"), "Error getting a temporary file name :" + std::to_string(ENOENT)},
        {tree.Path("plain"), "Error getting a temporary file name :" + std::to_string(ENOTDIR)},
    };
    for (const auto& c : cases) {
        settings.temp_dir = c.temp_dir;
        Apply();
        // A fresh user for each row, so that exactly one message can be expected.
        ScriptedUserInterface user;
        EXPECT_EQ(MakeTempFileName("", "ZIP", user), "");
        const auto shown = user.ShownOfKind("message");
        // An ASSERT, because the lines below index the first item.
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].text, c.text);
        EXPECT_EQ(shown[0].title, "TWSupportFile");
        EXPECT_EQ(shown[0].icon, MessageIcon::Critical);
    }
}

TEST_F(FileServices, DriveLists) {
    struct Case {
        // An empty optional asks for a scan of the system, while an empty string means that there
        // are no drives.
        std::optional<std::string> fixed, ram;
        std::vector<std::string> want_fixed, want_ram;
    };
    // The list is split at colons, empty pieces are skipped and repeats dropped, with the order of
    // first appearance kept: "/data:/::/data:/boot" gives /data, / and /boot.
    const Case cases[] = {
        {"/data:/::/data:/boot", "/dev/shm", {"/data", "/", "/boot"}, {"/dev/shm"}},
        {"", "", {}, {}},
    };
    for (const auto& c : cases) {
        settings.fixed_drives = c.fixed;
        settings.ram_drives = c.ram;
        Apply();
        EXPECT_EQ(GetDrivesOfType(kFixedDrive), c.want_fixed);
        EXPECT_EQ(GetDrivesOfType(kRamDrive), c.want_ram);
        // A type other than these two gives an empty list, whatever the settings say.
        EXPECT_TRUE(GetDrivesOfType(5).empty());
    }
    // The scan: existing folders, "/" first, then by path, each once.
    settings.fixed_drives.reset();
    settings.ram_drives.reset();
    Apply();
    for (auto type : {kFixedDrive, kRamDrive}) {
        const auto drives = GetDrivesOfType(type);
        std::vector<std::string> rest = drives;
        // "/" is taken off the front, because the rest must be in order by itself. It may be
        // missing, for instance from the RAM drives.
        if (!rest.empty() && rest.front() == "/") rest.erase(rest.begin());
        EXPECT_TRUE(std::is_sorted(rest.begin(), rest.end()));
        // In a sorted list equal paths are neighbours, so this finds any repeat.
        EXPECT_EQ(std::adjacent_find(rest.begin(), rest.end()), rest.end());
        EXPECT_EQ(std::count(rest.begin(), rest.end(), "/"), 0);
        for (const auto& d : drives) EXPECT_TRUE(stdfs::is_directory(d)) << d;
    }
}

class Listing : public FileServices {
protected:
    // A tree with the entries that trouble a walk: a hidden file, a link back to the parent
    // folder, a link to a file, a dangling link, a FIFO, and a folder whose own name fits "*.log".
    Listing() {
        tree.Write("list/a.txt", "a");
        tree.Write("list/.hidden", "h");
        tree.Write("list/sub/b.txt", "b");
        // Following this link would bring the walk back to the folder it came from, again and
        // again.
        stdfs::create_symlink("..", tree.Path("list/sub/loop"));
        stdfs::create_symlink(tree.Path("list/a.txt"), tree.Path("list/sub/link.txt"));
        stdfs::create_symlink(tree.Path("gone"), tree.Path("list/sub/dangling"));
        ::mkfifo(tree.Path("list/sub/fifo").c_str(), 0600);
        tree.Write("logs/x.log", "");
        tree.Write("logs/y.txt", "");
        tree.Write("logs/d.log/in.log", "");
        tree.Write("logs/d.log/in.txt", "");
        tree.Write("logs/e/z.log", "");
    }
    std::string F(const std::string& rel) { return tree.Path(rel); }
};

TEST_F(Listing, DepthFirstSortedWithoutLinksToFolders) {
    // The link to a file is listed under its own path; the loop, the dangling link and the FIFO
    // are left out.
    const std::vector<std::string> files = {F("list/.hidden"), F("list/a.txt"),
                                            F("list/sub/b.txt"), F("list/sub/link.txt")};
    EXPECT_EQ(ListFiles(F("list"), "*.*", false), files);
    // An empty pattern means the same as "*.*", and a separator at the end of the folder is not
    // doubled in the results.
    EXPECT_EQ(ListFiles(F("list") + "/", "", false), files);
    // "*.*" also takes names without a dot, such as "sub". A folder comes just before its
    // contents.
    const std::vector<std::string> with_folders = {F("list/.hidden"), F("list/a.txt"),
                                                   F("list/sub"), F("list/sub/b.txt"),
                                                   F("list/sub/link.txt")};
    EXPECT_EQ(ListFiles(F("list"), "*.*", true), with_folders);
}

TEST_F(Listing, PatternAppliesToFoldersToo) {
    // The walk enters only folders whose own name fits the pattern. "d.log" fits, so its "in.log"
    // is found, while "e" does not, and its "z.log" is missed although the file would fit.
    EXPECT_EQ(ListFiles(F("logs"), "*.log", false),
              (std::vector<std::string>{F("logs/d.log/in.log"), F("logs/x.log")}));
    EXPECT_EQ(ListFiles(F("logs"), "*.log", true),
              (std::vector<std::string>{F("logs/d.log"), F("logs/d.log/in.log"), F("logs/x.log")}));
}

// A wrong starting point gives an empty list and no error, so a caller can't tell it from a folder
// without matches.
TEST_F(Listing, NothingToList) {
    EXPECT_TRUE(IsListEmpty(ListFiles("", "*.*", true)));
    EXPECT_TRUE(IsListEmpty(ListFiles(F("missing"), "*.*", true)));
    EXPECT_TRUE(IsListEmpty(ListFiles(F("list/a.txt"), "*.*", true)));
    EXPECT_TRUE(IsListEmpty(ListFiles(F("list"), "*.none", true)));
    EXPECT_FALSE(IsListEmpty({"x"}));
}

TEST_F(Listing, MatchesAndOrdinaryFiles) {
    tree.Write("m/a.log", "");
    tree.Write("m/B.log", "");
    tree.Write("m/.c.log", "");
    stdfs::create_directory(tree.Path("m/d.log"));
    // Bare names come back, without the folder, in byte order: "." sorts before "B", and "B"
    // before "a". Hidden files and folders are included.
    EXPECT_EQ(MatchingEntries(F("m/*.log")),
              (std::vector<std::string>{".c.log", "B.log", "a.log", "d.log"}));
    EXPECT_EQ(MatchingEntries(F("m/a.log")), std::vector<std::string>{"a.log"});
    // Case counts even for a name without wildcards.
    EXPECT_TRUE(MatchingEntries(F("m/A.LOG")).empty());
    EXPECT_TRUE(MatchingEntries(F("none/*")).empty());

    struct Case {
        std::string pattern;
        bool ordinary;
    };
    // Hidden files, folders and FIFOs are not ordinary, while a link to a regular file is. The row
    // "m/b.*" is met by "B.log", so this test of a pattern ignores case.
    const Case cases[] = {
        {"m/*.log", true},   {"m/b.*", true},   {"m/a.log", true}, {"m/.c*", false},
        {"m/d.*", false},    {"m/.c.log", false}, {"m/d.log", false}, {"m/z*", false},
        {"list/sub/fifo", false}, {"list/sub/link.txt", true}, {"list/sub/f*", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OrdinaryFileMatches(F(c.pattern)), c.ordinary) << c.pattern;
        // IsOrdinaryFile takes a plain path, so rows with wildcards are left out. For the others
        // both functions must agree.
        if (c.pattern.find_first_of("*?") == std::string::npos) {
            EXPECT_EQ(IsOrdinaryFile(F(c.pattern)), c.ordinary) << c.pattern;
        }
    }
}

// A user who stops the copy at its first block.
class StoppingUser : public ScriptedUserInterface {
public:
    // A report of 0 bytes lets the copy begin; the first one with bytes returns false and asks it
    // to stop. The base class still records both.
    bool UpdateProgress(std::uint64_t done, std::uint64_t total) override {
        ScriptedUserInterface::UpdateProgress(done, total);
        return done == 0;
    }
};

class Copy : public FileServices {
protected:
    // 716800 bytes, enough for several progress reports.
    Copy() : content(700 * 1024, 'x') {
        // Neighbouring bytes differ and every byte value occurs, so lost or altered bytes show up
        // in the comparison.
        for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
        source = tree.Write("src/data.bin", content);
        stdfs::create_directory(tree.Path("dst"));
    }
    // Runs even when an ASSERT ends a test early, so an injected failure can't reach the next
    // test.
    ~Copy() override { sys::ClearInjectedFailures(); }
    std::string content;
    std::string source;
};

TEST_F(Copy, CopiesWholeWithProgress) {
    const auto dest = tree.Path("dst/data.bin");
    // The last two arguments choose a move instead of a copy, and whether to ask before replacing
    // a file or making a folder.
    EXPECT_EQ(ShellCopyFile(source, dest, "Saving", ui, false, true), 0);
    EXPECT_EQ(test::ReadFileBytes(dest), content);
    // The copy gets its own closed mode and does not take over that of the source.
    EXPECT_EQ(ModeOf(dest), 0600u);
    EXPECT_EQ(NamesIn(tree.Path("dst")), std::vector<std::string>{"data.bin"});
    EXPECT_TRUE(Exists(source));
    ASSERT_EQ(ui.ShownOfKind("progress").size(), 1u);
    EXPECT_EQ(ui.ShownOfKind("progress")[0].title, "Saving");
    ASSERT_GT(ui.ProgressValues().size(), 2u);
    EXPECT_EQ(ui.ProgressValues().back(), content.size());
    // Asking was allowed, but there was nothing to replace.
    EXPECT_TRUE(ui.ShownOfKind("replace").empty());

    // Onto a folder: under the source's name; onto itself: refused, nothing changes.
    EXPECT_EQ(ShellCopyFile(source, tree.Path("dst"), "", ui, false, false), 0);
    // The separator at the end marks "new" as a folder although it doesn't exist yet, so it is
    // made and the source's name added.
    EXPECT_EQ(ShellCopyFile(source, tree.Path("dst/new/"), "", ui, false, false), 0);
    EXPECT_EQ(test::ReadFileBytes(tree.Path("dst/new/data.bin")), content);
    // This must be caught before anything is touched: moving a file onto itself could otherwise
    // end with the file gone.
    EXPECT_EQ(ShellCopyFile(dest, dest, "", ui, true, false), EEXIST);
    EXPECT_EQ(ShellCopyFile(dest, dest, "", ui, false, true), EEXIST);
    EXPECT_EQ(test::ReadFileBytes(dest), content);
}

TEST_F(Copy, TheTwoQuestions) {
    struct Case {
        const char* dest;
        bool confirm, answer;
        const char* asked;  // kind of the question, "" for none
        bool copied;
    };
    const Case cases[] = {
        {"dst/old.bin", true, true, "replace", true},
        {"dst/old.bin", true, false, "replace", false},
        {"dst/new/deeper/f.bin", true, true, "folder", true},
        {"dst/new/deeper/f.bin", true, false, "folder", false},
        {"dst/old.bin", false, false, "", true},
        {"dst/new/deeper/f.bin", false, false, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.dest) + (c.confirm ? " confirm" : "") + (c.answer ? " yes" : " no"));
        // Each row starts from a folder that holds only the old file, since earlier rows replace
        // it or make new levels.
        stdfs::remove_all(tree.Path("dst"));
        tree.Write("dst/old.bin", "old");
        const auto dest = tree.Path(c.dest);
        // Empty stands for "did not exist"; the old file holds three bytes, so the two can't be
        // mixed up.
        const auto before = Exists(dest) ? test::ReadFileBytes(dest) : std::string();
        ScriptedUserInterface user;
        // Rows without a question queue an answer too. It is "no", so a question asked by mistake
        // would also stop the copy.
        user.QueueConfirm(c.answer);
        const auto result = ShellCopyFile(source, dest, "Saving", user, false, c.confirm);
        EXPECT_EQ(result == 0, c.copied) << result;
        const auto questions = user.ShownOfKind("replace").size() + user.ShownOfKind("folder").size();
        EXPECT_EQ(questions, std::string(c.asked).empty() ? 0u : 1u);
        if (*c.asked) {
            EXPECT_EQ(user.ShownOfKind(c.asked).size(), 1u);
        }
        if (c.copied) {
            EXPECT_EQ(test::ReadFileBytes(dest), content);
        } else if (before.empty()) {
            // Refusing the folder leaves even the parent unmade, so the question comes before any
            // level is created.
            EXPECT_FALSE(Exists(GetParentFolder(dest)));
        } else {
            EXPECT_EQ(test::ReadFileBytes(dest), before);
        }
    }
}

// Where the file system cannot copy by itself (another file system, an old kernel), the
// bytes are read and written instead, with the same result.
TEST_F(Copy, CopiesWholeWhereTheFileSystemCannotCopyItself) {
    for (const int error : {EXDEV, EOPNOTSUPP, ENOSYS, EINVAL}) {
        SCOPED_TRACE(error);
        // The same name is used in each round, so from the second round on the copy also replaces
        // an existing file.
        const auto dest = tree.Path("dst/fallback.bin");
        // The shared-blocks clone and the first kernel copy are refused, whatever this file
        // system could do; reads and writes follow.
        sys::InjectFailure(sys::Call::Write, 1, error);
        sys::InjectFailure(sys::Call::Read, 1, error);
        EXPECT_EQ(ShellCopyFile(source, dest, "Saving", ui, false, false), 0);
        // Both failures are disarmed here, so the next round arms them afresh.
        sys::ClearInjectedFailures();
        EXPECT_EQ(test::ReadFileBytes(dest), content);
        EXPECT_EQ(ModeOf(dest), 0600u);
        EXPECT_EQ(NamesIn(tree.Path("dst")), std::vector<std::string>{"fallback.bin"});
    }
}

TEST_F(Copy, FailuresLeaveNothingHalfWritten) {
    struct Case {
        sys::Call call;
        int error;
    };
    // One failure for each stage of a copy: storing the bytes, reading them, flushing them to
    // disk, and moving the finished file to its final name.
    const Case cases[] = {{sys::Call::Write, ENOSPC},
                          {sys::Call::Read, EIO},
                          {sys::Call::Fsync, EIO},
                          {sys::Call::Rename, EACCES}};
    tree.Write("dst/old.bin", "old");
    for (const auto& c : cases) {
        // Once for a new name, which must not appear, and once for an existing file, which must
        // keep its old bytes.
        for (const char* name : {"dst/new.bin", "dst/old.bin"}) {
            SCOPED_TRACE(std::string(name) + " " + std::to_string(c.error));
            sys::InjectFailure(c.call, 1, c.error);
            // The error number of the failed call is returned unchanged.
            EXPECT_EQ(ShellCopyFile(source, tree.Path(name), "", ui, false, false), c.error);
            sys::ClearInjectedFailures();
            EXPECT_EQ(NamesIn(tree.Path("dst")), std::vector<std::string>{"old.bin"});
            EXPECT_EQ(tree.Read("dst/old.bin"), "old");
        }
    }
    StoppingUser stopping;
    // A stop by the user is reported as ECANCELED and cleans up just as a failure does.
    EXPECT_EQ(ShellCopyFile(source, tree.Path("dst/old.bin"), "", stopping, false, false),
              ECANCELED);
    EXPECT_EQ(NamesIn(tree.Path("dst")), std::vector<std::string>{"old.bin"});
    EXPECT_EQ(tree.Read("dst/old.bin"), "old");
}

TEST_F(Copy, RefusedSources) {
    ::mkfifo(tree.Path("src/fifo").c_str(), 0600);
    struct Case {
        std::string source;
        int error;
    };
    // The source is checked before any data is read. Opening a FIFO for reading could otherwise
    // wait for a writer that never comes.
    const Case cases[] = {{tree.Path("src/missing"), ENOENT},
                          {tree.Path("src/fifo"), EINVAL},
                          {tree.Path("src"), EISDIR},
                          {"", EINVAL}};
    for (const auto& c : cases) {
        EXPECT_EQ(ShellCopyFile(c.source, tree.Path("dst/x"), "", ui, false, false), c.error)
            << c.source;
    }
    EXPECT_TRUE(NamesIn(tree.Path("dst")).empty());
    // A refused source never gets as far as the progress window.
    EXPECT_TRUE(ui.ShownOfKind("progress").empty());
}

TEST_F(Copy, Moves) {
    const auto dest = tree.Path("dst/moved.bin");
    EXPECT_EQ(ShellCopyFile(source, dest, "", ui, true, false), 0);
    EXPECT_FALSE(Exists(source));
    EXPECT_EQ(test::ReadFileBytes(dest), content);
    // Across file systems the rename fails with EXDEV: copy, then remove the source.
    source = tree.Write("src/data.bin", content);
    // Only the first rename is refused. The copy that follows ends with a rename of its own, and
    // that one has to succeed.
    sys::InjectFailure(sys::Call::Rename, 1, EXDEV);
    EXPECT_EQ(ShellCopyFile(source, tree.Path("dst/other.bin"), "", ui, true, false), 0);
    // The source goes only in a move; after a plain copy it is still there.
    EXPECT_FALSE(Exists(source));
    EXPECT_EQ(test::ReadFileBytes(tree.Path("dst/other.bin")), content);
    EXPECT_EQ(ModeOf(tree.Path("dst/other.bin")), 0600u);
}

TEST_F(FileServices, WholeFileReadsAndWrites) {
    const auto path = tree.Path("w/store.txt");
    stdfs::create_directory(tree.Path("w"));
    EXPECT_TRUE(WriteFileAtomically(path, "first", 0600));
    EXPECT_EQ(ModeOf(path), 0600u);
    // Writing over an existing file replaces its content whole.
    EXPECT_TRUE(WriteFileAtomically(path, "second", 0600));
    sys::InjectFailure(sys::Call::Write, 1, ENOSPC);
    EXPECT_FALSE(WriteFileAtomically(path, "third", 0600));
    sys::ClearInjectedFailures();
    // After the failed write only the real file is left, and the read below shows that it still
    // holds "second".
    EXPECT_EQ(NamesIn(tree.Path("w")), std::vector<std::string>{"store.txt"});

    std::string content = "unchanged";
    // The limit is inclusive: "second" has 6 bytes, so 6 is enough and 5 is refused.
    EXPECT_TRUE(ReadWholeFile(path, content, 6));
    EXPECT_EQ(content, "second");
    content = "unchanged";
    EXPECT_FALSE(ReadWholeFile(path, content, 5));
    ::mkfifo(tree.Path("w/fifo").c_str(), 0600);
    EXPECT_FALSE(ReadWholeFile(tree.Path("w/fifo"), content, 100));
    EXPECT_FALSE(ReadWholeFile(tree.Path("w"), content, 100));
    EXPECT_FALSE(ReadWholeFile(tree.Path("w/missing"), content, 100));
    // Each failed read leaves the caller's string as it was, so old content stays usable.
    EXPECT_EQ(content, "unchanged");

    const auto log = tree.Path("w/log.txt");
    // The first call creates the file, closed to others, and the second adds to its end.
    EXPECT_TRUE(AppendToFile(log, "a\r\n"));
    EXPECT_TRUE(AppendToFile(log, "b\r\n"));
    EXPECT_EQ(test::ReadFileBytes(log), "a\r\nb\r\n");
    EXPECT_EQ(ModeOf(log), 0600u);
    // A link planted at the name is not followed, and a FIFO is not waited on.
    stdfs::create_symlink(path, tree.Path("w/planted"));
    EXPECT_FALSE(AppendToFile(tree.Path("w/planted"), "x"));
    EXPECT_FALSE(AppendToFile(tree.Path("w/fifo"), "x"));
    EXPECT_EQ(test::ReadFileBytes(path), "second");

    DeleteFileQuiet(log);
    // The second call finds nothing to delete and must pass without a complaint.
    DeleteFileQuiet(log);
    EXPECT_FALSE(Exists(log));
}

}  // namespace
}  // namespace twsupport::platform

namespace twsupport::platform {
namespace {

// Entries found in folders others may write to: the walk follows only the user's and
// root's links, and a regular file at the end only.
TEST_F(FileServices, FoundEntriesAreReachedOnlyThroughTrustedLinks) {
    // Seven bytes, the count that the read and the reported size are checked against below.
    const std::string file = tree.Write("data/file.txt", "content");
    ::mkfifo(tree.Path("data/fifo").c_str(), 0600);
    stdfs::create_symlink(file, tree.Path("data/own"));
    stdfs::create_symlink("own", tree.Path("data/own-to-own"));
    // A relative target is resolved from the folder that holds the link, not from the current
    // folder.
    stdfs::create_symlink("../data/file.txt", tree.Path("data/relative"));
    stdfs::create_symlink(tree.Path("data"), tree.Path("folder-link"));
    // Points at itself, so the walk needs a limit on the links it follows; it ends with ELOOP.
    stdfs::create_symlink("loop", tree.Path("data/loop"));
    stdfs::create_symlink(tree.Path("data"), tree.Path("data/dir-link"));
    const bool root = ::geteuid() == 0;
    if (root) {
        stdfs::create_symlink(file, tree.Path("data/theirs"));
        // lchown changes the owner of the link itself, where chown would change the file behind
        // it. Giving a link away takes root, so these rows are skipped for other users.
        ASSERT_EQ(::lchown(tree.Path("data/theirs").c_str(), 65534, 65534), 0);
        // A link of one's own that leads to a foreign one: the owner is checked at each link on
        // the way, not just at the first.
        stdfs::create_symlink("theirs", tree.Path("data/own-to-theirs"));
        // The foreign link stands for a folder in the middle of the path, so checking the last
        // piece alone would not be enough.
        stdfs::create_symlink(tree.Path("data"), tree.Path("their-folder"));
        ASSERT_EQ(::lchown(tree.Path("their-folder").c_str(), 65534, 65534), 0);
    }
    struct Case {
        std::string path;
        int error;  // 0: opened
        bool needs_root;
    };
    const Case cases[] = {
        {tree.Path("data/file.txt"), 0, false},
        {tree.Path("data/own"), 0, false},
        {tree.Path("data/own-to-own"), 0, false},
        {tree.Path("data/relative"), 0, false},
        {tree.Path("folder-link/file.txt"), 0, false},
        {tree.Path("data/../data/./file.txt"), 0, false},
        {tree.Path("data/missing"), ENOENT, false},
        {tree.Path("data/fifo"), EINVAL, false},
        {tree.Path("data"), EINVAL, false},
        {tree.Path("data/dir-link"), EINVAL, false},
        {tree.Path("data/loop"), ELOOP, false},
        {tree.Path("data/file.txt/x"), ENOTDIR, false},
        {tree.Path("data/theirs"), EACCES, true},
        {tree.Path("data/own-to-theirs"), EACCES, true},
        {tree.Path("their-folder/file.txt"), EACCES, true},
    };
    for (const auto& c : cases) {
        if (c.needs_root && !root) continue;
        SCOPED_TRACE(c.path);
        FileInfo info;
        // Cleared so that a value left by an earlier row can't pass for this row's error.
        errno = 0;
        const int fd = OpenFoundFile(c.path, info);
        if (c.error == 0) {
            // Stops here if nothing was opened, before the descriptor is read from.
            ASSERT_GE(fd, 0) << std::strerror(errno);
            char buffer[16] = {};
            EXPECT_EQ(::read(fd, buffer, sizeof buffer), 7);
            EXPECT_EQ(info.size, 7u);
            CloseReadFile(fd);
        } else {
            EXPECT_EQ(fd, -1);
            EXPECT_EQ(errno, c.error) << std::strerror(errno);
        }
    }
    // The same names passed whole by a host are followed, whoever owns the link.
    if (root) {
        FileInfo info;
        // OpenRegularFile makes no check of who owns a link, so it opens what OpenFoundFile
        // refuses with EACCES.
        const int fd = OpenRegularFile(tree.Path("data/theirs"), info);
        EXPECT_GE(fd, 0);
        CloseReadFile(fd);
    }
}

TEST_F(FileServices, AWrittenFileOpensAgainOnlyAsItself) {
    const std::string path = tree.Path("shared/text.txt");
    stdfs::create_directories(tree.Path("shared"));
    FileInfo written;
    int held = -1;
    // Besides writing, this returns the identity of the new file and a descriptor that is left
    // open, which the caller has to close.
    ASSERT_TRUE(WriteFileAtomically(path, "mine", 0600, &written, &held));
    FileInfo info;
    int fd = OpenWrittenFile(path, written, info);
    EXPECT_GE(fd, 0);
    CloseReadFile(fd);

    const std::string other = tree.Write("other.txt", "theirs");
    stdfs::remove(path);
    stdfs::create_symlink(other, path);
    // The path now leads to a different file through a link, and the name alone must not be enough
    // to open it.
    EXPECT_EQ(OpenWrittenFile(path, written, info), -1);
    stdfs::remove(path);
    stdfs::copy_file(other, path);
    // Held open, the written file keeps its inode: the new file cannot pass for it.
    EXPECT_EQ(OpenWrittenFile(path, written, info), -1);
    // A regular file does stand at the path, but not the one that was written, and ESTALE says so.
    EXPECT_EQ(errno, ESTALE);
    // Closed only now: releasing the descriptor earlier could let the file system give the same
    // inode number to the new file.
    CloseReadFile(held);
}

}  // namespace
}  // namespace twsupport::platform
