/*
 * Builds zip files through libzip with uncompressed members, so that tests can control an
 * archive's bytes and its exact size.
 */
#include "support/zip_writing.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>

namespace twsupport::test {

void WriteStoredZip(const std::string& path,
                    const std::vector<std::pair<std::string, std::string>>& members) {
    // The ASSERT macros return from the function on failure, which is why both writers return
    // void.
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr) << path << ": libzip error " << error;
    for (const auto& [name, content] : members) {
        // The source reads the caller's string, which outlives zip_close below.
        zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
        ASSERT_NE(source, nullptr) << zip_strerror(archive);
        const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
        ASSERT_GE(index, 0) << zip_strerror(archive);
        ASSERT_EQ(zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0), 0)
            << zip_strerror(archive);
    }
    // libzip reads the sources and writes the file only here.
    ASSERT_EQ(zip_close(archive), 0) << zip_strerror(archive);
}

// Writes the archive twice: first with empty padding to measure the overhead, then with the rest
// filled. A stored byte adds exactly one byte, so with an overhead of 300 a size of 1000 takes 700
// bytes of padding.
void WriteSupportFileOfSize(const std::string& path, const std::string& info, std::size_t size) {
    WriteStoredZip(path, {{"SupportInfo.txt", info}, {"padding.bin", ""}});
    const auto overhead = static_cast<std::size_t>(std::filesystem::file_size(path));
    // Guards the unsigned subtraction below, which would wrap round to a huge length.
    ASSERT_LE(overhead, size);
    WriteStoredZip(path, {{"SupportInfo.txt", info}, {"padding.bin", std::string(size - overhead, 'z')}});
    ASSERT_EQ(std::filesystem::file_size(path), size);
}

}  // namespace twsupport::test
