#pragma once

// Zip archives written member by member, for tests that need a file of a known layout.

#include <string>
#include <utility>
#include <vector>

namespace twsupport::test {

// Writes `members` (name, content) into a new archive at `path`, each stored uncompressed,
// so that a member's bytes stand in the file as they are. Fails the test when it cannot.
void WriteStoredZip(const std::string& path,
                    const std::vector<std::pair<std::string, std::string>>& members);

// A support file at `path` of exactly `size` bytes: SupportInfo.txt with `info`, then a
// stored member "padding.bin" that makes up the size.
void WriteSupportFileOfSize(const std::string& path, const std::string& info, std::size_t size);

}  // namespace twsupport::test
