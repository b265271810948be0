#pragma once

// The steps of the library's conversations with servers, for a host that shows them (a
// command line's --verbose).

#include <functional>
#include <string>

#include "twsupport/export.h"

namespace twsupport {

// Receives one line at a time, as curl -v shows them: "* " for what the library did,
// "> " for a command or header line sent, "< " for one received. Passwords and other
// credentials (FTP's PASS, SMTP's AUTH and its answers, HTTP's Authorization) are shown as
// "****"; the data of files and mails is not shown. May be called on a worker thread.
using ConversationTrace = std::function<void(const std::string& line)>;

// Replaces the trace (none by default; an empty function for none). Set it while no
// transfer runs.
TWSUPPORT_API void SetConversationTrace(ConversationTrace trace);

}  // namespace twsupport
