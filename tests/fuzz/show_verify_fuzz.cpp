// `show` and `verify` on a file of anyone's making: neither crashes, `show` takes a file for
// a support file exactly when `verify` does, and what `show` reads of it is what the
// component reads back through SetFilename: the member named exactly SupportInfo.txt, the
// same contact details.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "shown_file.h"
#include "twsupport/twsupport.h"

namespace {

std::string g_file;

std::string Fields(const twsupport::CSupportUserInfo& u) {
    return u.ContactName() + '\x01' + u.Company() + '\x01' + u.Address() + '\x01' + u.Email() +
           '\x01' + u.Telephone();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_file = twsupport::fuzz::UsePrivateFolders() + "/input.zip";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace twsupport;
    const int fd = ::open(g_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(::write(fd, data, size) == static_cast<ssize_t>(size));
    ::close(fd);

    ScriptedUserInterface ui;
    SimpleEventLoop loop;
    SupportFileGenerator generator({&ui, &loop});
    const cli::ShownFile shown = cli::ReadShownFile(generator, g_file);
    const bool verified = generator.VerifySupportFile(g_file);
    FUZZ_CHECK(shown.support_file == verified);
    const auto text = SupportFileInformationText(g_file);
    FUZZ_CHECK(!text || verified);
    FUZZ_CHECK(shown.fields.has_value() == text.has_value());
    if (verified) {
        // The listing that `show` prints holds the member that made it a support file.
        FUZZ_CHECK(shown.members.has_value());
        FUZZ_CHECK(std::any_of(shown.members->begin(), shown.members->end(),
                               [](const cli::ZipMember& m) { return m.name == "SupportInfo.txt"; }));
    }
    if (!shown.fields) return 0;

    SupportFileGenerator reader({&ui, &loop});
    reader.SetFilename(g_file);
    FUZZ_CHECK(reader.Filename() == g_file);
    FUZZ_CHECK(Fields(*reader.SupportUserInfo()) == Fields(shown.fields->details));
    return 0;
}
