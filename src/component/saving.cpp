#include "component/generator_state.h"

namespace twsupport {

void SupportFileGenerator::SaveSupportFile(const std::string&, const std::string&) {}
bool SupportFileGenerator::VerifySupportFile(const std::string&) { return false; }
void SupportFileGenerator::SetFilename(const std::string&) {}

}  // namespace twsupport
