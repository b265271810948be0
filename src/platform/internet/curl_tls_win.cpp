#include <windows.h>
#include <wincrypt.h>

#include <string_view>

#include "platform/files/files.h"
#include "platform/internet/curl.h"

namespace twsupport::platform::curl {
namespace {

constexpr std::size_t kCaFileLimit = 16u << 20;

// The certificates of the system's trusted roots, as PEM.
std::string SystemRootsPem() {
    std::string pem;
    HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
    if (!store) return pem;
    PCCERT_CONTEXT cert = nullptr;
    while ((cert = CertEnumCertificatesInStore(store, cert)) != nullptr) {
        DWORD size = 0;
        if (!CryptBinaryToStringA(cert->pbCertEncoded, cert->cbCertEncoded,
                                  CRYPT_STRING_BASE64HEADER, nullptr, &size)) {
            continue;
        }
        std::string one(size, '\0');
        if (!CryptBinaryToStringA(cert->pbCertEncoded, cert->cbCertEncoded,
                                  CRYPT_STRING_BASE64HEADER, one.data(), &size)) {
            continue;
        }
        one.resize(size);
        while (!one.empty() && one.back() == '\0') one.pop_back();
        pem += one;
    }
    CertCloseStore(store, 0);
    return pem;
}

// Whether `pem` holds at least one certificate that Windows can read.
bool HoldsCertificate(const std::string& pem) {
    static constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
    for (std::size_t begin = pem.find("-----BEGIN CERTIFICATE-----"); begin != std::string::npos;
         begin = pem.find("-----BEGIN CERTIFICATE-----", begin + 1)) {
        const std::size_t end = pem.find(kEnd, begin);
        if (end == std::string::npos) return false;
        const auto length = static_cast<DWORD>(end + kEnd.size() - begin);
        DWORD size = 0;
        if (!CryptStringToBinaryA(pem.data() + begin, length, CRYPT_STRING_BASE64HEADER, nullptr,
                                  &size, nullptr, nullptr)) {
            continue;
        }
        std::string der(size, '\0');
        if (!CryptStringToBinaryA(pem.data() + begin, length, CRYPT_STRING_BASE64HEADER,
                                  reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr)) {
            continue;
        }
        if (PCCERT_CONTEXT cert = CertCreateCertificateContext(
                X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), size)) {
            CertFreeCertificateContext(cert);
            return true;
        }
    }
    return false;
}

}  // namespace

// Schannel takes a CA file as the only roots that it trusts, so the handle gets the file's
// certificates and the system's roots as one. A file that cannot be read is left to the
// library, which then fails the set-up for it as a bad CA file; so is one without a
// certificate, by a PEM block that the library refuses.
void TrustCaFile(CURL* handle, const std::string& file) {
    std::string pem;
    if (!ReadWholeFile(file, pem, kCaFileLimit)) {
        curl_easy_setopt(handle, CURLOPT_CAINFO, file.c_str());
        return;
    }
    if (HoldsCertificate(pem)) {
        pem += "\n";
        pem += SystemRootsPem();
    } else {
        pem = "-----BEGIN CERTIFICATE-----\n";
    }
    curl_blob blob{pem.data(), pem.size(), CURL_BLOB_COPY};
    curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &blob);
}

}  // namespace twsupport::platform::curl
