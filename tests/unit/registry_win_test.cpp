// The registry operations on the native registry: what they store is what Windows' own
// tools see, the local machine's keys fall back to the user's virtual copy, a torn save of
// the contact details never mixes two people, and the export is regedit's to the byte.
#include <gtest/gtest.h>
#include <windows.h>
#include <sddl.h>

#include <fstream>
#include <string>

#include "platform/registry/store_win.h"
#include "twsupport/registry.h"
#include "twsupport/support_user_info.h"

namespace twsupport {
namespace {

using namespace std::string_literals;
namespace reg = platform::registry;

// The library takes its root keys as 32-bit integers, so the tests pass these and use the API's
// own HKEY_CURRENT_USER handle only where they open a key themselves.
constexpr std::int32_t HKCU = HKEY_CURRENT_USER_VALUE;
constexpr std::int32_t HKLM = HKEY_LOCAL_MACHINE_VALUE;
constexpr std::int32_t HKU = HKEY_USERS_VALUE;
constexpr const char* kUsersKey = "TarnwellNativeTest";
constexpr const char* kUserKey = "Software\\Tarnwell\\NativeTest";
constexpr const char* kMachineKey = "SOFTWARE\\Tarnwell\\NativeTest";
// Where virtualization keeps a 32-bit program's copy of kMachineKey on 64-bit Windows.
constexpr const char* kVirtualKey =
    "Software\\Classes\\VirtualStore\\MACHINE\\SOFTWARE\\WOW6432Node\\Tarnwell\\NativeTest";

// Copies the whole string, zeros included, so a caller must spell out the terminators the registry
// type needs: "a\0bc\0\0"s gives six bytes, a REG_MULTI_SZ with its closing empty string. Without
// the s suffix the text would end at the first zero.
std::vector<std::uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Widens character by character without decoding UTF-8, so it takes only ASCII text, such as the
// command lines here.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Runs a program of the system (reg.exe, regedit.exe) and gives its exit code; `out` gets
// what it wrote to its standard output.
DWORD RunProgram(const std::string& command, std::string* out = nullptr) {
    // The TRUE makes the pipe's handles inheritable; without it the child could not write to its
    // end.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    // A program that could not be run gives 0xFFFFFFFF, so it never passes for exit code 0, and
    // `out` keeps its old content.
    if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return ~DWORD{0};
    // CreatePipe made both ends inheritable; this keeps the read end in this process alone.
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = write_end;
    si.hStdError = write_end;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write into its command line, so it needs a buffer of its own and not a
    // constant string.
    std::wstring line = Wide(command);
    const BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                                        CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi);
    // The parent's copy of the write end must go before the loop below. While it is open the pipe
    // still has a writer, and ReadFile would wait for ever after the child has ended.
    CloseHandle(write_end);
    std::string text;
    char buffer[4096];
    DWORD got = 0;
    // The output is drained before the wait for the process: a child that fills the pipe blocks
    // until someone reads, so waiting first could hang both. ReadFile fails once the last write
    // handle is closed, which ends the loop.
    while (started && ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        text.append(buffer, got);
    }
    CloseHandle(read_end);
    if (!started) return ~DWORD{0};
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    if (out) *out = text;
    return code;
}

// Opening at the end lets tellg give the size, and binary mode keeps line ends as they are stored.
// A file that cannot be opened gives an empty string, so callers that compare two files must check
// that there is content.
std::string ReadAll(const std::string& file) {
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    std::string bytes(in ? static_cast<std::size_t>(in.tellg()) : 0, '\0');
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// GetTempPathW ends the folder with a backslash, so the name is appended directly. If the call
// fails, n is 0 and the bare name is left, relative to the current folder.
std::string TempFile(const char* name) {
    wchar_t folder[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, folder);
    std::string out;
    for (DWORD i = 0; i < n; ++i) out.push_back(static_cast<char>(folder[i]));
    return out + name;
}

// Works on the registry of the machine it runs on, so every test starts and ends by deleting the
// test keys. The cleaning at the start removes what an interrupted run left behind.
class NativeRegistry : public ::testing::Test {
protected:
    void SetUp() override { Clean(); }
    void TearDown() override {
        // Both switches go back before Clean, whose deletions are changes too, and they would
        // otherwise stay set for the next test.
        reg::FailChangesAfter(-1);
        reg::RefuseMachineWrites(false);
        Clean();
    }
    // Results are ignored, since most of these keys are absent at any one time. The virtual copy
    // is deleted by its own path as well, so the cleaning does not depend on the fallback that the
    // tests examine.
    static void Clean() {
        DeleteRegKey(HKCU, kUserKey);
        DeleteRegKey(HKLM, kMachineKey);
        DeleteRegKey(HKCU, kVirtualKey);
        DeleteRegKey(HKU, kUsersKey);
        DeleteRegKey(HKU, UserHive() + "\\" + kUserKey);
    }
    // The current user's hive below HKEY_USERS: its SID.
    static std::string UserHive() {
        // Any failure in here leaves the result empty, so a test that builds a path from it checks
        // for that first.
        HANDLE token = nullptr;
        std::string out;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return out;
        // TokenUser fills in a TOKEN_USER followed by the SID it points to, so the buffer must be
        // larger than the structure, and it is aligned because it is read through a TOKEN_USER
        // pointer.
        alignas(TOKEN_USER) BYTE buffer[256];
        DWORD size = 0;
        wchar_t* sid = nullptr;
        if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size) &&
            ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid)) {
            // A SID's text form is plain ASCII ("S-1-5-..."), so narrowing loses nothing. The
            // string was allocated by ConvertSidToStringSidW and has to be released with
            // LocalFree.
            for (const wchar_t* c = sid; *c; ++c) out.push_back(static_cast<char>(*c));
            LocalFree(sid);
        }
        CloseHandle(token);
        return out;
    }
};

