#pragma once

// The file that holds the store, apart from the SQL that works on it.

#include <string>

namespace twsupport::platform::registry {

// 1: a regular file (not a link), 0: nothing there, -1: something else (errno 0) or what
// could not be looked at (errno set).
int InspectStoreFile(const std::string& path);

// Makes sure the store file exists as a regular file of ours (not a link), creating it
// 0600 in folders created 0700 when it is missing; false with errno as InspectStoreFile.
bool EnsureStoreFile(const std::string& path);

}  // namespace twsupport::platform::registry
