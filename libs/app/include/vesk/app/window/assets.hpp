#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

// The front end, compiled into the program: each file Brotli-compressed under
// its key ("/" and its path in web/), served from memory and decompressed per
// request. A lookup is exact, so no request path can reach the file system.
namespace vesk::app {

struct AssetFile {
  std::string_view key;         // "/index.html", "/shell/titlebar.js"
  std::string_view compressed;  // one Brotli stream
};

struct AssetSet {
  std::span<const AssetFile> files;                 // ascending by key
  std::span<const std::string_view> script_hashes;  // "'sha256-…'", one per .js key, by key
};

// The set the build embedded (a generated table).
const AssetSet& embedded_assets();

// The file's content, decompressed; nothing when the key is absent.
std::optional<std::string> asset_content(const AssetSet& set, std::string_view key);

// The key a request path is served from: the path loses a trailing "/", is
// percent-decoded and loses its leading "/" (empty gives "index.html"); then
// "/p", "/p.html" and "/p/index.html" are tried, and "/index.html" stands in
// when none is there, even for a missing script.
std::string asset_key_for_path(const AssetSet& set, std::string_view path);

// The media type by the key's extension.
std::string_view asset_content_type(std::string_view key);

struct ServedAsset {
  std::string key;
  std::string content_type;
  std::string body;
  std::optional<std::string> content_security_policy;  // on .html only
};

// What a request for `path` is answered with. Nothing only when the set has no
// "/index.html" or its content cannot be decompressed.
std::optional<ServedAsset> serve_asset(const AssetSet& set, std::string_view path);

}  // namespace vesk::app
