#pragma once

// A fresh temporary tree per test, with every location of the settings pointed into it.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "twsupport/settings.h"

namespace twsupport::test {

// std::filesystem paths from and to UTF-8 text: a narrow path is not UTF-8 on Windows.
inline std::filesystem::path Utf8Path(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}
inline std::string Utf8Text(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

class TempTree {
public:
    TempTree();
    ~TempTree();
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::filesystem::path& Root() const { return root_; }
    std::string Path(const std::string& relative) const { return Utf8Text(root_ / Utf8Path(relative)); }
    // Writes a file (creating its folders) and returns its path.
    std::string Write(const std::string& relative, const std::string& content) const;
    std::string Read(const std::string& relative) const;

private:
    std::filesystem::path root_;
};

// A test whose settings point every location into its own TempTree:
// root/registry.sqlite3, root/appdata, root/common, root/lib, root/tmp, root/state, and
// root/fixed (the one fixed drive) with no RAM drives.
class EnvTest : public ::testing::Test {
protected:
    EnvTest();
    ~EnvTest() override;

    TempTree tree;
    Settings settings;
    // Changes a setting for the rest of the test.
    void Apply() { SetCurrentSettings(settings); }

private:
    Settings saved_;
};

// Sets or removes an environment variable of this process (and of what it starts).
void SetVariable(const std::string& name, const std::string& value);
void UnsetVariable(const std::string& name);

// Reads a whole file as bytes.
std::string ReadFileBytes(const std::string& path);
// Runs a command through the shell; returns its exit status and fills `output` with stdout.
// Under Wine, on the Linux side: its Windows paths become Linux paths, and the command line
// program runs through Wine.
int RunCommand(const std::string& command, std::string* output = nullptr);
// Quotes a word for the shell.
std::string ShellQuote(const std::string& word);

#ifndef _WIN32
// Runs args[0] with `args` and exactly the environment `env`, standard input and output on
// /dev/null, and sends it SIGINT as soon as its standard error shows `trigger`.
struct InterruptedRun {
    bool signalled = false;
    bool exited = false;
    int status = -1;  // the exit status when it exited
    std::string err;
};
InterruptedRun RunAndInterrupt(std::vector<std::string> args, std::vector<std::string> env,
                               const std::string& trigger);
#endif

}  // namespace twsupport::test