TEST_F(NativeRegistry, ValuesAreTheRegistrysOwnBothWays) {
    // UTF-8 for two non-ASCII letters. The literal is split before the "e" because a hex escape
    // takes every hex digit that follows, and \x9Fe would be one number too large for a char.
    const std::string text = "Gr\xC3\xBC\xC3\x9F" "e \"x\"";
    ASSERT_TRUE(WriteRegValue(HKCU, kUserKey, "Text", RegValueType::String, Bytes(text + '\0')));
    // DWORD data is given as its four bytes, lowest first: {42, 0, 0, 0} is the 0x2a that reg.exe
    // prints below.
    ASSERT_TRUE(WriteRegValue(HKCU, kUserKey, "Count", RegValueType::DWord, {42, 0, 0, 0}));
    ASSERT_TRUE(WriteRegValue(HKCU, kUserKey, "List", RegValueType::MultiString,
                              Bytes("a\0bc\0\0"s)));
    ASSERT_TRUE(WriteRegValue(HKCU, kUserKey, "Blob", RegValueType::Binary, {1, 0xFF}));

    // Strings are stored as the registry keeps them: UTF-16, with their zero.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Tarnwell\\NativeTest", 0,
                            KEY_QUERY_VALUE, &key),
              ERROR_SUCCESS);
    wchar_t stored[32] = {};
    // The size goes in as the room in bytes and comes back as the bytes stored, terminator
    // included.
    DWORD type = 0, size = sizeof stored;
    EXPECT_EQ(RegQueryValueExW(key, L"Text", nullptr, &type,
                               reinterpret_cast<BYTE*>(stored), &size),
              ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(type, DWORD{REG_SZ});
    // Nine characters and the zero make 10 UTF-16 units, so size should be 20; the UTF-8 bytes
    // handed in were 12. Building the string from the size also shows a missing or doubled zero.
    EXPECT_EQ(std::wstring(stored, size / sizeof(wchar_t)), L"Gr\u00FC\u00DFe \"x\""s + L'\0');

    std::string out;
    ASSERT_EQ(RunProgram("reg.exe query HKCU\\Software\\Tarnwell\\NativeTest", &out), 0u) << out;
    EXPECT_NE(out.find("Count    REG_DWORD    0x2a"), std::string::npos) << out;
    // reg.exe prints a backslash and a 0 between the strings of a list, hence the doubled
    // backslash in the literal.
    EXPECT_NE(out.find("List    REG_MULTI_SZ    a\\0bc"), std::string::npos) << out;
    EXPECT_NE(out.find("Blob    REG_BINARY    01FF"), std::string::npos) << out;

    // Now the other direction: reg.exe writes and the library reads.
    ASSERT_EQ(RunProgram("reg.exe add HKCU\\Software\\Tarnwell\\NativeTest /v Added /t REG_SZ "
                  "/d \"from reg\" /f"),
              0u);
    ASSERT_EQ(RunProgram("reg.exe add HKCU\\Software\\Tarnwell\\NativeTest /v Number /t REG_DWORD "
                  "/d 7 /f"),
              0u);
    EXPECT_EQ(ReadRegString(HKCU, kUserKey, "Added", "none"), "from reg");
    EXPECT_EQ(ReadRegString(HKCU, kUserKey, "text", "none"), text);  // names fold case
    EXPECT_EQ(ReadRegLong(HKCU, kUserKey, "Number", -1), 7);
    EXPECT_EQ(ReadRegLong(HKCU, kUserKey, "Added", -1), -1);  // more than four bytes
    // The default stands for a missing value only. This one exists but is a DWORD, so the text
    // read is empty and not "none".
    EXPECT_EQ(ReadRegString(HKCU, kUserKey, "Number", "none"), "");
    const auto list = ReadRegValue(HKCU, kUserKey, "List");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->data, Bytes("a\0bc\0\0"s));

    // Deletes the value that reg.exe made as "Added"; the name's case does not matter here either.
    DeleteRegValue(HKCU, kUserKey, "ADDED");
    EXPECT_NE(RunProgram("reg.exe query HKCU\\Software\\Tarnwell\\NativeTest /v Added"), 0u);
    EXPECT_TRUE(DeleteRegKey(HKCU, kUserKey));
    EXPECT_NE(RunProgram("reg.exe query HKCU\\Software\\Tarnwell\\NativeTest"), 0u);
    EXPECT_FALSE(RegKeyExists(HKCU, kUserKey));
}

