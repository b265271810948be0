#include "component/generator_state.h"
#include "platform/files/files.h"
#include "platform/archive/archive.h"
#include "text/support_info.h"
#include "text/text_functions.h"

namespace twsupport {
namespace {

const std::string kSaveFilter = std::string("Zip Files") + '\0' + "*.ZIP" + '\0';

// A zip file with a member named exactly SupportInfo.txt; a member whose name differs in
// letter case is not it (anyone may put a decoy beside the real one).
bool IsSupportFile(const std::string& Filename) {
    if (!platform::IsOrdinaryFile(Filename)) return false;
    if (!text::EqualsNoCase(platform::GetExtension(Filename), "zip")) return false;
    for (const auto& member : platform::ListZipMembers(Filename)) {
        if (member == text::kSupportInfoName) return true;
    }
    return false;
}

}  // namespace

void SupportFileGenerator::SaveSupportFile(const std::string& SupportFile,
                                           const std::string& DestFileName) {
    const std::string source = SupportFile.empty() ? m_->created_file : SupportFile;
    std::string destination = DestFileName;
    if (destination.empty()) {
        std::string title = m_->filename;
        destination = platform::ShowSaveDialog(*m_->ui, title, m_->filename, kSaveFilter, 0, "",
                                               "ZIP", "Save support file");
        m_->filename = title;
    }
    if (destination.empty()) return;

    const std::int32_t error =
        platform::ShellCopyFile(source, destination, "Saving Support file", *m_->ui, false, true);
    if (error == 0) {
        m_->Events().SaveFinished(destination);
    } else {
        // The text stays whole at the start, for hosts that look for it; a failure that is
        // not the user's answer then says why.
        const std::string why = platform::CopyFailureReason(source, destination, error);
        m_->Events().SaveError(destination, "error saving the transport file" + (why.empty() ? "" : ": " + why));
    }
}

bool SupportFileGenerator::VerifySupportFile(const std::string& Filename) {
    return IsSupportFile(Filename);
}

std::optional<std::string> SupportFileInformationText(const std::string& Filename) {
    if (!IsSupportFile(Filename)) return std::nullopt;
    return platform::ReadZipMemberText(Filename, text::kSupportInfoName);
}

void SupportFileGenerator::SetFilename(const std::string& path) {
    if (!VerifySupportFile(path)) return;
    const std::string info = SupportFileInformationText(path).value_or("");
    m_->user->SetFromFullInformation(info);
    ApplySupportInfoText(info);
    m_->filename = path;
}

}  // namespace twsupport
