#pragma once

// What `show` reads of a support file: the information text that the component reads (the
// member named exactly SupportInfo.txt), its fields as the writer lays them out, and the
// members.

#include <twsupport/twsupport.h>

#include <optional>
#include <string>
#include <vector>

#include "zip_listing.h"

namespace twsupport::cli {

// The fields of SupportInfo.txt as its writer lays them out: the key lines, then after an
// empty line the message, which ends with two empty lines.
struct InfoFields {
    CSupportUserInfo details;
    std::string support_id;
    std::string subject;
    std::string body;
};

InfoFields ReadInfoText(const std::string& text);

struct ShownFile {
    bool support_file = false;                       // as `verify` says
    std::optional<std::vector<ZipMember>> members;   // nullopt: no zip archive
    std::optional<InfoFields> fields;                // nullopt: no text that can be read
};

ShownFile ReadShownFile(SupportFileGenerator& generator, const std::string& path);

}  // namespace twsupport::cli
