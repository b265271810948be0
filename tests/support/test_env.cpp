/*
 * Gives each test a temporary folder tree and swaps the library's current settings for ones that
 * point into it. EnvTest saves the settings in force when it is built and puts them back in its
 * destructor body, which runs before the tree member is destroyed, so the folders go only after
 * the settings have stopped naming them.
 */
#include "support/test_env.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/test_platform.h"

namespace twsupport::test {

TempTree::TempTree()
    : root_(MakeTempFolder(std::filesystem::temp_directory_path().string(), "twsupport-test-")) {}

TempTree::~TempTree() {
    std::error_code ec;
    // Tests may leave read-only folders behind; make them writable before removing.
    for (auto it = std::filesystem::recursive_directory_iterator(root_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Owner rights are added before increment() descends, so the walk can enter the folder. A
        // link to a folder also counts as a directory, and permissions() would follow it out of
        // the tree.
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        }
    }
    std::filesystem::remove_all(root_, ec);
}

std::string TempTree::Write(const std::string& relative, const std::string& content) const {
    const auto path = root_ / Utf8Path(relative);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << content;
    return Utf8Text(path);
}

std::string TempTree::Read(const std::string& relative) const {
    return ReadFileBytes(Path(relative));
}

EnvTest::EnvTest() : saved_(CurrentSettings()) {
    settings = Settings();
    settings.registry = tree.Path("registry.sqlite3");
    settings.user_appdata = tree.Path("appdata");
    settings.common_appdata = tree.Path("common");
    settings.library_dir = tree.Path("lib");
    settings.temp_dir = tree.Path("tmp");
    settings.state_dir = tree.Path("state");
    settings.fixed_drives = tree.Path("fixed");
    settings.ram_drives = "";
    settings.connect_timeout = 5;
    settings.stall_timeout = 5;
    // The state folder is missing from this list: its path is set, but nothing is made there.
    for (const char* d : {"appdata", "common", "lib", "tmp", "fixed"}) {
        std::filesystem::create_directories(tree.Root() / d);
    }
    SetCurrentSettings(settings);
}

EnvTest::~EnvTest() { SetCurrentSettings(saved_); }

std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(Utf8Path(path), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A single quote cannot stand inside single quotes, so each one closes the quoting, adds an
// escaped quote and opens it again: it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& word) {
    std::string out = "'";
    for (char c : word) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

}  // namespace twsupport::test
