/*
 * Checks the embedded web assets against the files under VESK_WEB_DIR. Each embedded file must
 * match its disk copy byte for byte, and each .js file has one hash source, in file order, equal
 * to what openssl and base64 compute. Request paths resolve to keys, with unknown or malformed
 * ones falling back to /index.html, and served pages carry the policy built from all script
 * hashes.
 */
#include "vesk/app/window/assets.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "vesk/app/window/app_context.hpp"

namespace vesk::app {
namespace {

namespace fs = std::filesystem;

std::string disk_file(const std::string& key) {
  // Each key starts with '/', so it is appended directly to the folder.
  std::ifstream in(std::string(VESK_WEB_DIR) + key, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The hash source as the openssl command line computes it.
std::string openssl_hash_source(const std::string& key) {
  // The path is single-quoted for the shell, and base64 -w0 writes the digest as one unwrapped
  // line.
  const std::string command =
      "openssl dgst -sha256 -binary '" + std::string(VESK_WEB_DIR) + key + "' | base64 -w0";
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[128];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
  }
  // If popen fails, out stays empty and the hash comparison fails.
  return "'sha256-" + out + "'";
}

TEST(AssetsTest, EveryEmbeddedFileComesOutByteForByte) {
  const AssetSet& set = embedded_assets();
  ASSERT_FALSE(set.files.empty());
  std::size_t scripts = 0;
  for (const AssetFile& file : set.files) {
    auto content = asset_content(set, file.key);
    ASSERT_TRUE(content) << file.key;
    EXPECT_EQ(*content, disk_file(std::string(file.key))) << file.key;
    if (file.key.ends_with(".js")) ++scripts;
  }
  // One hash per script, counted over the same file list.
  EXPECT_EQ(set.script_hashes.size(), scripts);
  EXPECT_FALSE(asset_content(set, "/nope.js"));
}

TEST(AssetsTest, HashSourcesAreTheDigestsOfTheScripts) {
  const AssetSet& set = embedded_assets();
  std::size_t i = 0;
  for (const AssetFile& file : set.files) {
    if (!file.key.ends_with(".js")) continue;
    ASSERT_LT(i, set.script_hashes.size());
    const std::string_view hash = set.script_hashes[i++];
    // 53 is the length of a quoted source: 8 characters for 'sha256-, 44 for the base64 of a
    // 32-byte digest, and 1 for the closing quote.
    EXPECT_EQ(hash.size(), 53u);
    EXPECT_EQ(hash, openssl_hash_source(std::string(file.key))) << file.key;
  }
}

TEST(AssetsTest, RequestPathsMapToKeysAndUnknownOnesToThePage) {
  const AssetSet& set = embedded_assets();
  struct Case {
    const char* path;
    const char* key;
  };
  // Percent escapes are decoded before the lookup (%6D gives m), and a trailing slash or a missing
  // .html still finds the file. A path decoding to .. or holding a bad escape falls back to the
  // page.
  const Case cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/index", "/index.html"},
      {"/main.js", "/main.js"},
      {"/main.js/", "/main.js"},
      {"/%6Dain.js", "/main.js"},
      {"/nope.js", "/index.html"},
      {"/nope", "/index.html"},
      {"/..%2f..%2fetc%2fpasswd", "/index.html"},
      {"/%2e%2e/CMakeLists.txt", "/index.html"},
      {"/%", "/index.html"},
  };
  for (const Case& c : cases) EXPECT_EQ(asset_key_for_path(set, c.path), c.key) << c.path;
}

TEST(AssetsTest, PagesCarryThePolicyWithEveryScriptHash) {
  const AssetSet& set = embedded_assets();
  // /nope names no file, so serving it gives the page.
  auto page = serve_asset(set, "/nope");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->key, "/index.html");
  EXPECT_EQ(page->content_type, "text/html; charset=utf-8");
  ASSERT_TRUE(page->content_security_policy);
  EXPECT_EQ(*page->content_security_policy,
            content_security_policy({set.script_hashes.begin(), set.script_hashes.end()}));
  auto script = serve_asset(set, "/main.js");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->content_type, "text/javascript; charset=utf-8");
  // Only the page gets a policy; a script is served without one.
  EXPECT_FALSE(script->content_security_policy);
}

}  // namespace
}  // namespace vesk::app
