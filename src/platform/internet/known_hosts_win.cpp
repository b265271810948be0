/*
 * Decodes base64 through CryptoAPI and computes HMAC-SHA1 through CNG, both into raw bytes. The
 * two functions are independent: each call opens and closes what it needs, so nothing is shared
 * between calls. Failure comes back as false or nullopt.
 */
#include <windows.h>
#include <bcrypt.h>
#include <wincrypt.h>

#include "platform/internet/known_hosts.h"

namespace twsupport::platform::known_hosts {

bool DecodeBase64(std::string_view in, std::string& out) {
    // CryptStringToBinaryA takes blanks and a missing padding too: the same strictness as
    // the other side comes first.
    if (in.empty() || in.size() % 4 != 0) return false;
    for (std::size_t i = 0; i < in.size(); ++i) {
        const char c = in[i];
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '+' || c == '/';
        // "=" passes only as the last character, or as the one before it when another "=" follows:
        // "QQ==" is accepted, "QQ=A" and "Q===" are not.
        const bool padding = c == '=' && i + 2 >= in.size() &&
                             (i + 1 == in.size() || in[i + 1] == '=');
        if (!letter && !padding) return false;
    }
    // Capacity on the way in, bytes written on the way out: for "QQ==" it goes from 3 to 1.
    DWORD size = static_cast<DWORD>(in.size() / 4 * 3);
    out.assign(size, '\0');
    if (!CryptStringToBinaryA(in.data(), static_cast<DWORD>(in.size()), CRYPT_STRING_BASE64,
                              reinterpret_cast<BYTE*>(out.data()), &size, nullptr, nullptr)) {
        return false;
    }
    out.resize(size);
    return true;
}

std::optional<std::string> HmacSha1(std::string_view key, std::string_view data) {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA1_ALGORITHM, nullptr,
                                                    BCRYPT_ALG_HANDLE_HMAC_FLAG))) {
        return std::nullopt;
    }
    // A SHA-1 digest is 20 bytes, and BCryptFinishHash wants exactly that size.
    std::string digest(20, '\0');
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool ok = BCRYPT_SUCCESS(BCryptCreateHash(
        algorithm, &hash, nullptr, 0,
        reinterpret_cast<PUCHAR>(const_cast<char*>(key.data())), static_cast<ULONG>(key.size()), 0));
    // After a failed step the later ones are skipped, but control still reaches the cleanup below.
    ok = ok && BCRYPT_SUCCESS(BCryptHashData(
                   hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())),
                   static_cast<ULONG>(data.size()), 0));
    ok = ok && BCRYPT_SUCCESS(BCryptFinishHash(hash, reinterpret_cast<PUCHAR>(digest.data()),
                                               static_cast<ULONG>(digest.size()), 0));
    if (hash) BCryptDestroyHash(hash);
    BCryptCloseAlgorithmProvider(algorithm, 0);
    if (!ok) return std::nullopt;
    return digest;
}

}  // namespace twsupport::platform::known_hosts
