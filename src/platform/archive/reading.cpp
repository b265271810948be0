// Reading archives: member count, names and the content of one member.

#include <zip.h>

#include <algorithm>
#include <limits>

#include "platform/archive/archive.h"
#include "platform/files/files.h"

namespace twsupport::platform {
namespace {

// A read-only archive, opened fresh for each operation and discarded at the end.
class Reader {
public:
    explicit Reader(const std::string& path) {
        // Only a regular file is read; a FIFO or device at that name must not block us.
        FileInfo info;
        const int fd = OpenRegularFile(path, info);
        if (fd < 0) return;
        int error = 0;
        za_ = zip_fdopen(fd, 0, &error);  // owns fd on success
        if (za_ == nullptr) CloseReadFile(fd);
    }
    ~Reader() {
        if (za_ != nullptr) zip_discard(za_);
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    zip_t* get() const { return za_; }
    zip_int64_t Count() const { return za_ == nullptr ? 0 : zip_get_num_entries(za_, 0); }

private:
    zip_t* za_ = nullptr;
};

}  // namespace

std::int16_t CountZipMembers(const std::string& ArchivePath) {
    const zip_int64_t count = Reader(ArchivePath).Count();
    if (count <= 0) return 0;
    return static_cast<std::int16_t>(
        std::min<zip_int64_t>(count, std::numeric_limits<std::int16_t>::max()));
}

std::vector<std::string> ListZipMembers(const std::string& ArchivePath) {
    std::vector<std::string> names;
    Reader reader(ArchivePath);
    const zip_int64_t count = reader.Count();
    if (count <= 0) return names;
    names.reserve(static_cast<std::size_t>(count));
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(reader.get(), static_cast<zip_uint64_t>(i), 0);
        // Keep the indexes: a member whose name cannot be read stands as "".
        names.emplace_back(name != nullptr ? name : "");
    }
    return names;
}

std::string GetZipMemberText(const std::string& ArchivePath, const std::string& MemberName) {
    return ReadZipMemberText(ArchivePath, MemberName).value_or("");
}

std::optional<std::string> ReadZipMemberText(const std::string& ArchivePath,
                                             const std::string& MemberName) {
    Reader reader(ArchivePath);
    if (reader.get() == nullptr || MemberName.empty()) return std::nullopt;
    const zip_int64_t index = zip_name_locate(reader.get(), MemberName.c_str(), 0);
    if (index < 0) return std::nullopt;
    const auto at = static_cast<zip_uint64_t>(index);

    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(reader.get(), at, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) != 0 &&
        st.size > kMemberTextLimit) {
        return std::nullopt;
    }
    zip_file_t* file = zip_fopen_index(reader.get(), at, 0);
    if (file == nullptr) return std::nullopt;

    // The header's size is not trusted: stop one byte past the limit whatever it says.
    std::string text;
    char chunk[64 * 1024];
    bool ok = true;
    for (;;) {
        const zip_int64_t n = zip_fread(file, chunk, sizeof chunk);
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0) break;
        text.append(chunk, static_cast<std::size_t>(n));
        if (text.size() > kMemberTextLimit) {
            ok = false;
            break;
        }
    }
    if (zip_fclose(file) != 0) ok = false;
    if (!ok) return std::nullopt;
    return text;
}

}  // namespace twsupport::platform
