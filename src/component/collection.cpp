#include <limits>

#include "component/generator_state.h"
#include "platform/files/files.h"
#include "text/text_functions.h"
#include "twsupport/registry.h"
#include "twsupport/user_interface.h"

namespace twsupport {

void SupportFileGenerator::ClearFiles() {
    m_->files.clear();
    DropFromShownPlan(*m_, SupportFileGroup::AddedByHost);
    m_->support_file_size = 0;
}

bool SupportFileGenerator::AddFile(const std::string& sFileName) {
    if (!platform::OrdinaryFileMatches(sFileName)) {
        return Fail(sfeFileDoesNotExist, "AddFile",
                    "The file you were trying to add to the support file does not exist - " +
                        sFileName);
    }
    m_->files.push_back(sFileName);

    // Every entry the name matches counts, folders with -1 as the platform measures them.
    const double sum = platform::SizeOfMatches(sFileName);
    // The total saturates instead of wrapping past the 32-bit range.
    constexpr double kMax = std::numeric_limits<std::int32_t>::max();
    const double total = static_cast<double>(m_->support_file_size) + (sum > 0 ? sum : 0);
    m_->support_file_size = total >= kMax ? std::numeric_limits<std::int32_t>::max()
                                          : static_cast<std::int32_t>(total);
    return true;
}

bool SupportFileGenerator::AddRegistryKey(std::int32_t hKey, const std::string& RegKey) {
    if (!RegKeyExists(hKey, RegKey)) {
        return Fail(sfeRegDoesNotExist, "AddRegistryKey",
                    "The Regsitry key you were trying to add to the support file does not exist - " +
                        RegKey);
    }
    const std::string key = (!RegKey.empty() && RegKey.front() == '\\') ? RegKey : "\\" + RegKey;

    bool started = false;
    std::string export_file;
    // The names are fixed, so they live in a folder of the user's own: another user's
    // export of the same key in the shared temporary folder cannot get in the way.
    const std::string folder = platform::PrivateTempFolder();
    if (!folder.empty()) {
        // A key name may hold "/", which must not lead the export out of the folder.
        export_file = folder + "/" + RootKeyName(hKey) +
                      text::ReplaceAll(text::ReplaceAll(key, "\\", "_"), "/", "_") + ".reg";
        m_->ui->SetBusy(true);
        started = ExportRegKey(hKey, key.substr(1), export_file);
        m_->ui->DoEvents();
        m_->ui->SetBusy(false);
    }
    if (!started) {
        return Fail(sfeRegDoesNotExist, "AddRegistryKey",
                    "The Regsitry key you were trying to add could not be extracted - " + key);
    }
    std::string entry = std::to_string(hKey) + key;
    entry.push_back('\0');
    entry += export_file;
    m_->registry_keys.push_back(std::move(entry));
    return true;
}

void SupportFileGenerator::ClearRegistryKeys() {
    for (const auto& entry : m_->registry_keys) {
        const auto nul = entry.find('\0');
        if (nul != std::string::npos) platform::DeleteFileQuiet(entry.substr(nul + 1));
    }
    m_->registry_keys.clear();
    DropFromShownPlan(*m_, SupportFileGroup::RegistryExport);
}

}  // namespace twsupport
