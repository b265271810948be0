// The special folders, the temporary folder, free space and the drive lists on Windows:
// the system's own places, or the settings where they are set (";" between drives).
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/files/files.h"
#include "twsupport/settings.h"

namespace twsupport::platform {
namespace {

std::string Env(const wchar_t* name) {
    wchar_t value[32768];
    const DWORD n = GetEnvironmentVariableW(name, value, 32768);
    std::string out;
    for (DWORD i = 0; i < n && i < 32768; ++i) out.push_back(static_cast<char>(value[i]));
    return out;
}

bool IsFolder(const std::string& path) {
    const DWORD a = GetFileAttributesA(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

class WindowsFolders : public ::testing::Test {
protected:
    WindowsFolders() : saved_(CurrentSettings()) {
        settings = saved_;
        settings.user_appdata.clear();
        settings.common_appdata.clear();
        settings.temp_dir.clear();
        settings.library_dir.clear();
        settings.fixed_drives.reset();
        settings.ram_drives.reset();
        SetCurrentSettings(settings);
    }
    ~WindowsFolders() override { SetCurrentSettings(saved_); }
    void Apply() { SetCurrentSettings(settings); }

    Settings settings;

private:
    Settings saved_;
};

TEST_F(WindowsFolders, TheSystemsOwnPlacesUnlessSet) {
    // The known folders, not the environment's words for them.
    const std::string roaming = GetSpecialFolder(kAppDataFolder);
    ASSERT_GT(roaming.size(), 16u);
    EXPECT_EQ(roaming.substr(roaming.size() - 16), "\\AppData\\Roaming");
    EXPECT_EQ(GetSpecialFolder(kCommonAppDataFolder), "C:\\ProgramData");
    EXPECT_TRUE(IsFolder(GetSpecialFolder(kAppDataFolder)));
    EXPECT_TRUE(IsFolder(GetSpecialFolder(kCommonAppDataFolder)));
    EXPECT_EQ(GetSpecialFolder(5), "");
    EXPECT_EQ(HomeFolder(), Env(L"USERPROFILE"));

    std::string temp = Env(L"TEMP");
    EXPECT_EQ(TempFolder(), temp);
    EXPECT_NE(temp.back(), '\\');

    settings.user_appdata = "D:\\roaming";
    settings.common_appdata = "D:\\shared";
    settings.temp_dir = temp + "\\";
    Apply();
    EXPECT_EQ(GetSpecialFolder(kAppDataFolder), "D:\\roaming");
    EXPECT_EQ(GetSpecialFolder(kCommonAppDataFolder), "D:\\shared");
    EXPECT_EQ(TempFolder(), temp);  // without its final separator

    // A temporary folder that is not there, or is a file, is none.
    settings.temp_dir = temp + "\\no such folder";
    Apply();
    EXPECT_EQ(TempFolder(), "");
    char exe[MAX_PATH];
    GetModuleFileNameA(nullptr, exe, MAX_PATH);
    settings.temp_dir = exe;
    Apply();
    EXPECT_EQ(TempFolder(), "");
    settings.temp_dir = "C:\\";
    Apply();
    EXPECT_EQ(TempFolder(), "C:\\");  // a drive's root keeps its separator

    // The folder of the program that holds the library.
    std::string folder = exe;
    folder.erase(folder.find_last_of('\\'));
    EXPECT_EQ(LibraryFolder(), folder);

    EXPECT_GT(FreeDiskSpace("C:\\"), 0.0);
    EXPECT_EQ(FreeDiskSpace(""), 0.0);
    EXPECT_EQ(FreeDiskSpace("Q:\\no\\such"), 0.0);
}

TEST_F(WindowsFolders, DriveLists) {
    struct Case {
        std::optional<std::string> fixed, ram;
        std::vector<std::string> want_fixed, want_ram;
    };
    const Case cases[] = {
        // ";" separates, as in PATH: the colon of a drive stays in its item.
        {"D:\\data;C:\\;;D:\\data", "R:\\", {"D:\\data", "C:\\"}, {"R:\\"}},
        {"", "", {}, {}},
    };
    for (const auto& c : cases) {
        settings.fixed_drives = c.fixed;
        settings.ram_drives = c.ram;
        Apply();
        EXPECT_EQ(GetDrivesOfType(kFixedDrive), c.want_fixed);
        EXPECT_EQ(GetDrivesOfType(kRamDrive), c.want_ram);
        EXPECT_TRUE(GetDrivesOfType(5).empty());
    }
    // The scan: the drives of that type, each a root, as the system lists them. Wine
    // shows C:\ and the whole Linux root as Z:\, both fixed.
    settings.fixed_drives.reset();
    settings.ram_drives.reset();
    Apply();
    const auto fixed = GetDrivesOfType(kFixedDrive);
    EXPECT_NE(std::find(fixed.begin(), fixed.end(), "C:\\"), fixed.end());
    EXPECT_TRUE(std::is_sorted(fixed.begin(), fixed.end()));
    for (const auto& d : fixed) EXPECT_EQ(GetDriveTypeA(d.c_str()), UINT{DRIVE_FIXED}) << d;
    for (const auto& d : GetDrivesOfType(kRamDrive)) {
        EXPECT_EQ(GetDriveTypeA(d.c_str()), UINT{DRIVE_RAMDISK}) << d;
    }
}

}  // namespace
}  // namespace twsupport::platform
