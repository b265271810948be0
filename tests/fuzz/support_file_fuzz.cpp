// A support file read back: the information text that generation writes gives back the
// details and the support reference, and the details read from anyone's archive write and
// read back to themselves.
#include <fcntl.h>
#include <unistd.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "platform/archive/archive.h"
#include "text/line_grammar.h"
#include "text/support_info.h"
#include "twsupport/support_user_info.h"

namespace {

using twsupport::CSupportUserInfo;

std::string g_folder;

bool OneLine(const std::string& v) { return v.find_first_of("\r\n") == std::string::npos; }

// The text is trimmed as a whole, so the white space at the end of its last line goes.
bool NoTrailingBlank(const std::string& v) {
    return v.empty() || std::string(" \t\r\n\0", 5).find(v.back()) == std::string::npos;
}

std::string Fields(const CSupportUserInfo& u) {
    return u.ContactName() + '\x01' + u.Company() + '\x01' + u.Address() + '\x01' + u.Email() +
           '\x01' + u.Telephone();
}

void CheckWrittenTextReadsBack(FuzzedDataProvider& in) {
    std::string f[5];
    for (auto& v : f) v = in.ConsumeRandomLengthString(200);
    const std::string id = in.ConsumeRandomLengthString(100);
    const std::string subject = in.ConsumeRandomLengthString(100);
    const std::string body = in.ConsumeRandomLengthString(400);
    CSupportUserInfo written;
    written.SetContactName(f[0]);
    written.SetCompany(f[1]);
    written.SetAddress(f[2]);
    written.SetEmail(f[3]);
    written.SetTelephone(f[4]);
    const std::string file = twsupport::text::SupportInfoFileContent(
        twsupport::text::ComposeSupportInfoText(written.FullInformation(), id, subject, body));

    // The reference and the subject take one line each, whatever they hold.
    const std::string lines = twsupport::text::ComposeSupportInfoText("", id, subject, "");
    const auto breaks = static_cast<std::size_t>(!id.empty()) + !subject.empty();
    FUZZ_CHECK(static_cast<std::size_t>(std::count(lines.begin(), lines.end(), '\r')) == breaks);
    FUZZ_CHECK(static_cast<std::size_t>(std::count(lines.begin(), lines.end(), '\n')) == breaks);

    // Lines stay whole when no unencoded value holds a line end, and the subject and body
    // hold nothing that reads as a key line.
    if (!OneLine(f[0]) || !OneLine(f[1]) || !OneLine(f[3]) || !OneLine(f[4]) || !OneLine(id) ||
        (subject + body).find_first_of("=[") != std::string::npos) {
        return;
    }
    CSupportUserInfo read;
    read.SetFromFullInformation(file);
    FUZZ_CHECK(read.ContactName() == f[0]);
    FUZZ_CHECK(read.Company() == f[1]);
    FUZZ_CHECK(read.Email() == f[3]);
    // The address is encoded: its line ends and tabs come back, unless it spells a code.
    if (f[2].find('{') == std::string::npos) FUZZ_CHECK(read.Address() == f[2]);
    if (NoTrailingBlank(f[4])) FUZZ_CHECK(read.Telephone() == f[4]);

    const std::string bracketed = twsupport::text::BracketSupportId(id);
    std::string seen;
    twsupport::text::ForEachKeyValueLine(file, [&](const twsupport::text::KeyValueLine& line) {
        if (line.key == "[Support ID]") seen = line.value;
    });
    if (!id.empty() && NoTrailingBlank(bracketed)) FUZZ_CHECK(seen == bracketed);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_folder = twsupport::fuzz::UsePrivateFolders();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    CheckWrittenTextReadsBack(in);

    // The rest is an archive of anyone's making.
    const std::string archive = g_folder + "/support.zip";
    const std::string bytes = in.ConsumeRemainingBytesAsString();
    const int fd = ::open(archive.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()));
    ::close(fd);
    CSupportUserInfo user;
    user.SetFromFullInformation(
        twsupport::platform::GetZipMemberText(archive, twsupport::text::kSupportInfoName));
    // A value read from lines holds no CR LF pair, so its own text form reads back to it.
    CSupportUserInfo again;
    again.SetFromFullInformation(user.FullInformation());
    CSupportUserInfo expected = user;
    if (!NoTrailingBlank(user.Telephone())) expected.SetTelephone(again.Telephone());
    if (user.Address().find('{') != std::string::npos) expected.SetAddress(again.Address());
    FUZZ_CHECK(Fields(again) == Fields(expected));
    return 0;
}
