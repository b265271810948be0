#include "component/generator_state.h"
#include "text/text_functions.h"

namespace twsupport {

SupportFileGenerateStatus SupportFileGenerator::GenerateSupportFile(bool Synchronous) {
    if (!m_->user->InfoSufficient(false)) return sfgfNoUserInfo;
    Cleanup();  // placeholder until generation lands
    if (Synchronous) return BuildSupportFile();
    m_->tmrStartAsyncGenerate.Enable();
    return sfgfOK;
}

SupportFileGenerateStatus SupportFileGenerator::BuildSupportFile() {
    const std::string answer = m_->ui->InputBox(
        "Please confirm your e-mail address\n\nIt is important that this is your current email "
        "address or replies from Technical Support will not reach you.",
        "Generate Tarnwell Support File", m_->user->Email());
    if (answer.empty()) return sfgfUserCancelled;
    m_->user->SetEmail(answer);
    m_->Events().CreationStarted();
    return sfgfOK;
}

float CreationProgressValue(std::int32_t, std::int32_t, std::int32_t) { return 0; }
void ReadMajorStatus(const std::string&, std::int32_t&, std::int32_t&) {}

}  // namespace twsupport