// Below HKEY_USERS lie the users' hives: a key of its own there is refused, as Windows
// refuses it (Wine would hold it until its server ends, and the write would vanish).
TEST_F(NativeRegistry, OnlyTheUsersHivesTakeKeysBelowTheUsersRoot) {
    // The write aims one level below the refused key, so the next check also shows that no parent
    // was left behind by the attempt.
    EXPECT_FALSE(WriteRegValue(HKU, std::string(kUsersKey) + "\\Sub", "Text", RegValueType::String,
                               Bytes("x"s + '\0')));
    EXPECT_FALSE(RegKeyExists(HKU, kUsersKey));
    EXPECT_NE(RunProgram("reg.exe query HKU\\"s + kUsersKey), 0u);

    // A user's own hive takes them: it is the user's key.
    const std::string hive = UserHive();
    ASSERT_FALSE(hive.empty());
    ASSERT_TRUE(WriteRegValue(HKU, hive + "\\" + kUserKey, "Text", RegValueType::String,
                              Bytes("in the hive"s + '\0')));
    // HKEY_CURRENT_USER is a view of the hive named by the user's SID, so what went in through one
    // root must come out through the other.
    EXPECT_EQ(ReadRegString(HKCU, kUserKey, "Text", "none"), "in the hive");
    std::string out;
    EXPECT_EQ(RunProgram("reg.exe query HKU\\" + hive + "\\" + kUserKey + " /v Text", &out), 0u)
        << out;
    EXPECT_NE(out.find("in the hive"), std::string::npos) << out;
}

