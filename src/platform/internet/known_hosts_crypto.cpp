/*
 * Decodes base64 and computes HMAC-SHA1 with OpenSSL, giving raw bytes in a std::string; the two
 * functions share no state and report failure as false or nullopt.
 */
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "platform/internet/known_hosts.h"

namespace twsupport::platform::known_hosts {

bool DecodeBase64(std::string_view in, std::string& out) {
    if (in.empty() || in.size() % 4 != 0) return false;
    out.assign(in.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(in.data()),
                                  static_cast<int>(in.size()));
    if (n < 0) return false;
    // "QQ==" decodes to n = 3, and its two "=" bring size down to 1; without this step zero bytes
    // would trail the result.
    std::size_t size = static_cast<std::size_t>(n);
    // The decoder counts the padding as bytes.
    for (std::size_t i = in.size(); i > 0 && in[i - 1] == '=' && size > 0; --i) --size;
    out.resize(size);
    return true;
}

std::optional<std::string> HmacSha1(std::string_view key, std::string_view data) {
    // Large enough for any OpenSSL digest; length then tells how many bytes SHA-1 filled.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest, &length)) {
        return std::nullopt;
    }
    return std::string(reinterpret_cast<const char*>(digest), length);
}

}  // namespace twsupport::platform::known_hosts
