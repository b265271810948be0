// The known_hosts reader on any text: whatever lines come before, a line appended after
// them is read as written (a revoked key is found, a listed type is listed), and a hashed
// name made for the host matches it.
#include <fuzzer/FuzzedDataProvider.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "platform/internet/known_hosts.h"

namespace {

using namespace twsupport::platform::known_hosts;

std::string Base64(const std::string& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string HashedName(const std::string& salt, const std::string& name) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha1(), salt.data(), static_cast<int>(salt.size()),
         reinterpret_cast<const unsigned char*>(name.data()), name.size(), digest, &length);
    return "|1|" + Base64(salt) + "|" + Base64(std::string(reinterpret_cast<char*>(digest), length));
}

// Letters and digits only, never empty: a name that no pattern character changes.
std::string Word(FuzzedDataProvider& in, const char* fallback) {
    std::string word;
    for (char c : in.ConsumeRandomLengthString(16)) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) word += c;
    }
    return word.empty() ? fallback : word;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const std::string host = Word(in, "host");
    const int port = in.ConsumeIntegralInRange<int>(1, 65535);
    const std::string type = "ssh-" + Word(in, "rsa");
    std::string blob = in.ConsumeRandomLengthString(64);
    if (blob.empty()) blob = "k";
    const std::string salt = in.ConsumeRandomLengthString(20) + "s";
    std::string text = in.ConsumeRemainingBytesAsString();
    FUZZ_CHECK(KeyType(text).size() <= 64);
    (void)IsRevoked(text, blob);
    if (!text.empty() && text.back() != '\n') text += '\n';
    const auto before = ListedTypes(text, host, port);

    const std::string key = Base64(blob);
    FUZZ_CHECK(IsRevoked(text + "@revoked * " + type + " " + key + "\n", blob));
    const std::string name = LookupName(host, port);
    for (const std::string& named : {name, HashedName(salt, name)}) {
        const auto listed = ListedTypes(text + named + " " + type + " " + key + "\n", host, port);
        FUZZ_CHECK(std::find(listed.begin(), listed.end(), type) != listed.end());
        // A marked line lists nothing.
        FUZZ_CHECK(ListedTypes(text + "@revoked " + named + " " + type + " " + key + "\n", host, port) ==
                   before);
    }
    // Nor does a line whose negation takes the host out.
    FUZZ_CHECK(ListedTypes(text + "*,!" + name + " " + type + " " + key + "\n", host, port) == before);
    return 0;
}
