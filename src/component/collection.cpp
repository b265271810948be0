#include "component/generator_state.h"
#include "platform/file_services.h"

namespace twsupport {

void SupportFileGenerator::ClearFiles() {
    m_->files.clear();
    m_->support_file_size = 0;
}

bool SupportFileGenerator::AddFile(const std::string& sFileName) {
    return Fail(sfeFileDoesNotExist, "AddFile",
                "The file you were trying to add to the support file does not exist - " +
                    sFileName);
}

bool SupportFileGenerator::AddRegistryKey(std::int32_t, const std::string& RegKey) {
    return Fail(sfeRegDoesNotExist, "AddRegistryKey",
                "The Regsitry key you were trying to add to the support file does not exist - " +
                    RegKey);
}

void SupportFileGenerator::ClearRegistryKeys() {
    for (const auto& entry : m_->registry_keys) {
        const auto nul = entry.find('\0');
        if (nul != std::string::npos) platform::DeleteFileQuiet(entry.substr(nul + 1));
    }
    m_->registry_keys.clear();
}

}  // namespace twsupport
