// The `twsupport registry` verb, run as a separate program on the test's store.
#include <gtest/gtest.h>

#include <vector>
#include <string>

#include "support/test_env.h"
#include "twsupport/registry.h"

namespace twsupport {
namespace {

using test::EnvTest;
using test::ReadFileBytes;
using test::RunCommand;
using test::ShellQuote;

constexpr std::int32_t HKLM = HKEY_LOCAL_MACHINE_VALUE;

struct CliResult {
    int code;
    std::string out;  // standard output and error
};

class RegistryCli : public EnvTest {
protected:
    CliResult Cli(const std::vector<std::string>& args) {
        std::string command = "TWSUPPORT_REGISTRY=" + ShellQuote(settings.registry) + " " +
                              ShellQuote(TWSUPPORT_CLI_PATH) + " registry";
        for (const auto& a : args) command += " " + ShellQuote(a);
        CliResult r{};
        r.code = RunCommand(command + " 2>&1", &r.out);
        return r;
    }
    void ExpectOk(const std::vector<std::string>& args, const std::string& out = "") {
        const CliResult r = Cli(args);
        EXPECT_EQ(r.code, 0) << r.out;
        EXPECT_EQ(r.out, out);
    }
};

TEST_F(RegistryCli, SetAndGetEveryType) {
    struct Case {
        std::vector<std::string> set;  // after KEY NAME
        const char* printed;
        RegValueType type;
        std::vector<std::uint8_t> data;
    };
    const Case cases[] = {
        {{"Jane Doe"}, "Jane Doe\n", RegValueType::String,
         {'J', 'a', 'n', 'e', ' ', 'D', 'o', 'e', 0}},
        {{"%TEMP%", "--type", "expand"}, "%TEMP%\n", RegValueType::ExpandString,
         {'%', 'T', 'E', 'M', 'P', '%', 0}},
        {{"0x1F", "--type", "dword"}, "31\n", RegValueType::DWord, {0x1F, 0, 0, 0}},
        {{"-1", "--type=dword"}, "4294967295\n", RegValueType::DWord, {0xFF, 0xFF, 0xFF, 0xFF}},
        {{"4294967296", "--type", "qword"}, "4294967296\n", RegValueType::QWord,
         {0, 0, 0, 0, 1, 0, 0, 0}},
        {{"01,02:ff 0A", "--type", "binary"}, "01,02,ff,0a\n", RegValueType::Binary,
         {1, 2, 0xFF, 0x0A}},
        {{"", "--type", "binary"}, "\n", RegValueType::Binary, {}},
        {{"a", "b c", "--type", "multi"}, "a\nb c\n", RegValueType::MultiString,
         {'a', 0, 'b', ' ', 'c', 0, 0}},
    };
    int i = 0;
    for (const auto& c : cases) {
        const std::string name = "v" + std::to_string(i++);
        std::vector<std::string> args = {"set", "HKLM\\SOFTWARE\\Cli", name};
        args.insert(args.end(), c.set.begin(), c.set.end());
        ExpectOk(args);
        const auto value = ReadRegValue(HKLM, "SOFTWARE\\Cli", name);
        ASSERT_TRUE(value) << name;
        EXPECT_EQ(value->type, c.type) << name;
        EXPECT_EQ(value->data, c.data) << name;
        ExpectOk({"get", "hkey_local_machine/software/cli", name}, c.printed);
    }
    // A value that begins with "--" follows "--".
    ExpectOk({"set", "HKLM/SOFTWARE/Cli", "dash", "--", "--not-an-option"});
    EXPECT_EQ(ReadRegString(HKLM, "SOFTWARE\\Cli", "dash", ""), "--not-an-option");
    // The default value of a key.
    ExpectOk({"set", "HKCU/Software", "", "dflt"});
    EXPECT_EQ(ReadRegString(HKEY_CURRENT_USER_VALUE, "Software", "", ""), "dflt");
}

TEST_F(RegistryCli, Delete) {
    WriteRegString(HKLM, "SOFTWARE\\Del\\Sub", "a", "1");
    WriteRegString(HKLM, "SOFTWARE\\Del", "b", "2");
    ExpectOk({"delete", "HKLM\\SOFTWARE\\Del", "B"});
    EXPECT_FALSE(ReadRegValue(HKLM, "SOFTWARE\\Del", "b"));

    CliResult r = Cli({"delete", "HKLM\\SOFTWARE\\Del", "b"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "twsupport registry: no value 'b' in HKEY_LOCAL_MACHINE\\SOFTWARE\\Del\n");

    ExpectOk({"delete", "HKLM/SOFTWARE/Del", "--key"});
    EXPECT_FALSE(RegKeyExists(HKLM, "SOFTWARE\\Del"));
    EXPECT_TRUE(RegKeyExists(HKLM, "SOFTWARE"));
    r = Cli({"delete", "HKLM/SOFTWARE/Del", "--key"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "twsupport registry: no key HKEY_LOCAL_MACHINE\\SOFTWARE\\Del\n");
    EXPECT_EQ(Cli({"delete", "HKLM", "--key"}).code, 64);
}

TEST_F(RegistryCli, Export) {
    WriteRegString(HKLM, "SOFTWARE\\Exp", "s", "x");
    const std::string file = tree.Path("tmp/out.reg");
    ExpectOk({"export", "HKLM/SOFTWARE/Exp", file});
    const std::string expected_text =
        "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Exp]\r\n"
        "\"s\"=\"x\"\r\n\r\n";
    std::string expected = "\xFF\xFE";
    for (char c : expected_text) {
        expected.push_back(c);
        expected.push_back('\0');
    }
    EXPECT_EQ(ReadFileBytes(file), expected);

    const CliResult missing = Cli({"export", "HKLM/SOFTWARE/Nope", tree.Path("tmp/nope.reg")});
    EXPECT_EQ(missing.code, 1);
    EXPECT_EQ(missing.out, "twsupport registry: no key HKEY_LOCAL_MACHINE\\SOFTWARE\\Nope\n");
    const CliResult unwritable = Cli({"export", "HKLM/SOFTWARE/Exp", tree.Path("no/dir/out.reg")});
    EXPECT_EQ(unwritable.code, 1);
    EXPECT_NE(unwritable.out.find("cannot write"), std::string::npos) << unwritable.out;
}

TEST_F(RegistryCli, MissingThingsAndAStoreThatCannotBeWritten) {
    CliResult r = Cli({"get", "HKLM/SOFTWARE/Nope", "v"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "twsupport registry: no key HKEY_LOCAL_MACHINE\\SOFTWARE\\Nope\n");
    WriteRegString(HKLM, "SOFTWARE\\Here", "v", "1");
    r = Cli({"get", "HKLM/SOFTWARE/Here", "w"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "twsupport registry: no value 'w' in HKEY_LOCAL_MACHINE\\SOFTWARE\\Here\n");

#ifdef _WIN32
    // Windows' store is the registry itself, with no file to block, and a refused local
    // machine goes to the user's VirtualStore; the performance data holds no keys at all.
    r = Cli({"set", "HKPD/SOFTWARE/Here", "v", "2"});
#else
    tree.Write("afile", "x");
    settings.registry = tree.Path("afile/registry.sqlite3");
    r = Cli({"set", "HKLM/SOFTWARE/Here", "v", "2"});
#endif
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("cannot be written"), std::string::npos) << r.out;
}

TEST_F(RegistryCli, UsageErrors) {
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"list", "HKLM"},
        {"get", "HKLM/SOFTWARE"},
        {"get", "HKXX/SOFTWARE", "v"},
        {"get", "HKLM//SOFTWARE", "v"},
        {"get", "HKLM/SOFTWARE", "v", "--type", "dword"},
        {"set", "HKLM/SOFTWARE", "v"},
        {"set", "HKLM/SOFTWARE", "v", "a", "b"},
        {"set", "HKLM/SOFTWARE", "v", "x", "--type", "dword"},
        {"set", "HKLM/SOFTWARE", "v", "4294967296", "--type", "dword"},
        {"set", "HKLM/SOFTWARE", "v", "-2147483649", "--type", "dword"},
        {"set", "HKLM/SOFTWARE", "v", "abc", "--type", "binary"},
        {"set", "HKLM/SOFTWARE", "v", "a", "", "--type", "multi"},
        {"set", "HKLM/SOFTWARE", "v", "a", "--type", "sz"},
        {"set", "HKLM/SOFTWARE", "v", "a", "--bogus"},
        {"delete", "HKLM/SOFTWARE"},
        {"delete", "HKLM/SOFTWARE", "v", "--key"},
        {"export", "HKLM/SOFTWARE"},
    };
    for (const auto& args : bad) {
        std::string shown;
        for (const auto& a : args) shown += " " + a;
        const CliResult r = Cli(args);
        EXPECT_EQ(r.code, 64) << shown << "\n" << r.out;
        EXPECT_NE(r.out.find("Try 'twsupport registry --help'"), std::string::npos) << shown;
    }
    // Nothing was written (Windows' own registry has that key in any case).
    EXPECT_FALSE(ReadRegValue(HKLM, "SOFTWARE", "v"));
#ifndef _WIN32
    EXPECT_FALSE(RegKeyExists(HKLM, "SOFTWARE"));
#endif

    const CliResult help = Cli({"set", "--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_EQ(help.out.rfind("Usage: twsupport registry get KEY NAME\n", 0), 0u) << help.out;
}

}  // namespace
}  // namespace twsupport
