// SHA-256 through OpenSSL's libcrypto.

#include <openssl/evp.h>

#include "platform/files/files.h"
#include "platform/files/internal.h"

namespace twsupport::platform {

struct Sha256::Context {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
    // EVP_MD_CTX_new can return null, so ok_ records whether the digest really started. While it
    // is false, Update does nothing and Hex returns an empty string.
    ok_ = context_->ctx && EVP_DigestInit_ex(context_->ctx, EVP_sha256(), nullptr) == 1;
}

Sha256::~Sha256() = default;

Sha256::Sha256(const Sha256& other) : context_(std::make_unique<Context>()) {
    ok_ = other.ok_ && context_->ctx && EVP_MD_CTX_copy_ex(context_->ctx, other.context_->ctx) == 1;
}

Sha256& Sha256::operator=(const Sha256& other) {
    if (this != &other) {
        ok_ = other.ok_ && EVP_MD_CTX_copy_ex(context_->ctx, other.context_->ctx) == 1;
    }
    return *this;
}

void Sha256::Update(const void* data, std::size_t size) {
    if (ok_) ok_ = EVP_DigestUpdate(context_->ctx, data, size) == 1;
}

std::string Sha256::Hex() const {
    if (!ok_) return "";
    // EVP_DigestFinal_ex ends a context, which then takes no more data. Finishing a copy lets this
    // object go on with Update and give the digest of the longer input later.
    Sha256 copy(*this);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!copy.ok_ || EVP_DigestFinal_ex(copy.context_->ctx, digest, &length) != 1) return "";
    return fs::LowerHex(digest, length);
}

}  // namespace twsupport::platform