TEST_F(NativeRegistry, TheMachineKeyIsTheOneThirtyTwoBitProgramsUse) {
    WriteRegString(HKLM, kMachineKey, "Fullname", "Ann");
    std::string out;
    EXPECT_EQ(RunProgram("reg.exe query HKLM\\SOFTWARE\\Tarnwell\\NativeTest /v Fullname /reg:32", &out),
              0u)
        << out;
    EXPECT_NE(out.find("Ann"), std::string::npos) << out;
    EXPECT_NE(RunProgram("reg.exe query HKLM\\SOFTWARE\\Tarnwell\\NativeTest /reg:64"), 0u);
    EXPECT_EQ(ReadRegString(HKLM, kMachineKey, "Fullname", ""), "Ann");
}

// The local machine refusing writes (as for a standard user): the details go to the place
// that virtualization gives a legacy program, and that copy then stands for the key.
TEST_F(NativeRegistry, ARefusedMachineKeyFallsBackToTheVirtualStore) {
    // Ann has a company and an e-mail address and Bob has neither, so any value of hers that leaks
    // into his record shows up.
    CSupportUserInfo ann;
    ann.SetContactName("Ann");
    ann.SetCompany("Ann Ltd");
    ann.SetEmail("ann@example.test");
    ASSERT_TRUE(ann.SaveUserDetails(kMachineKey));

    reg::RefuseMachineWrites(true);
    CSupportUserInfo bob;
    bob.SetContactName("Bob");
    bob.SetAddress("1 Road");
    ASSERT_TRUE(bob.SaveUserDetails(kMachineKey));

    std::string out;
    ASSERT_EQ(RunProgram("reg.exe query \"HKCU\\" + std::string(kVirtualKey) + "\"", &out), 0u) << out;
    EXPECT_NE(out.find("Fullname    REG_SZ    Bob"), std::string::npos) << out;
    // An empty field gets no value at all, so even the name must be missing. RunProgram replaces
    // `out` on each successful run, so nothing from an earlier query can match.
    EXPECT_EQ(out.find("Company"), std::string::npos) << out;
    ASSERT_EQ(RunProgram("reg.exe query HKLM\\SOFTWARE\\Tarnwell\\NativeTest /reg:32", &out), 0u);
    EXPECT_NE(out.find("Ann Ltd"), std::string::npos) << out;  // the machine's stays

    // Bob's record whole, none of Ann's values, though her key still holds a company.
    CSupportUserInfo loaded;
    // The copy is taken as a whole: a field missing from it is empty and is not looked up in the
    // machine's key, where "Ann Ltd" is still stored.
    loaded.LoadUserDetails(kMachineKey);
    EXPECT_EQ(loaded.FullInformation(),
              "[Contact Name]=Bob\r\n[Company]=\r\n[Address]=1 Road\r\n[email]=\r\n"
              "[Telephone]=\r\n");

    // Once the copy exists, reads and writes both keep to it.
    reg::RefuseMachineWrites(false);
    // The machine's key could be written again, but the copy made above still decides where the
    // value goes.
    WriteRegString(HKLM, kMachineKey, "Telephone", "555");
    EXPECT_EQ(ReadRegString(HKLM, kMachineKey, "Telephone", ""), "555");
    EXPECT_EQ(ReadRegString(HKCU, kVirtualKey, "Telephone", ""), "555");
    EXPECT_TRUE(DeleteRegKey(HKLM, kMachineKey));  // both places
    EXPECT_FALSE(RegKeyExists(HKLM, kMachineKey));
    EXPECT_FALSE(RegKeyExists(HKCU, kVirtualKey));

    // Only the copy there: the key exists for the library.
    reg::RefuseMachineWrites(true);
    // Both places were emptied above, so this write makes the copy without any machine key beneath
    // it.
    WriteRegString(HKLM, kMachineKey, "Email", "e");
    EXPECT_TRUE(RegKeyExists(HKLM, kMachineKey));
    EXPECT_NE(RunProgram("reg.exe query HKLM\\SOFTWARE\\Tarnwell\\NativeTest /reg:32"), 0u);
}

