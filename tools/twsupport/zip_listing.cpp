/*
 * Reads zip archives with libzip and formats what was read. ListZipMembers takes the members'
 * directory entries only, while TestZipMembers decompresses the data to find what is broken; both
 * go through Open and give nullopt when that fails. MembersJson turns a finished list into JSON,
 * with times from FormatTimeIso.
 */
#include "zip_listing.h"

#include <zip.h>

#include <cstdio>
#include <memory>

#include "system.h"

namespace twsupport::cli {
namespace {

struct Closer {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, Closer>;

Archive Open(const std::string& path) {
    int error = 0;
    return Archive(zip_open(path.c_str(), ZIP_RDONLY, &error));
}

}  // namespace

std::optional<std::vector<ZipMember>> ListZipMembers(const std::string& path) {
    const Archive archive = Open(path);
    if (!archive) return std::nullopt;
    std::vector<ZipMember> members;
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        // A member whose entry cannot be read is left out, so the list may be shorter than count.
        if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(i), 0, &st) != 0) continue;
        ZipMember m;
        // st.name points into memory of the archive, so the name is copied before Closer discards
        // it. Fields that libzip does not mark valid keep their defaults, such as size 0.
        if (st.valid & ZIP_STAT_NAME) m.name = st.name;
        if (st.valid & ZIP_STAT_SIZE) m.size = st.size;
        if (st.valid & ZIP_STAT_COMP_SIZE) m.compressed_size = st.comp_size;
        if (st.valid & ZIP_STAT_MTIME) m.modified = st.mtime;
        members.push_back(std::move(m));
    }
    return members;
}

std::optional<std::vector<DamagedMember>> TestZipMembers(const std::string& path) {
    const Archive archive = Open(path);
    if (!archive) return std::nullopt;
    std::vector<DamagedMember> damaged;
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    std::vector<char> chunk(64 * 1024);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const char* name = zip_get_name(archive.get(), index, 0);
        // A member whose name cannot be had is reported by its index from zero, so the third is
        // "#2".
        const std::string member = name ? name : "#" + std::to_string(i);
        zip_file_t* file = zip_fopen_index(archive.get(), index, 0);
        if (file == nullptr) {
            damaged.push_back({member, zip_strerror(archive.get())});
            continue;
        }
        // libzip compares the CRC when the last byte has been read.
        zip_int64_t n = 0;
        while ((n = zip_fread(file, chunk.data(), chunk.size())) > 0) {
        }
        // The reason must be fetched before zip_fclose, which frees the handle that holds it.
        if (n < 0) damaged.push_back({member, zip_file_strerror(file)});
        zip_fclose(file);
    }
    return damaged;
}

namespace {
std::string FormatLocalTime(std::time_t when, const char* format, long* utc_offset = nullptr) {
    const std::tm local = LocalTime(when, utc_offset);
    char buffer[40];
    std::strftime(buffer, sizeof buffer, format, &local);
    return buffer;
}
}  // namespace

std::string FormatTimeIso(std::time_t when) {
    // The offset is written here: some C runtimes' %z gives the zone's name.
    long offset = 0;
    std::string text = FormatLocalTime(when, "%Y-%m-%dT%H:%M:%S", &offset);
    // The sign is split off first, so that hours and minutes both come from a positive number: an
    // offset of -12600 gives 210 minutes and "-03:30".
    const long minutes = (offset < 0 ? -offset : offset) / 60;
    char zone[40];
    std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return text + zone;
}

std::string FormatTime(std::time_t when) { return FormatLocalTime(when, "%Y-%m-%d %H:%M"); }

nlohmann::json MembersJson(const std::vector<ZipMember>& members) {
    // Made an array explicitly, so that an empty member list prints as [] and not null.
    nlohmann::json list = nlohmann::json::array();
    for (const auto& m : members) {
        list.push_back({{"name", m.name},
                        {"size", m.size},
                        {"compressed_size", m.compressed_size},
                        {"modified", FormatTimeIso(m.modified)}});
    }
    return list;
}

}  // namespace twsupport::cli
