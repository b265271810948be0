#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "platform/internet/curl.h"

namespace twsupport::platform::curl {
namespace {

// Runs when the library has set up its TLS context with the system's store.
CURLcode AddExtraCa(CURL*, void* ssl_ctx, void* user) {
    const auto* file = static_cast<const std::string*>(user);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    if (!store || X509_STORE_load_file(store, file->c_str()) != 1) {
        ERR_clear_error();
        return CURLE_SSL_CACERT_BADFILE;
    }
    return CURLE_OK;
}

}  // namespace

void TrustCaFile(CURL* handle, const std::string& file) {
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, &AddExtraCa);
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, const_cast<std::string*>(&file));
}

}  // namespace twsupport::platform::curl
