/*
 * Puts into words what the verbs report about the configuration's download. One function only
 * returns its sentence, so the caller decides where it goes; the other prints its note itself, and
 * only when the output mode allows.
 */
#include "configuration_notes.h"

#include <cstdio>

#include "command.h"
#include "console_output.h"

namespace twsupport::cli {

std::string ConfigurationFailure(const cSupportConfiguration& config) {
    const std::string text = "the support configuration could not be had from " + config.ConfigFileURL();
    if (config.DownloadFailure().empty()) return text;
    return text + ": " + config.DownloadFailure();
}

void NoteUnverifiedConfiguration(const std::string& verb, const cSupportConfiguration& config) {
    if (Output().quiet || Output().json) return;
    // Both must hold: a configuration from another origin, or one not downloaded, brings no note.
    if (config.Origin() != ConfigurationOrigin::Http || !config.Downloaded()) return;
    Print(stderr,
                 "twsupport %s: note: the support configuration was fetched from %s without TLS, "
                 "so it could have been changed on the way; logins go only to the hosts of "
                 "upload_login_hosts and mail_login_hosts.\n",
                 verb.c_str(), ForTerminal(config.ConfigFileURL()).c_str());
}

}  // namespace twsupport::cli
