#include <windows.h>

#include <string>

#include "platform/files/files.h"
#include "platform/settings_files.h"
#include "platform/syscalls.h"

namespace twsupport::platform {

std::vector<std::string> SettingsFiles() {
    std::vector<std::string> files;
    // ProgramData lets every user add folders and files: the machine's file counts only in
    // a Tarnwell folder that standard users cannot write to (an installer sets its ACL),
    // as /etc is root's. (The check reads no setting.)
    if (const std::string machine = sys::KnownFolder(sys::KnownFolderId::ProgramData);
        !machine.empty() && OthersCannotWrite(machine, "Tarnwell")) {
        files.push_back(machine + "\\Tarnwell\\twsupport.conf");
    }
    if (const std::string user = sys::KnownFolder(sys::KnownFolderId::RoamingAppData); !user.empty()) {
        files.push_back(user + "\\Tarnwell\\twsupport.conf");
    }
    return files;
}

std::optional<std::string> EnvironmentValue(const std::string& name) {
    const std::wstring wide(name.begin(), name.end());  // the names are ASCII
    std::wstring value(256, L'\0');
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        const DWORD n = GetEnvironmentVariableW(wide.c_str(), value.data(),
                                                static_cast<DWORD>(value.size()));
        if (n == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();  // set, and empty
        }
        if (n < value.size()) {
            value.resize(n);
            return sys::Narrow(value);
        }
        value.resize(n);
    }
}

}  // namespace twsupport::platform
