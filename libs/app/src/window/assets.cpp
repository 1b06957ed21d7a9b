/*
 * Serves the page's files from an in-memory set of Brotli-compressed files. serve_asset maps a
 * request path to a file key and decompresses that file whole. It then adds a content type and,
 * for HTML, the content security policy built from the set's script hashes.
 */
#include "vesk/app/window/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <vector>

#include "vesk/app/window/app_context.hpp"

namespace vesk::app {
namespace {

const AssetFile* find(const AssetSet& set, std::string_view key) {
  // A binary search, so set.files must be sorted by key in ascending order.
  auto it =
      std::lower_bound(set.files.begin(), set.files.end(), key,
                       [](const AssetFile& file, std::string_view k) { return file.key < k; });
  if (it == set.files.end() || it->key != key) return nullptr;
  return &*it;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A "%" not followed by two hex digits stays as it is.
std::string percent_decoded(std::string_view text) {
  // Decoded bytes are not checked, so "%41" gives "A" and "%00" gives a NUL character.
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace

std::optional<std::string> asset_content(const AssetSet& set, std::string_view key) {
  const AssetFile* file = find(set, key);
  if (!file) return std::nullopt;
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::string out;
  std::size_t available_in = file->compressed.size();
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(file->compressed.data());
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  std::vector<std::uint8_t> buffer(64 * 1024);
  // Each pass decodes into the 64 KiB buffer and appends what was written. The loop stops on any
  // result other than needing more output, so truncated or corrupt input ends in a failure result.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t available_out = buffer.size();
    std::uint8_t* next_out = buffer.data();
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                           &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
  }
  BrotliDecoderDestroyInstance(state);
  // Only a complete stream counts; a failed or truncated one gives no content at all.
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

std::string asset_key_for_path(const AssetSet& set, std::string_view path) {
  // Only one trailing slash is removed, and before decoding, so an encoded "%2F" at the end stays.
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string p = percent_decoded(path);
  if (!p.empty() && p.front() == '/') p.erase(0, 1);
  if (p.empty()) p = "index.html";
  // For example, "/guide/" becomes "guide" and is tried as "/guide", "/guide.html" and
  // "/guide/index.html"; if none exists, "/index.html" is used.
  for (std::string key : {"/" + p, "/" + p + ".html", "/" + p + "/index.html"}) {
    if (find(set, key)) return key;
  }
  return "/index.html";
}

std::string_view asset_content_type(std::string_view key) {
  struct Type {
    std::string_view extension, type;
  };
  static constexpr Type kTypes[] = {{".html", "text/html; charset=utf-8"},
                                    {".js", "text/javascript; charset=utf-8"},
                                    {".css", "text/css; charset=utf-8"},
                                    {".png", "image/png"},
                                    {".svg", "image/svg+xml"},
                                    {".json", "application/json"},
                                    {".woff2", "font/woff2"}};
  for (const Type& t : kTypes) {
    // The first matching suffix wins; unknown extensions fall through to a generic binary type.
    if (key.ends_with(t.extension)) return t.type;
  }
  return "application/octet-stream";
}

std::optional<ServedAsset> serve_asset(const AssetSet& set, std::string_view path) {
  ServedAsset served;
  served.key = asset_key_for_path(set, path);
  auto body = asset_content(set, served.key);
  // No asset is served when the chosen key's content can't be decompressed, or when even the
  // "/index.html" fallback is absent.
  if (!body) return std::nullopt;
  served.body = std::move(*body);
  served.content_type = std::string(asset_content_type(served.key));
  if (served.key.ends_with(".html")) {
    served.content_security_policy = content_security_policy(
        std::vector<std::string>(set.script_hashes.begin(), set.script_hashes.end()));
  }
  return served;
}

}  // namespace vesk::app
