#pragma once

// The registry editor's export format ("Windows Registry Editor Version 5.00"): UTF-16LE
// with a byte-order mark, CR LF line ends, one section per key.

#include <string>
#include <vector>

#include "platform/registry/backend.h"

namespace twsupport::platform::registry {

// The bytes of an export file holding `sections` in the order given.
std::string FormatExport(const std::vector<ExportSection>& sections);

// Writes `bytes` to `file` through a temporary sibling (0600, created exclusively, never
// through a link) that is renamed over it; false, with nothing left behind, on any failure.
bool WriteExportFile(const std::string& file, const std::string& bytes);

}  // namespace twsupport::platform::registry
