/*
 * Exercises an emulated Windows registry held in a SQLite file, through its read, write, delete
 * and export calls. Values are written under a root, a backslash-separated path and a name, then
 * read back or exported as .reg text and compared byte for byte. The fixtures share one piece of
 * state, settings.registry, which names the store file; a test that changes it calls Apply()
 * before the next registry call. One group of tests points the store at places that cannot be
 * opened or written and expects defaults and unchanged files. Another fills a key tree first and
 * checks exports against one expected text, also when system calls are made to fail.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "platform/syscalls.h"
#include "support/test_env.h"
#include "twsupport/registry.h"

namespace twsupport {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using test::EnvTest;
using test::ReadFileBytes;

constexpr std::int32_t HKLM = HKEY_LOCAL_MACHINE_VALUE;
constexpr std::int32_t HKCU = HKEY_CURRENT_USER_VALUE;

// Copies the string by its length, so zeros inside it survive. Callers therefore pass literals
// with the s suffix: "abc\0def\0"s gives eight bytes, while the plain literal would stop at the
// first zero and give three. No terminator is added, which is how "bare" comes to be stored
// without one.
std::vector<std::uint8_t> Bytes(const std::string& text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

// UTF-8 (up to three-byte sequences) to UTF-16LE with a byte-order mark.
std::string Utf16File(const std::string& utf8) {
    // These two bytes are U+FEFF with the low byte first, the mark that tells a reader the text is
    // UTF-16LE.
    std::string out = "\xFF\xFE";
    // The loop header has no increment because each branch advances by the length of the sequence
    // it has decoded. The input must end on a complete sequence, since the following bytes are
    // read without a length check.
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        unsigned cp;
        if (c < 0x80) {
            cp = c;
            i += 1;
        } else if ((c & 0xE0) == 0xC0) {
            // Five bits come from the lead byte and six from the next: ü is C3 BC, so (0x03 << 6)
            // | 0x3C gives 0xFC.
            cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
            i += 2;
        } else {
            // Four bits, then six, then six: 日 is E6 97 A5, which gives 0x6000 | 0x5C0 | 0x25 =
            // 0x65E5.
            cp = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu) << 6) |
                 (static_cast<unsigned char>(utf8[i + 2]) & 0x3Fu);
            i += 3;
        }
        // Low byte first, so 0x00FC goes out as FC 00. Three-byte UTF-8 ends at U+FFFF, so one
        // 16-bit unit is enough and no surrogate pairs are needed.
        out.push_back(static_cast<char>(cp & 0xFF));
        out.push_back(static_cast<char>(cp >> 8));
    }
    return out;
}

// Uses lstat so that a symbolic link reports itself and not its target. A path that cannot be
// examined gives 0, so a comparison with 0600 also fails when the file is missing.
unsigned ModeOf(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    // Drops the file type bits and keeps the permissions with setuid, setgid and sticky, so an
    // unexpected special bit would show up too.
    return st.st_mode & 07777u;
}

class RegistryStore : public EnvTest {
protected:
    // Read from the settings at each call, so it follows a test that moves the store.
    std::string StoreFile() const { return settings.registry; }
};

TEST_F(RegistryStore, ReadRegStringRules) {
    ASSERT_TRUE(WriteRegValue(HKLM, "SOFTWARE\\T", "Text", RegValueType::String, Bytes("hello\0"s)));
    // The zero in the middle is the point: a string read ends at the first zero, so "abc" comes
    // back although eight bytes are stored.
    ASSERT_TRUE(WriteRegValue(HKLM, "SOFTWARE\\T", "Cut", RegValueType::String,
                              Bytes("abc\0def\0"s)));
    ASSERT_TRUE(WriteRegValue(HKLM, "SOFTWARE\\T", "Bare", RegValueType::String, Bytes("bare")));
    ASSERT_TRUE(WriteRegValue(HKLM, "SOFTWARE\\T", "Dw", RegValueType::DWord, {1, 0, 0, 0}));
    ASSERT_TRUE(WriteRegValue(HKLM, "SOFTWARE\\T", "Exp", RegValueType::ExpandString,
                              Bytes("%TEMP%\0"s)));
    ASSERT_TRUE(WriteRegValue(HKLM, "SOFTWARE\\T", "Multi", RegValueType::MultiString,
                              Bytes("a\0b\0\0"s)));
    // A value with no data at all is still present, so reading it gives "" and not the default.
    ASSERT_TRUE(WriteRegValue(HKLM, "SOFTWARE\\T", "Empty", RegValueType::String, {}));

    // The default tells two outcomes apart: "dflt" means the value was not found or the path was
    // refused, while "" means it was found but is empty or has another type. One trailing
    // backslash in the path is accepted; a leading or doubled one is not.
    struct Case {
        const char* key;
        const char* name;
        const char* def;
        const char* expected;
    };
    const Case cases[] = {
        {"SOFTWARE\\T", "Text", "dflt", "hello"},
        {"software\\t", "TEXT", "dflt", "hello"},  // names compare without regard to case
        {"SOFTWARE\\T", "Cut", "dflt", "abc"},
        {"SOFTWARE\\T", "Bare", "dflt", "bare"},
        {"SOFTWARE\\T", "Empty", "dflt", ""},
        {"SOFTWARE\\T", "Missing", "dflt", "dflt"},
        {"SOFTWARE\\T", "Missing", "", ""},
        {"SOFTWARE\\Nope", "Text", "dflt", "dflt"},
        {"SOFTWARE\\T", "Dw", "dflt", ""},  // not a string: "" whatever the default
        {"SOFTWARE\\T", "Exp", "dflt", ""},
        {"SOFTWARE\\T", "Multi", "dflt", ""},
        {"\\SOFTWARE\\T", "Text", "dflt", "dflt"},  // the platform refuses a leading backslash
        {"SOFTWARE\\T\\", "Text", "dflt", "hello"},
        {"SOFTWARE\\\\T", "Text", "dflt", "dflt"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReadRegString(HKLM, c.key, c.name, c.def), c.expected)
            << c.key << " / " << c.name;
    }
    // The same path and name under another root is a separate place, and 0 is no root at all. Both
    // give the default.
    EXPECT_EQ(ReadRegString(HKCU, "SOFTWARE\\T", "Text", "other root"), "other root");
    EXPECT_EQ(ReadRegString(0, "SOFTWARE\\T", "Text", "no root"), "no root");
}

// The stored type plays no part in the result, just the length: zero to four bytes are joined low
// byte first, and anything longer gives the default. So {0x34, 0x12} reads as 0x1234, no bytes
// read as 0, and four bytes of 0xFF fill the signed 32-bit result as -1.
TEST_F(RegistryStore, ReadRegLongTakesUpToFourLittleEndianBytes) {
    struct Case {
        std::vector<std::uint8_t> data;
        RegValueType type;
        std::int32_t expected;
    };
    const Case cases[] = {
        {{}, RegValueType::Binary, 0},
        {{0x7F}, RegValueType::Binary, 0x7F},
        {{0x34, 0x12}, RegValueType::Binary, 0x1234},
        {{0x56, 0x34, 0x12}, RegValueType::Binary, 0x123456},
        {{1, 0, 0, 0}, RegValueType::DWord, 1},
        {{0xFF, 0xFF, 0xFF, 0xFF}, RegValueType::DWord, -1},
        {{0x31, 0x00}, RegValueType::String, 49},  // "1" with its closing zero
        {{1, 2, 3, 4, 5}, RegValueType::Binary, -7},
        {{1, 0, 0, 0, 0, 0, 0, 0}, RegValueType::QWord, -7},
    };
    int i = 0;
    for (const auto& c : cases) {
        // A fresh name for each case (v0, v1 and so on) keeps one case from reading what another
        // stored, and names the failing case in the output.
        const std::string name = "v" + std::to_string(i++);
        ASSERT_TRUE(WriteRegValue(HKLM, "SOFTWARE\\L", name, c.type, c.data));
        EXPECT_EQ(ReadRegLong(HKLM, "SOFTWARE\\L", name, -7), c.expected) << name;
    }
    WriteRegString(HKLM, "SOFTWARE\\L", "one", "1");
    // Text is not parsed as a number: "1" is stored as 31 00, which read low byte first is 0x31,
    // or 49.
    EXPECT_EQ(ReadRegLong(HKLM, "SOFTWARE\\L", "one", -7), 49);
    EXPECT_EQ(ReadRegLong(HKLM, "SOFTWARE\\L", "missing", -7), -7);
    EXPECT_EQ(ReadRegLong(HKLM, "SOFTWARE\\Nope", "one", -7), -7);
}

TEST_F(RegistryStore, WriteCreatesEveryKeyAlongThePathAndKeepsTheTextWhole) {
    EXPECT_FALSE(RegKeyExists(HKCU, "A"));
    // Mixes line breaks, a tab, quotes and two- and three-byte UTF-8, so any trimming, escaping or
    // conversion on the way to the store would change the result.
    const std::string text = "line one\r\nline two\ttab \"q\" Grüße 日本";
    WriteRegString(HKCU, "A\\B\\C", "v", text);
    EXPECT_TRUE(RegKeyExists(HKCU, "A"));
    EXPECT_TRUE(RegKeyExists(HKCU, "A\\B"));
    EXPECT_TRUE(RegKeyExists(HKCU, "a\\b\\c"));
    EXPECT_EQ(ReadRegString(HKCU, "A\\B\\C", "v", "x"), text);
    // Reads the raw bytes as well, because a string read stops at the terminator and so cannot
    // show whether exactly one was stored.
    const auto raw = ReadRegValue(HKCU, "A\\B\\C", "v");
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->type, RegValueType::String);
    std::vector<std::uint8_t> expected = Bytes(text);
    expected.push_back(0);
    EXPECT_EQ(raw->data, expected);  // the whole UTF-8 text and one zero byte
    // Creating the path under one root must not make it appear under another.
    EXPECT_FALSE(RegKeyExists(HKLM, "A"));
}

TEST_F(RegistryStore, WriteReplacesAValueOfAnyTypeAndKeepsTheFirstSpelling) {
    // Sets the spelling that must last. The later write differs from it in case, type and length,
    // and has to land on this same value instead of adding a second one.
    ASSERT_TRUE(WriteRegValue(HKLM, "Software\\Tarnwell", "Name", RegValueType::DWord,
                              {5, 0, 0, 0}));
    WriteRegString(HKLM, "SOFTWARE\\TARNWELL", "NAME", "text");
    const auto v = ReadRegValue(HKLM, "software\\tarnwell", "name");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->type, RegValueType::String);
    EXPECT_EQ(ReadRegString(HKLM, "Software\\Tarnwell", "Name", ""), "text");

    // Exporting is how the test sees the stored spelling, since lookups ignore case. The path
    // asked for is in capitals, yet the heading must show Software\Tarnwell as first written.
    const std::string file = tree.Path("tmp/case.reg");
    ASSERT_TRUE(ExportRegKey(HKLM, "SOFTWARE\\TARNWELL", file));
    EXPECT_EQ(ReadFileBytes(file), Utf16File("Windows Registry Editor Version 5.00\r\n\r\n"
                                             "[HKEY_LOCAL_MACHINE\\Software\\Tarnwell]\r\n"
                                             "\"Name\"=\"text\"\r\n\r\n"));
}

TEST_F(RegistryStore, DeletingWhatIsNotThereChangesNothing) {
    DeleteRegValue(HKLM, "SOFTWARE\\T", "v");  // no store yet
    EXPECT_FALSE(fs::exists(StoreFile()));

    WriteRegString(HKLM, "SOFTWARE\\T", "keep", "1");
    // Comparing the file's bytes is stricter than reading the value back: it also shows that a
    // delete which finds nothing does not rewrite the database.
    const std::string before = ReadFileBytes(StoreFile());
    DeleteRegValue(HKLM, "SOFTWARE\\T", "missing");
    DeleteRegValue(HKLM, "SOFTWARE\\Nope", "keep");
    // A leading backslash is refused, not trimmed; if it were trimmed, this call would remove the
    // value checked next.
    DeleteRegValue(HKLM, "\\SOFTWARE\\T", "keep");
    EXPECT_EQ(ReadRegString(HKLM, "SOFTWARE\\T", "keep", ""), "1");
    EXPECT_EQ(ReadFileBytes(StoreFile()), before);

    DeleteRegValue(HKLM, "software\\t", "KEEP");
    EXPECT_EQ(ReadRegString(HKLM, "SOFTWARE\\T", "keep", "gone"), "gone");
    EXPECT_TRUE(RegKeyExists(HKLM, "SOFTWARE\\T"));  // the key stays, empty
}

TEST_F(RegistryStore, ReadsNeverCreateTheStore) {
    EXPECT_EQ(ReadRegString(HKLM, "SOFTWARE\\T", "v", "d"), "d");
    EXPECT_EQ(ReadRegLong(HKLM, "SOFTWARE\\T", "v", 3), 3);
    EXPECT_FALSE(RegKeyExists(HKLM, "SOFTWARE"));
    EXPECT_FALSE(ReadRegValue(HKLM, "SOFTWARE", "v"));
    // Deleting changes the registry, but with no store there is nothing to delete, so it must
    // report false without making an empty file.
    EXPECT_FALSE(DeleteRegKey(HKLM, "SOFTWARE"));
    EXPECT_FALSE(fs::exists(StoreFile()));
}

TEST_F(RegistryStore, KeyExistence) {
    // The roots are consecutive integers, from -2147483648 for HKEY_CLASSES_ROOT up to -2147483644
    // for HKEY_PERFORMANCE_DATA, so counting upwards visits the five that have names.
    for (std::int32_t root = HKEY_CLASSES_ROOT_VALUE; root <= HKEY_PERFORMANCE_DATA_VALUE;
         ++root) {
        EXPECT_TRUE(RegKeyExists(root, "")) << root;  // a root exists with or without a store
    }
    EXPECT_FALSE(RegKeyExists(0, ""));
    EXPECT_FALSE(RegKeyExists(-2147483643, ""));  // HKEY_CURRENT_CONFIG has no name here

    // Writing and then deleting a value is how these tests obtain an empty key, as a write creates
    // the keys along its path and a value delete leaves them.
    WriteRegString(HKLM, "SOFTWARE\\Empty\\Leaf", "v", "x");
    DeleteRegValue(HKLM, "SOFTWARE\\Empty\\Leaf", "v");
    EXPECT_TRUE(RegKeyExists(HKLM, "SOFTWARE\\Empty\\Leaf"));  // no values, still there
    EXPECT_TRUE(RegKeyExists(HKLM, "SOFTWARE\\Empty\\"));
    EXPECT_FALSE(RegKeyExists(HKLM, "\\SOFTWARE\\Empty"));
    EXPECT_FALSE(RegKeyExists(HKLM, "SOFTWARE\\\\Empty"));
    EXPECT_FALSE(RegKeyExists(HKLM, "SOFTWARE\\Other"));
    EXPECT_FALSE(RegKeyExists(HKCU, "SOFTWARE"));
}

TEST_F(RegistryStore, ValuesAtTheRootItself) {
    // An empty path means the root itself, which can hold values like any other key.
    WriteRegString(HKCU, "", "AtRoot", "r");
    EXPECT_EQ(ReadRegString(HKCU, "", "AtRoot", ""), "r");
    EXPECT_EQ(ReadRegString(HKLM, "", "AtRoot", "none"), "none");
}

TEST_F(RegistryStore, RootNames) {
    // The lowest value is written as a subtraction because 2147483648 does not fit in a 32-bit
    // int, so its negation would not have type int. The entries after HKEY_PERFORMANCE_DATA lie
    // outside the named range and give an empty name.
    const std::pair<std::int32_t, const char*> names[] = {
        {-2147483647 - 1, "HKEY_CLASSES_ROOT"}, {-2147483647, "HKEY_CURRENT_USER"},
        {-2147483646, "HKEY_LOCAL_MACHINE"},    {-2147483645, "HKEY_USERS"},
        {-2147483644, "HKEY_PERFORMANCE_DATA"}, {-2147483643, ""},
        {0, ""},                                {1, ""},
        {2147483647, ""},
    };
    for (const auto& [value, name] : names) EXPECT_EQ(RootKeyName(value), name) << value;

    // The text must be a root name and nothing more, in its long or short form and in any case.
    // "HKLM\SOFTWARE" is therefore refused, so a caller has to split off the path first.
    const std::pair<const char*, std::optional<std::int32_t>> parsed[] = {
        {"HKEY_LOCAL_MACHINE", HKLM}, {"hkey_local_machine", HKLM},
        {"HKLM", HKLM},               {"hklm", HKLM},
        {"HKCU", HKCU},               {"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT_VALUE},
        {"HKCR", HKEY_CLASSES_ROOT_VALUE}, {"HKU", HKEY_USERS_VALUE},
        {"HKEY_USERS", HKEY_USERS_VALUE},  {"HKPD", HKEY_PERFORMANCE_DATA_VALUE},
        {"HKEY_PERFORMANCE_DATA", HKEY_PERFORMANCE_DATA_VALUE},
        {"HKCC", std::nullopt},       {"", std::nullopt},
        {"HKLM\\SOFTWARE", std::nullopt},
    };
    for (const auto& [text, value] : parsed) EXPECT_EQ(ParseRootKeyName(text), value) << text;
}

TEST_F(RegistryStore, TypedValuesRoundTrip) {
    // The last entry casts a bare number to the type, to show that a type number is stored and
    // returned as it is, without being checked against a list.
    const std::pair<RegValueType, std::vector<std::uint8_t>> values[] = {
        {RegValueType::Binary, {0, 1, 2, 255}},
        {RegValueType::DWord, {1, 2, 3, 4}},
        {RegValueType::QWord, {1, 2, 3, 4, 5, 6, 7, 8}},
        {RegValueType::MultiString, Bytes("a\0b\0\0"s)},
        {RegValueType::ExpandString, Bytes("%HOME%\0"s)},
        {RegValueType::None, {}},
        {static_cast<RegValueType>(0x1234), {9}},
    };
    int i = 0;
    for (const auto& [type, data] : values) {
        const std::string name = "v" + std::to_string(i++);
        ASSERT_TRUE(WriteRegValue(HKCU, "Typed", name, type, data));
        const auto back = ReadRegValue(HKCU, "Typed", name);
        ASSERT_TRUE(back) << name;
        EXPECT_EQ(back->type, type);
        EXPECT_EQ(back->data, data);
    }
    EXPECT_FALSE(ReadRegValue(HKCU, "Typed", "missing"));
    // An unknown root and a leading backslash are both reported as false here, whereas
    // WriteRegString offers its callers no result to test.
    EXPECT_FALSE(WriteRegValue(0, "Typed", "x", RegValueType::String, {0}));
    EXPECT_FALSE(WriteRegValue(HKCU, "\\Typed", "x", RegValueType::String, {0}));
    EXPECT_FALSE(RegKeyExists(HKCU, "Typed\\x"));
}

TEST_F(RegistryStore, DeleteRegKeyRemovesTheWholeTree) {
    WriteRegString(HKLM, "SOFTWARE\\Gone\\Sub\\Deep", "a", "1");
    WriteRegString(HKLM, "SOFTWARE\\Gone", "b", "2");
    // Gone2 begins with the same letters as the key to be deleted. It would be lost if the delete
    // matched paths by plain prefix and not by whole key names.
    WriteRegString(HKLM, "SOFTWARE\\Gone2", "c", "3");
    WriteRegString(HKLM, "SOFTWARE\\Stay", "d", "4");

    EXPECT_TRUE(DeleteRegKey(HKLM, "software\\gone"));
    EXPECT_FALSE(RegKeyExists(HKLM, "SOFTWARE\\Gone"));
    EXPECT_FALSE(RegKeyExists(HKLM, "SOFTWARE\\Gone\\Sub\\Deep"));
    // Looks for the value as well as the key, since a value left behind by its key could still be
    // found by a read.
    EXPECT_EQ(ReadRegString(HKLM, "SOFTWARE\\Gone\\Sub\\Deep", "a", "none"), "none");
    EXPECT_EQ(ReadRegString(HKLM, "SOFTWARE\\Gone2", "c", ""), "3");
    EXPECT_EQ(ReadRegString(HKLM, "SOFTWARE\\Stay", "d", ""), "4");

    // Keys made again start empty: nothing of the deleted tree comes back.
    WriteRegString(HKLM, "SOFTWARE\\Gone\\Sub", "e", "5");
    EXPECT_FALSE(RegKeyExists(HKLM, "SOFTWARE\\Gone\\Sub\\Deep"));
    EXPECT_EQ(ReadRegString(HKLM, "SOFTWARE\\Gone", "b", "none"), "none");

    EXPECT_FALSE(DeleteRegKey(HKLM, "SOFTWARE\\Missing"));
    EXPECT_FALSE(DeleteRegKey(HKLM, ""));  // a root cannot be deleted
    // The refused deletes and the earlier successful one must leave the parent key in place.
    EXPECT_TRUE(RegKeyExists(HKLM, "SOFTWARE"));
}

TEST_F(RegistryStore, StoreIsCreatedPrivateOnFirstWrite) {
    // The path puts the store two folders down, and the checks below want both levels private to
    // the owner, not just the innermost one.
    settings.registry = tree.Path("config/Tarnwell/registry.sqlite3");
    Apply();
    WriteRegString(HKLM, "SOFTWARE", "v", "x");
    ASSERT_TRUE(fs::exists(settings.registry));
    EXPECT_EQ(ModeOf(settings.registry), 0600u);
    EXPECT_EQ(ModeOf(tree.Path("config/Tarnwell")), 0700u);
    EXPECT_EQ(ModeOf(tree.Path("config")), 0700u);
    EXPECT_EQ(ReadRegString(HKLM, "SOFTWARE", "v", ""), "x");
}

TEST_F(RegistryStore, DefaultLocationFollowsXdgConfigHome) {
    // With no path in the settings, the store falls back to Tarnwell/registry.sqlite3 below
    // XDG_CONFIG_HOME.
    settings.registry.clear();
    Apply();
    const char* old = std::getenv("XDG_CONFIG_HOME");
    // Copies the text, because the pointer from getenv may no longer be valid once setenv has
    // changed the variable.
    const std::string saved = old ? old : "";
    setenv("XDG_CONFIG_HOME", tree.Path("xdg").c_str(), 1);
    WriteRegString(HKLM, "SOFTWARE", "v", "x");
    // Results are gathered while the variable still points into the test tree and are checked
    // after it is restored, so the checks do not stand between the change and its undoing.
    const bool created = fs::exists(tree.Path("xdg/Tarnwell/registry.sqlite3"));
    const std::string back = ReadRegString(HKLM, "SOFTWARE", "v", "");
    // A variable that was not set is removed again, not set to an empty string, since those are
    // two different states for later tests.
    if (old) {
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    } else {
        unsetenv("XDG_CONFIG_HOME");
    }
    EXPECT_TRUE(created);
    EXPECT_EQ(back, "x");
}

// A store that cannot be opened or written: reads give their defaults, writes change
// nothing and nobody hears of it.
class BrokenStore : public RegistryStore {
protected:
    // Runs reads, writes and deletes against the current store path. The trace text is added to
    // any failure, so the output says which kind of breakage was being tried.
    void ExpectSilentFailure(const std::string& what) {
        SCOPED_TRACE(what);
        EXPECT_EQ(ReadRegString(HKLM, "SOFTWARE\\T", "v", "dflt"), "dflt");
        EXPECT_EQ(ReadRegLong(HKLM, "SOFTWARE\\T", "v", 42), 42);
        EXPECT_FALSE(RegKeyExists(HKLM, "SOFTWARE\\T"));
        // A root exists whatever the state of the file, so this stays true where the key above it
        // is reported missing.
        EXPECT_TRUE(RegKeyExists(HKLM, ""));
        WriteRegString(HKLM, "SOFTWARE\\T", "v", "new");
        EXPECT_FALSE(WriteRegValue(HKLM, "SOFTWARE\\T", "w", RegValueType::DWord, {1, 0, 0, 0}));
        DeleteRegValue(HKLM, "SOFTWARE\\T", "v");
        EXPECT_FALSE(DeleteRegKey(HKLM, "SOFTWARE\\T"));
        // Repeats the first read after the writes: "new" here would mean that a failed write had
        // been kept somewhere, for example in memory.
        EXPECT_EQ(ReadRegString(HKLM, "SOFTWARE\\T", "v", "dflt"), "dflt");
    }
    // Sets the path and applies it together, so a test can switch stores midway. The path is
    // relative to the test tree.
    void UseStore(const std::string& relative) {
        settings.registry = tree.Path(relative);
        Apply();
    }
};

TEST_F(BrokenStore, FolderIsAFile) {
    // A regular file stands where the path needs a folder, so neither the folder nor the store
    // inside it can be created.
    tree.Write("afile", "not a folder");
    UseStore("afile/registry.sqlite3");
    ExpectSilentFailure("folder is a file");
    EXPECT_EQ(tree.Read("afile"), "not a folder");
}

TEST_F(BrokenStore, StoreIsAFolder) {
    fs::create_directories(tree.Path("store.sqlite3"));
    UseStore("store.sqlite3");
    ExpectSilentFailure("store is a folder");
    // Still empty afterwards, so no journal or other side file was put into the folder that stands
    // in the store's place.
    EXPECT_TRUE(fs::is_empty(tree.Path("store.sqlite3")));
}

TEST_F(BrokenStore, StoreIsNotADatabase) {
    // Does not begin with the SQLite header, so it cannot be read as a database. The content must
    // survive: replacing an unreadable file with a fresh store would destroy it.
    const std::string junk(5000, 'j');
    tree.Write("junk.sqlite3", junk);
    UseStore("junk.sqlite3");
    ExpectSilentFailure("not a database");
    EXPECT_EQ(tree.Read("junk.sqlite3"), junk);
}

TEST_F(BrokenStore, SomeoneElsesDatabaseIsLeftAlone) {
    const std::string path = tree.Path("other.sqlite3");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // This is a sound SQLite file that opens without error, so the store has to notice that the
    // contents are not its own before it writes any table.
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES(1);", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    // Closed before the bytes are read, so the snapshot is of a finished file with no connection
    // left that could alter it.
    sqlite3_close(db);
    const std::string before = ReadFileBytes(path);
    UseStore("other.sqlite3");
    ExpectSilentFailure("foreign database");
    EXPECT_EQ(ReadFileBytes(path), before);
}

TEST_F(BrokenStore, APlantedLinkIsNotFollowed) {
    // A real store elsewhere, and a link to it where the store should be.
    UseStore("real.sqlite3");
    WriteRegString(HKLM, "SOFTWARE\\T", "v", "real");
    const std::string before = tree.Read("real.sqlite3");
    // The link leads to a store that works and holds "real", so following it would return that
    // value in place of the default and fail the first check.
    fs::create_symlink(tree.Path("real.sqlite3"), tree.Path("link.sqlite3"));
    UseStore("link.sqlite3");
    ExpectSilentFailure("planted link");
    EXPECT_EQ(tree.Read("real.sqlite3"), before);
    fs::create_symlink(tree.Path("nowhere.sqlite3"), tree.Path("dangling.sqlite3"));
    UseStore("dangling.sqlite3");
    ExpectSilentFailure("dangling link");
    // Opening through a dangling link with permission to create would make its target, so the
    // target's absence shows that the link was not followed.
    EXPECT_FALSE(fs::exists(tree.Path("nowhere.sqlite3")));
}

TEST_F(BrokenStore, FolderOrFileCannotBeCreated) {
    namespace sys = platform::sys;
    UseStore("new/folder/registry.sqlite3");
    sys::InjectFailure(sys::Call::Mkdir, 2, EACCES);
    WriteRegString(HKLM, "SOFTWARE\\T", "v", "x");
    // Cleared before the checks, so that the read below meets the real file system and its default
    // comes from the missing store.
    sys::ClearInjectedFailures();
    EXPECT_FALSE(fs::exists(tree.Path("new/folder")));
    EXPECT_EQ(ReadRegString(HKLM, "SOFTWARE\\T", "v", "dflt"), "dflt");

    // The second stage lets the folders be made and fails on opening, which must leave no empty
    // store file behind.
    sys::InjectFailure(sys::Call::Open, 1, EIO);
    WriteRegString(HKLM, "SOFTWARE\\T", "v", "x");
    sys::ClearInjectedFailures();
    EXPECT_FALSE(fs::exists(settings.registry));

    WriteRegString(HKLM, "SOFTWARE\\T", "v", "x");  // and it works once the cause is gone
    EXPECT_EQ(ReadRegString(HKLM, "SOFTWARE\\T", "v", "dflt"), "x");
}

TEST_F(BrokenStore, NoRightToWrite) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    fs::create_directories(tree.Path("locked"));
    // Read and execute still allow the folder to be listed and entered, so what fails is creating
    // a file in it, not finding it.
    fs::permissions(tree.Path("locked"), fs::perms::owner_read | fs::perms::owner_exec);
    UseStore("locked/registry.sqlite3");
    ExpectSilentFailure("folder not writable");
    EXPECT_FALSE(fs::exists(tree.Path("locked/registry.sqlite3")));

    UseStore("ro.sqlite3");
    // Written while the file is still writable. Unlike the other cases this store stays readable,
    // so the test has its own checks: reads give "kept", not a default, while writes are dropped.
    WriteRegString(HKLM, "SOFTWARE\\T", "keep", "kept");
    fs::permissions(tree.Path("ro.sqlite3"), fs::perms::owner_read);
    const std::string before = tree.Read("ro.sqlite3");
    WriteRegString(HKLM, "SOFTWARE\\T", "keep", "changed");
    EXPECT_FALSE(WriteRegValue(HKLM, "SOFTWARE\\T", "w", RegValueType::DWord, {1, 0, 0, 0}));
    EXPECT_EQ(ReadRegString(HKLM, "SOFTWARE\\T", "keep", ""), "kept");
    EXPECT_EQ(tree.Read("ro.sqlite3"), before);
}

// --- Export ---

class RegistryExport : public RegistryStore {
protected:
    void SetUp() override {
        // Sixty bytes, 00 to 3b, are enough to make the export wrap twice. The lines carry 22, 25
        // and 13 bytes, and the first two are both 78 characters long with their closing
        // backslash.
        std::vector<std::uint8_t> blob;
        for (std::uint8_t i = 0; i < 60; ++i) blob.push_back(i);
        const std::string key = "SOFTWARE\\Tarnwell\\Export";
        // The empty name is the key's default value, which the export writes as @ and not as a
        // quoted name.
        ASSERT_TRUE(WriteRegValue(HKLM, key, "", RegValueType::String, Bytes("default\0"s)));
        WriteRegString(HKLM, key, "Path", "C:\\Temp \"x\" Grüße");
        // Stored low byte first, so 78 56 34 12 must come out as dword:12345678.
        ASSERT_TRUE(WriteRegValue(HKLM, key, "Count", RegValueType::DWord,
                                  {0x78, 0x56, 0x34, 0x12}));
        ASSERT_TRUE(WriteRegValue(HKLM, key, "Blob", RegValueType::Binary, blob));
        ASSERT_TRUE(WriteRegValue(HKLM, key, "Expand", RegValueType::ExpandString,
                                  Bytes("%TEMP%\0"s)));
        ASSERT_TRUE(WriteRegValue(HKLM, key, "Multi", RegValueType::MultiString,
                                  Bytes("a\0bc\0\0"s)));
        ASSERT_TRUE(WriteRegValue(HKLM, key, "Big", RegValueType::QWord,
                                  {1, 2, 3, 4, 5, 6, 7, 8}));
        ASSERT_TRUE(WriteRegValue(HKLM, key, "Nothing", RegValueType::None, {}));
        // Written before Sub and alpha on purpose. Subkeys are exported in name order without
        // regard to case (alpha, Sub, Zed), each followed by its own subkeys, while the values of
        // a key keep the order they were written in.
        WriteRegString(HKLM, key + "\\Zed", "z", "last");
        WriteRegString(HKLM, key + "\\Sub\\Deep", "d", "deep");
        WriteRegString(HKLM, key + "\\Sub", "Inner", "x");
        // Creates a key and then empties it, so the export has to show a heading with no values
        // beneath it.
        WriteRegString(HKLM, key + "\\alpha\\", "", "");
        DeleteRegValue(HKLM, key + "\\alpha", "");
        // A sibling whose name starts with Export; it must stay out of the expected text, so a
        // plain prefix match would be noticed.
        WriteRegString(HKLM, "SOFTWARE\\Tarnwell\\Exported", "not", "included");
    }

    // Held as UTF-8 and passed through Utf16File before comparing. Expandable and multi-strings
    // are converted too, before being written as hex: "%TEMP%" with its zero is seven characters,
    // hence fourteen bytes. In quoted strings both the backslash and the quote are escaped.
    static constexpr const char* kExpected =
        "Windows Registry Editor Version 5.00\r\n"
        "\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarnwell\\Export]\r\n"
        "@=\"default\"\r\n"
        "\"Path\"=\"C:\\\\Temp \\\"x\\\" Grüße\"\r\n"
        "\"Count\"=dword:12345678\r\n"
        "\"Blob\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,\\\r\n"
        "  16,17,18,19,1a,1b,1c,1d,1e,1f,20,21,22,23,24,25,26,27,28,29,2a,2b,2c,2d,2e,\\\r\n"
        "  2f,30,31,32,33,34,35,36,37,38,39,3a,3b\r\n"
        "\"Expand\"=hex(2):25,00,54,00,45,00,4d,00,50,00,25,00,00,00\r\n"
        "\"Multi\"=hex(7):61,00,00,00,62,00,63,00,00,00,00,00\r\n"
        "\"Big\"=hex(b):01,02,03,04,05,06,07,08\r\n"
        "\"Nothing\"=hex(0):\r\n"
        "\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarnwell\\Export\\alpha]\r\n"
        "\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarnwell\\Export\\Sub]\r\n"
        "\"Inner\"=\"x\"\r\n"
        "\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarnwell\\Export\\Sub\\Deep]\r\n"
        "\"d\"=\"deep\"\r\n"
        "\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarnwell\\Export\\Zed]\r\n"
        "\"z\"=\"last\"\r\n"
        "\r\n";
};

TEST_F(RegistryExport, KeyWithEveryKindOfValueAndSubkeys) {
    const std::string file = tree.Path("tmp/HKEY_LOCAL_MACHINE_SOFTWARE_Tarnwell_Export.reg");
    // Asked for in small letters, while the expected headings carry the spelling used when the
    // keys were created.
    ASSERT_TRUE(ExportRegKey(HKLM, "software\\tarnwell\\export", file));
    EXPECT_EQ(ReadFileBytes(file), Utf16File(kExpected));
    EXPECT_EQ(ModeOf(file), 0600u);
    // Nothing else is left in the folder (no temporary sibling).
    EXPECT_EQ(std::distance(fs::directory_iterator(tree.Path("tmp")), fs::directory_iterator()),
              1);
}

TEST_F(RegistryExport, AnEarlierExportIsReplacedWhole) {
    // The old file is longer than the new export, so overwriting it in place without cutting it
    // would leave a tail of x.
    const std::string file = tree.Write("tmp/again.reg", std::string(10000, 'x'));
    ASSERT_TRUE(ExportRegKey(HKLM, "SOFTWARE\\Tarnwell\\Export", file));
    EXPECT_EQ(ReadFileBytes(file), Utf16File(kExpected));
}

TEST_F(RegistryExport, APlantedLinkAtTheDestinationIsReplacedNotFollowed) {
    const std::string target = tree.Write("tmp/victim", "precious");
    const std::string file = tree.Path("tmp/link.reg");
    fs::create_symlink(target, file);
    ASSERT_TRUE(ExportRegKey(HKLM, "SOFTWARE\\Tarnwell\\Export", file));
    // The destination must now be a regular file: the link itself has been replaced, and its
    // target keeps its content.
    EXPECT_FALSE(fs::is_symlink(file));
    EXPECT_EQ(ReadFileBytes(file), Utf16File(kExpected));
    EXPECT_EQ(tree.Read("tmp/victim"), "precious");
}

TEST_F(RegistryExport, MissingKeyStillStartsWithTheHeader) {
    const std::string file = tree.Path("tmp/missing.reg");
    // A missing key counts as success and gives a file with just the header and a blank line.
    EXPECT_TRUE(ExportRegKey(HKLM, "SOFTWARE\\Nothing\\Here", file));
    EXPECT_EQ(ReadFileBytes(file), Utf16File("Windows Registry Editor Version 5.00\r\n\r\n"));
}

TEST_F(RegistryExport, EmptyPathExportsTheWholeRoot) {
    WriteRegString(HKCU, "", "top", "1");
    // Creates Software on the way to A. It holds no values of its own but still gets a heading,
    // and the root's heading has no trailing backslash.
    WriteRegString(HKCU, "Software\\A", "a", "2");
    const std::string file = tree.Path("tmp/HKEY_CURRENT_USER_.reg");
    ASSERT_TRUE(ExportRegKey(HKCU, "", file));
    EXPECT_EQ(ReadFileBytes(file), Utf16File("Windows Registry Editor Version 5.00\r\n\r\n"
                                             "[HKEY_CURRENT_USER]\r\n\"top\"=\"1\"\r\n\r\n"
                                             "[HKEY_CURRENT_USER\\Software]\r\n\r\n"
                                             "[HKEY_CURRENT_USER\\Software\\A]\r\n"
                                             "\"a\"=\"2\"\r\n\r\n"));
}

TEST_F(RegistryExport, FailuresToWrite) {
    EXPECT_FALSE(ExportRegKey(HKLM, "SOFTWARE\\Tarnwell\\Export", tree.Path("no/such/dir.reg")));
    // Export does not create missing folders for its destination, unlike the store, which makes
    // its own on the first write.
    EXPECT_FALSE(fs::exists(tree.Path("no")));
    fs::create_directories(tree.Path("tmp/adir.reg"));
    EXPECT_FALSE(ExportRegKey(HKLM, "SOFTWARE\\Tarnwell\\Export", tree.Path("tmp/adir.reg")));
    EXPECT_EQ(std::distance(fs::directory_iterator(tree.Path("tmp")), fs::directory_iterator()),
              1);  // only the folder: no temporary left behind
    // An unknown root is an error and leaves no file, while a missing key under a valid root still
    // yields the header.
    EXPECT_FALSE(ExportRegKey(0, "SOFTWARE", tree.Path("tmp/noroot.reg")));
    EXPECT_FALSE(fs::exists(tree.Path("tmp/noroot.reg")));
}

TEST_F(RegistryExport, AFailedWriteLeavesTheEarlierExportAndNoTemporary) {
    namespace sys = platform::sys;
    const std::string file = tree.Write("tmp/keep.reg", "earlier");
    // Fails each call in turn. The false result expected every time shows that the export reaches
    // all five and checks their results, close included, since an error may be reported as late as
    // that.
    for (const auto call : {sys::Call::Open, sys::Call::Write, sys::Call::Fsync, sys::Call::Close,
                            sys::Call::Rename}) {
        sys::InjectFailure(call, 1, ENOSPC);
        EXPECT_FALSE(ExportRegKey(HKLM, "SOFTWARE\\Tarnwell\\Export", file))
            << static_cast<int>(call);
        sys::ClearInjectedFailures();
        // The old content survives a failure at any stage, so the new text must not touch the
        // destination before it is complete.
        EXPECT_EQ(ReadFileBytes(file), "earlier");
        EXPECT_EQ(
            std::distance(fs::directory_iterator(tree.Path("tmp")), fs::directory_iterator()), 1);
    }
}

TEST_F(RegistryExport, ANameNearTheLengthLimit) {
    // The name is 254 bytes long, one short of the usual limit of 255. A temporary name made by
    // adding a suffix to it would be too long to create.
    const std::string file = tree.Path("tmp/" + std::string(250, 'k') + ".reg");
    ASSERT_TRUE(ExportRegKey(HKLM, "SOFTWARE\\Tarnwell\\Export", file));
    EXPECT_EQ(ReadFileBytes(file), Utf16File(kExpected));
}

TEST_F(RegistryExport, StringsThatAreNotTextGoOutAsHex) {
    // These two strings go out as their stored bytes, not as UTF-16: "zero" has a zero inside the
    // text, and 0xFF is not valid UTF-8. Converted, "zero" would have been eight bytes, not
    // 61,00,62,00.
    ASSERT_TRUE(WriteRegValue(HKCU, "Odd", "zero", RegValueType::String, Bytes("a\0b\0"s)));
    ASSERT_TRUE(WriteRegValue(HKCU, "Odd", "bad", RegValueType::String, {0xFF, 0}));
    // Two bytes are too few for the dword form, so the value falls back to hex with its type
    // number. The string without data below still has a text form and goes out as "".
    ASSERT_TRUE(WriteRegValue(HKCU, "Odd", "short", RegValueType::DWord, {1, 2}));
    ASSERT_TRUE(WriteRegValue(HKCU, "Odd", "nul", RegValueType::String, {}));
    const std::string file = tree.Path("tmp/odd.reg");
    ASSERT_TRUE(ExportRegKey(HKCU, "Odd", file));
    EXPECT_EQ(ReadFileBytes(file), Utf16File("Windows Registry Editor Version 5.00\r\n\r\n"
                                             "[HKEY_CURRENT_USER\\Odd]\r\n"
                                             "\"zero\"=hex(1):61,00,62,00\r\n"
                                             "\"bad\"=hex(1):ff,00\r\n"
                                             "\"short\"=hex(4):01,02\r\n"
                                             "\"nul\"=\"\"\r\n\r\n"));
}

TEST_F(RegistryExport, LineBreaksNeverMakeLinesOfTheirOwn) {
    // Control characters in string data go out as the stored text in hex; a name that holds
    // a line break cannot be written in the format, so a comment says what was left out.
    ASSERT_TRUE(WriteRegValue(HKCU, "Lines", "cr", RegValueType::String, Bytes("a\rb\0"s)));
    ASSERT_TRUE(WriteRegValue(HKCU, "Lines", "one", RegValueType::DWord, {1, 0, 0, 0}));
    // C2 9B is the control character U+009B, so it goes out as 9b,00. Unlike the invalid strings
    // in the previous test, this is proper text and is converted to UTF-16 before it is written as
    // hex.
    ASSERT_TRUE(WriteRegValue(HKCU, "Lines", "tab", RegValueType::String, Bytes("\t\xC2\x9B\0"s)));
    // Written as it stands, this name would end its line and start a section for another key with
    // a value named Run. The export must keep it on one comment line, with the breaks spelled out
    // as \r\n.
    WriteRegString(HKCU, "Lines", "x\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Evil]\r\n\"Run", "1");
    // Here the break is in the key's name, so the whole key is left out, its value v included, and
    // a single comment stands in its place.
    WriteRegString(HKCU, "Lines\\Bad\nKey", "v", "2");
    const std::string file = tree.Path("tmp/lines.reg");
    ASSERT_TRUE(ExportRegKey(HKCU, "Lines", file));
    EXPECT_EQ(ReadFileBytes(file),
              Utf16File("Windows Registry Editor Version 5.00\r\n\r\n"
                        "[HKEY_CURRENT_USER\\Lines]\r\n"
                        "\"cr\"=hex(1):61,00,0d,00,62,00,00,00\r\n"
                        "\"one\"=dword:00000001\r\n"
                        "\"tab\"=hex(1):09,00,9b,00,00,00\r\n"
                        "; A value whose name holds a line break was left out: "
                        "\"x\\r\\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Evil]\\r\\n\"Run\"\r\n"
                        "\r\n"
                        "; A key whose name holds a line break was left out: "
                        "[HKEY_CURRENT_USER\\Lines\\Bad\\nKey]\r\n\r\n"));
}

}  // namespace
}  // namespace twsupport
