/*
 * Computes SHA-256 through OpenSSL's EVP interface: the constructor starts the digest, each update
 * feeds it more bytes in order, and hex_digest ends it.
 */
#include "util/sha256.hpp"

#include <openssl/evp.h>

namespace qm {

struct Sha256::Context {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
    EVP_DigestInit_ex(context_->ctx, EVP_sha256(), nullptr);
}

// Defined here because the unique_ptr needs the complete Context to delete it.
Sha256::~Sha256() = default;

void Sha256::update(const void* data, std::size_t size) {
    EVP_DigestUpdate(context_->ctx, data, size);
}

std::string Sha256::hex_digest() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Ends the digest: no update may follow, as only the constructor initialises the context.
    EVP_DigestFinal_ex(context_->ctx, digest, &length);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out(static_cast<std::size_t>(length) * 2, '0');
    for (unsigned int i = 0; i < length; ++i) {
        out[2 * i] = hex[digest[i] >> 4];
        out[2 * i + 1] = hex[digest[i] & 0xF];
    }
    return out;
}

std::string sha256_hex(std::string_view bytes) {
    Sha256 hasher;
    hasher.update(bytes);
    return hasher.hex_digest();
}

}  // namespace qm
