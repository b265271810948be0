// The outbox records, which anyone who can write the outbox folder (or a disk fault) may
// have changed: their text reads back as it was written, and two items whose records say
// anything at all are listed, each time well defined and in order.
//
// Input: two record texts separated by the first NUL byte.
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/files/files.h"
#include "platform/outbox/outbox.h"

namespace {

namespace outbox = twsupport::platform::outbox;

const char* const kIds[] = {"20200101_000000-0000000000000001", "20200101_000000-0000000000000002"};

std::string Folder() {
    static const std::string folder = [] {
        const std::string root = twsupport::fuzz::UsePrivateFolders();
        twsupport::Settings s = twsupport::CurrentSettings();
        s.outbox_dir = root + "/outbox";
        twsupport::SetCurrentSettings(s);
        return twsupport::platform::OutboxFolder();
    }();
    return folder;
}

bool WriteFile(const std::string& path, const std::string& content) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(content.data(), 1, content.size(), f) == content.size();
    return std::fclose(f) == 0 && ok;
}

// Fields made of the text: pieces between \x01 bytes, taken as key and value in turn; a
// key keeps no "=" and no line break, and an empty one is left out.
outbox::Fields FieldsOf(const std::string& text) {
    std::vector<std::string> pieces(1);
    for (char c : text) {
        if (c == '\x01') {
            pieces.emplace_back();
        } else {
            pieces.back() += c;
        }
    }
    outbox::Fields fields;
    for (std::size_t i = 0; i + 1 < pieces.size(); i += 2) {
        std::string key;
        for (char c : pieces[i]) {
            if (c != '=' && c != '\n') key += c;
        }
        if (!key.empty()) fields.emplace_back(key, pieces[i + 1]);
    }
    return fields;
}

std::int64_t SecondsInNanoseconds(std::int64_t seconds) {
    const __int128 ns = static_cast<__int128>(seconds) * 1000000000;
    if (ns > std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
    if (ns < std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(ns);
}

bool HasKey(const outbox::Item& item, const std::string& key) {
    for (const auto& [k, v] : item.fields) {
        if (k == key) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = input.find('\0');
    const std::string texts[] = {input.substr(0, nul),
                                 nul == std::string::npos ? "" : input.substr(nul + 1)};

    // The text: what it reads as is written back to the same fields, and fields written
    // read back as they were.
    for (const std::string& text : texts) {
        const outbox::Fields parsed = outbox::ParseFields(text);
        for (const auto& [k, v] : parsed) FUZZ_CHECK(!k.empty() && k.find('=') == std::string::npos && k.find('\n') == std::string::npos);
        FUZZ_CHECK(outbox::ParseFields(outbox::FormatFields(parsed)) == parsed);
        const outbox::Fields made = FieldsOf(text);
        FUZZ_CHECK(outbox::ParseFields(outbox::FormatFields(made)) == made);
    }

    // The records as items of a real outbox folder.
    const std::string folder = Folder();
    FUZZ_CHECK(!folder.empty());
    for (int i = 0; i < 2; ++i) {
        FUZZ_CHECK(WriteFile(folder + "/" + kIds[i] + ".zip", "PK"));
        FUZZ_CHECK(WriteFile(folder + "/" + kIds[i] + ".record", texts[i]));
    }
    std::vector<outbox::Item> items;
    FUZZ_CHECK(outbox::List(items));
    FUZZ_CHECK(items.size() == 2);
    for (std::size_t i = 0; i < items.size(); ++i) {
        const outbox::Item& item = items[i];
        if (!HasKey(item, "queued_ns")) FUZZ_CHECK(item.queued_ns == SecondsInNanoseconds(item.queued));
        if (i > 0) {
            const outbox::Item& before = items[i - 1];
            FUZZ_CHECK(before.queued_ns < item.queued_ns ||
                       (before.queued_ns == item.queued_ns && before.id < item.id));
        }
        outbox::Item found;
        FUZZ_CHECK(outbox::Find(item.id, found));
        FUZZ_CHECK(found.queued_ns == item.queued_ns && found.fields == item.fields);
    }
    return 0;
}
