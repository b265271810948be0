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

// Copies `source` to the destination, named or chosen in the save dialog, or moves the
// created file there, and raises the outcome.
void SaveTo(SupportFileGenerator::State& m, const std::string& source, const std::string& DestFileName,
            bool move) {
    std::string destination = DestFileName;
    if (destination.empty()) {
        std::string title = m.filename;
        destination = platform::ShowSaveDialog(*m.ui, title, m.filename, kSaveFilter, 0, "", "ZIP",
                                               "Save support file");
        m.filename = title;
    }
    if (destination.empty()) return;

    const std::int32_t error =
        platform::ShellCopyFile(source, destination, "Saving Support file", *m.ui, move, true);
    if (error == 0) {
        // Moved away, the file is the host's: nothing here deletes it any more.
        if (move) m.ReleaseCreatedFile();
        m.Events().SaveFinished(destination);
        return;
    }
    // The text stays whole at the start, for hosts that look for it; a failure that is not
    // the user's answer then says why.
    const std::string why = platform::CopyFailureReason(source, destination, error);
    m.Events().SaveError(destination, "error saving the transport file" + (why.empty() ? "" : ": " + why));
}

}  // namespace

void SupportFileGenerator::SaveSupportFile(const std::string& SupportFile,
                                           const std::string& DestFileName) {
    SaveTo(*m_, SupportFile.empty() ? m_->created_file : SupportFile, DestFileName, false);
}

void SupportFileGenerator::MoveSupportFile(const std::string& DestFileName) {
    // A copy of its own: the name goes when the file does.
    const std::string source = m_->created_file;
    SaveTo(*m_, source, DestFileName, true);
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