// Whichever change fails, what is stored is part of one record or of the other, and it
// holds no e-mail address: it reads back as not enough details.
TEST_F(NativeRegistry, ATornSaveNeverMixesTwoRecords) {
    struct Person {
        const char* name;
        const char* company;
        const char* address;
        const char* email;
        const char* telephone;
    };
    const Person ann{"Ann", "Ann Ltd", "1 Ann St", "ann@example.test", "111"};
    // Three kinds of replacement for Ann's record: every field differs; two fields become empty,
    // so values have to be removed; only the address and the e-mail change, so the rest fits both
    // records.
    const Person people[] = {{"Bob", "Bob plc", "2 Bob Rd", "bob@example.test", "222"},
                             {"Bob", "", "2 Bob Rd", "bob@example.test", ""},
                             {"Ann", "Ann Ltd", "2 Bob Rd", "bob@example.test", "111"}};
    const auto fill = [](CSupportUserInfo& info, const Person& p) {
        info.SetContactName(p.name);
        info.SetCompany(p.company);
        info.SetAddress(p.address);
        info.SetEmail(p.email);
        info.SetTelephone(p.telephone);
    };
    // In the first round the save changes the machine's key itself; in the second it has to go to
    // the virtual copy.
    for (const bool machine_refuses : {false, true}) {
        for (const Person& bob : people) {
            bool whole = false;
            // fail_at is the number of changes let through before one fails. Each round allows one
            // more until the save succeeds, so the failure hits each step in turn; the limit of 12
            // stops the loop if it never does.
            for (int fail_at = 0; !whole && fail_at < 12; ++fail_at) {
                SCOPED_TRACE(std::string(bob.company) + " refused " +
                             std::to_string(machine_refuses) + " at " + std::to_string(fail_at));
                Clean();
                // Ann's record belongs in the machine's key even in the round that refuses writes,
                // so that the fallback starts with an older record beneath it.
                reg::RefuseMachineWrites(false);
                CSupportUserInfo old_one;
                fill(old_one, ann);
                ASSERT_TRUE(old_one.SaveUserDetails(kMachineKey));

                reg::RefuseMachineWrites(machine_refuses);
                reg::FailChangesAfter(fail_at);
                CSupportUserInfo new_one;
                fill(new_one, bob);
                std::string why;
                whole = new_one.SaveUserDetails(kMachineKey, &why);
                // Switched off at once, so that the next round's cleaning and Ann's save are not
                // failed as well.
                reg::FailChangesAfter(-1);

                CSupportUserInfo seen;
                seen.LoadUserDetails(kMachineKey);
                const std::string got[] = {seen.ContactName(), seen.Company(), seen.Address(),
                                           seen.Email(), seen.Telephone()};
                // The three arrays list the fields in the same order, as they are compared index
                // by index.
                const char* const was[] = {ann.name, ann.company, ann.address, ann.email,
                                           ann.telephone};
                const char* const now[] = {bob.name, bob.company, bob.address, bob.email,
                                           bob.telephone};
                if (whole) {
                    for (int i = 0; i < 5; ++i) EXPECT_EQ(got[i], now[i]);
                    break;
                }
                EXPECT_NE(why, "");
                // A failure before the first change leaves Ann's record complete, e-mail included.
                // That is a valid outcome, so it is set aside before the checks for a torn record.
                bool untouched = true;
                for (int i = 0; i < 5; ++i) untouched = untouched && got[i] == was[i];
                if (untouched) continue;  // failed before it changed anything
                EXPECT_FALSE(seen.InfoSufficient(true)) << seen.FullSimpleInformation();
                // An empty field fits either record, and one of the two must explain all five. For
                // the first Bob, a company "Ann Ltd" beside the address "2 Bob Rd" fits neither:
                // the company rules out the new record and the address the old one.
                bool old_part = true, new_part = true;
                for (int i = 0; i < 5; ++i) {
                    old_part = old_part && (got[i].empty() || got[i] == was[i]);
                    new_part = new_part && (got[i].empty() || got[i] == now[i]);
                }
                EXPECT_TRUE(old_part || new_part) << seen.FullSimpleInformation();
            }
            // Shows that the loop ended with a complete save and did not merely run out of tries.
            EXPECT_TRUE(whole);
        }
    }
}

