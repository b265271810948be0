#include "component/generator_state.h"

namespace twsupport {

SupportFileTransmitStatus SupportFileGenerator::TransmitSupportFile(const std::string&,
                                                                    const std::string&,
                                                                    const std::string&,
                                                                    const std::string&, bool) {
    return sftfNoInternet;
}

SupportFileTransmitStatus SupportFileGenerator::SendSupportFile(const std::string&,
                                                                const std::string&,
                                                                const std::string&) {
    return sftfNoInternet;
}

SupportFileTransmitStatus SupportFileGenerator::CanUpload(const std::string& Filename) {
    m_->sent_file = Filename;
    return sftfNoInternet;
}

std::string SupportFileGenerator::UploadLocation() const { return ""; }
std::int32_t SupportFileGenerator::WarningSize() const { return 0; }
std::int32_t SupportFileGenerator::MaximumSize() const { return 0; }

}  // namespace twsupport
