/*
 * Makes the proof key, state and addresses of a browser sign-in, and checks what the browser sends
 * back. make_proof_key draws 32 random bytes and encodes them as base64url for the verifier, then
 * hashes that text with SHA-256 for the challenge; make_sign_in_state draws 16 bytes the same way.
 * authorize_address puts the challenge and state into the query of the site's authorize page, with
 * the loopback callback as redirect. code_from_callback later accepts a callback only when its
 * state equals the one sent.
 */
#include "vesk/signin/pkce.hpp"

#include "vesk/base/sha256.hpp"
#include "vesk/platform/random.hpp"

namespace vesk::signin {
namespace {

// Encodes `size` random bytes as unpadded base64url, so 32 bytes give 43 characters and 16 give
// 22. When the random source cannot fill the buffer, it fails with the platform's text appended.
Result<std::string> random_text(std::size_t size) {
  std::string bytes(size, '\0');
  if (auto failure =
          platform::fill_secure_random(reinterpret_cast<std::uint8_t*>(bytes.data()), size)) {
    return CiteError::message("Could not make a sign-in key: " + *failure);
  }
  return base64url(bytes);
}

// What encodeURIComponent leaves as it is.
bool unreserved(unsigned char c) {
  // Every byte outside this set is escaped, including each byte of a multibyte UTF-8 character.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos;
}

// Escapes each byte with upper-case hex digits, high nibble first: ':' (0x3A) becomes %3A and a
// space becomes %20.
std::string uri_component(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (unreserved(byte)) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
  return out;
}

}  // namespace

// Uses the base64 alphabet with '-' and '_' in place of '+' and '/', and adds no '=' padding. A
// character is emitted each time 6 bits are held. For example, 32 bytes are 256 bits, which give
// 42 full characters plus 4 leftover bits.
std::string base64url(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t bits = 0;
  int held = 0;
  for (const char c : bytes) {
    // Bits shifted past 32 are lost, which does no harm: at most 13 bits are ever pending, and
    // only the low `held` of them are read.
    bits = (bits << 8) | static_cast<unsigned char>(c);
    held += 8;
    while (held >= 6) {
      held -= 6;
      out += kAlphabet[(bits >> held) & 63];
    }
  }
  // The leftover 2 or 4 bits are padded with zeros on the right.
  if (held > 0) out += kAlphabet[(bits << (6 - held)) & 63];
  return out;
}

// An empty result means SHA-256 could not be computed; make_proof_key turns that into an error.
std::string challenge_for(std::string_view verifier) {
  auto digest = sha256(verifier);
  if (!digest) return {};
  return base64url(std::string_view(reinterpret_cast<const char*>(digest->data()), digest->size()));
}

Result<ProofKey> make_proof_key() {
  auto verifier = random_text(32);
  if (!verifier) return std::move(verifier).error();
  ProofKey key;
  key.challenge = challenge_for(*verifier);
  if (key.challenge.empty()) {
    return CiteError::message(
        "Could not make a sign-in key: SHA-256 is not available on this computer.");
  }
  key.verifier = std::move(*verifier);
  return key;
}

Result<std::string> make_sign_in_state() { return random_text(16); }

std::string callback_address(std::uint16_t port) {
  return "http://127.0.0.1:" + std::to_string(port) + "/callback";
}

std::string authorize_address(std::string_view site, std::uint16_t port, std::string_view device,
                              std::string_view app, std::string_view challenge,
                              std::string_view state) {
  return std::string(site) +
         "/account/authorize/?redirect=" + uri_component(callback_address(port)) +
         "&device=" + uri_component(device) + "&app=" + uri_component(app) +
         "&challenge=" + uri_component(challenge) + "&state=" + uri_component(state);
}

// The state is compared before the error or the code is looked at. A missing, empty or different
// state is therefore refused even when an error text is present. An empty code counts as no code.
Result<std::string> code_from_callback(const Callback& callback, std::string_view state) {
  if (!callback.state || callback.state->empty() || *callback.state != state) {
    return CiteError::message(std::string(kStateMismatch));
  }
  if (callback.error) return CiteError::message(*callback.error);
  if (!callback.code || callback.code->empty()) return CiteError::message(std::string(kNoCode));
  return *callback.code;
}

}  // namespace vesk::signin
