#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "vesk/base/error.hpp"

struct evp_md_ctx_st;

// SHA-256, the one digest that names blobs, checks uploads and makes the
// sign-in's challenge. It fails only when libcrypto cannot give SHA-256.
namespace vesk {

using Sha256Digest = std::array<std::uint8_t, 32>;

// The digest of bytes given piece by piece, for what is too large to hold
// whole. Any failure of libcrypto is kept until finish().
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  // Adds `bytes` after the bytes added before.
  void update(std::string_view bytes);
  // The digest of all bytes added, or "SHA-256 is not available on this
  // computer". Called once; nothing may be added after it.
  Result<Sha256Digest> finish();

 private:
  evp_md_ctx_st* context_;
  bool failed_ = false;
};

// The digest of `bytes`, or why libcrypto could not make it.
Result<Sha256Digest> sha256(std::string_view bytes);
// The digest of `bytes` as 64 lower-case hex digits.
Result<std::string> sha256_hex(std::string_view bytes);

}  // namespace vesk
