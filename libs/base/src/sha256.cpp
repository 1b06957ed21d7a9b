/*
 * Computes SHA-256 through OpenSSL's EVP digest interface, either incrementally or in one call.
 * Any OpenSSL failure sets a sticky flag, so later updates do nothing and finish returns an error
 * instead of a digest. The one-shot helpers build a hasher, feed it once and finish it, and the
 * hex form lowercases the 32-byte result.
 */
#include "vesk/base/sha256.hpp"

#include <openssl/evp.h>

#include "vesk/base/hex.hpp"

namespace vesk {
namespace {

CiteError unavailable() { return CiteError::message("SHA-256 is not available on this computer"); }

}  // namespace

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  // A failed allocation or a failed init both mark the hasher as failed, instead of leaving it
  // half set up.
  failed_ = context_ == nullptr || EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1;
}

Sha256::~Sha256() { EVP_MD_CTX_free(context_); }

void Sha256::update(std::string_view bytes) {
  if (failed_) return;
  // Once a step fails, the flag stays set and the remaining input is ignored.
  failed_ = EVP_DigestUpdate(context_, bytes.data(), bytes.size()) != 1;
}

Result<Sha256Digest> Sha256::finish() {
  if (failed_) return unavailable();
  Sha256Digest digest;
  unsigned int length = 0;
  // The digest is accepted only if OpenSSL reports exactly the digest's size in bytes.
  if (EVP_DigestFinal_ex(context_, digest.data(), &length) != 1 || length != digest.size()) {
    failed_ = true;
    return unavailable();
  }
  return digest;
}

Result<Sha256Digest> sha256(std::string_view bytes) {
  Sha256 hash;
  hash.update(bytes);
  return hash.finish();
}

Result<std::string> sha256_hex(std::string_view bytes) {
  auto digest = sha256(bytes);
  // Passes a hashing failure through unchanged, without formatting anything.
  if (!digest) return std::move(digest).error();
  return to_lower_hex(*digest);
}

}  // namespace vesk