// regedit /e of the same key gives the same bytes as the library's export.
TEST_F(NativeRegistry, TheExportIsRegeditsToTheByte) {
    // Sixty bytes are too many for one line of a .reg file, so the way long data is wrapped is
    // compared too.
    std::vector<std::uint8_t> blob;
    for (std::uint8_t i = 0; i < 60; ++i) blob.push_back(i);
    const std::string key = kUserKey;
    // The empty name is the key's default value, which a .reg file writes as @.
    ASSERT_TRUE(WriteRegValue(HKCU, key, "", RegValueType::String, Bytes("default\0"s)));
    WriteRegString(HKCU, key, "Path", "C:\\Temp \"x\" Gr\xC3\xBC\xC3\x9F" "e");
    // Lowest byte first, so this is 0x12345678; four different bytes would show a wrong order.
    ASSERT_TRUE(WriteRegValue(HKCU, key, "Count", RegValueType::DWord, {0x78, 0x56, 0x34, 0x12}));
    ASSERT_TRUE(WriteRegValue(HKCU, key, "Blob", RegValueType::Binary, blob));
    ASSERT_TRUE(WriteRegValue(HKCU, key, "Expand", RegValueType::ExpandString,
                              Bytes("%TEMP%\0"s)));
    ASSERT_TRUE(WriteRegValue(HKCU, key, "Multi", RegValueType::MultiString,
                              Bytes("a\0bc\0\0"s)));
    ASSERT_TRUE(WriteRegValue(HKCU, key, "Big", RegValueType::QWord, {1, 2, 3, 4, 5, 6, 7, 8}));
    ASSERT_TRUE(WriteRegValue(HKCU, key, "Nothing", RegValueType::None, {}));
    // The subkeys are made out of order and in mixed case. Windows lists them without regard to
    // case, as alpha, Sub, Zed, while a plain byte sort would put alpha last.
    WriteRegString(HKCU, key + "\\Zed", "z", "last");
    WriteRegString(HKCU, key + "\\Sub\\Deep", "d", "deep");
    WriteRegString(HKCU, key + "\\Sub", "Inner", "x");
    WriteRegString(HKCU, key + "\\alpha", "a", "");
    // A sibling whose name begins with the exported key's name: an export that matched paths by
    // their leading text would take it in. Clean does not know this key, so the test deletes it
    // itself at the end.
    WriteRegString(HKCU, "Software\\Tarnwell\\NativeTestNot", "not", "included");

    const std::string ours = TempFile("twsupport-ours.reg");
    const std::string theirs = TempFile("twsupport-regedit.reg");
    // A file left by an earlier run could otherwise pass for regedit's output.
    DeleteFileW(Wide(theirs).c_str());
    ASSERT_TRUE(ExportRegKey(HKCU, key, ours));
    ASSERT_EQ(RunProgram("regedit.exe /e \"" + theirs + "\" \"HKEY_CURRENT_USER\\" + key + "\""), 0u);
    const std::string expected = ReadAll(theirs);
    // ReadAll gives an empty string for a missing file, and two empty strings would compare equal.
    ASSERT_GT(expected.size(), 100u);
    EXPECT_EQ(ReadAll(ours), expected);
    DeleteFileW(Wide(ours).c_str());
    DeleteFileW(Wide(theirs).c_str());
    DeleteRegKey(HKCU, "Software\\Tarnwell\\NativeTestNot");
}

}  // namespace
}  // namespace twsupport
