#pragma once

// What the verbs say of the support configuration's download: why it failed, and that it
// came without TLS.

#include <string>

#include <twsupport/support_configuration.h>

namespace twsupport::cli {

// "the support configuration could not be had from URL", with the refused secure
// connection's cause when that was it.
std::string ConfigurationFailure(const cSupportConfiguration& config);

// On standard error (not with --quiet or --json): a configuration that was just fetched
// without TLS could have been changed on the way.
void NoteUnverifiedConfiguration(const std::string& verb, const cSupportConfiguration& config);

}  // namespace twsupport::cli
