// SHA-256 through the system's CNG (BCrypt).
#include "platform/files/files.h"
#include "platform/files/internal.h"

#include <windows.h>
#include <bcrypt.h>

namespace twsupport::platform {
namespace {

constexpr ULONG kDigestSize = 32;

// The provider is opened once and kept for the life of the process.
BCRYPT_ALG_HANDLE Provider() {
    // The initializer runs once even when threads race to it. A failed open is kept as null and
    // not tried again, so each later Sha256 starts with ok_ false.
    static const BCRYPT_ALG_HANDLE provider = [] {
        BCRYPT_ALG_HANDLE handle = nullptr;
        if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
            return BCRYPT_ALG_HANDLE{};
        }
        return handle;
    }();
    return provider;
}

}  // namespace

// Owns one hash handle, which stays null when creating or duplicating it failed.
struct Sha256::Context {
    BCRYPT_HASH_HANDLE hash = nullptr;
    ~Context() {
        if (hash) ::BCryptDestroyHash(hash);
    }
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
    const BCRYPT_ALG_HANDLE provider = Provider();
    ok_ = provider && BCRYPT_SUCCESS(::BCryptCreateHash(provider, &context_->hash, nullptr, 0, nullptr, 0, 0));
}

Sha256::~Sha256() = default;

// Duplicates the running state, so both objects can take further data independently; a copy of a
// failed digest has failed too.
Sha256::Sha256(const Sha256& other) : context_(std::make_unique<Context>()) {
    ok_ = other.ok_ && BCRYPT_SUCCESS(::BCryptDuplicateHash(other.context_->hash, &context_->hash, nullptr, 0, 0));
}

Sha256& Sha256::operator=(const Sha256& other) {
    if (this != &other) {
        // The duplicate is built aside, and replacing context_ destroys the old hash. If
        // duplicating fails, the old state is still dropped and ok_ becomes false.
        auto copy = std::make_unique<Context>();
        ok_ = other.ok_ && BCRYPT_SUCCESS(::BCryptDuplicateHash(other.context_->hash, &copy->hash, nullptr, 0, 0));
        context_ = std::move(copy);
    }
    return *this;
}

void Sha256::Update(const void* data, std::size_t size) {
    auto* bytes = static_cast<unsigned char*>(const_cast<void*>(data));  // BCrypt only reads it
    while (ok_ && size > 0) {
        // BCryptHashData takes a 32-bit length, so larger input goes in pieces of at most 1 GiB:
        // 2.5 GiB is passed as 1, 1 and 0.5. The first failure ends the loop and ok_ stays false.
        const ULONG piece = size > 0x40000000u ? 0x40000000u : static_cast<ULONG>(size);
        ok_ = BCRYPT_SUCCESS(::BCryptHashData(context_->hash, bytes, piece, 0));
        bytes += piece;
        size -= piece;
    }
}

std::string Sha256::Hex() const {
    if (!ok_) return "";
    // Finishing ends a hash object, so a copy is finished and the state goes on.
    Sha256 copy(*this);
    unsigned char digest[kDigestSize];
    if (!copy.ok_ || !BCRYPT_SUCCESS(::BCryptFinishHash(copy.context_->hash, digest, kDigestSize, 0))) return "";
    return fs::LowerHex(digest, kDigestSize);
}

}  // namespace twsupport::platform
