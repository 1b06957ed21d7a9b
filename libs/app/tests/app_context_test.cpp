/*
 * Checks the fixed values that build_app_context returns, and the content security policy text
 * built from script hash sources.
 */
#include "vesk/app/window/app_context.hpp"

#include <gtest/gtest.h>

namespace vesk::app {
namespace {

TEST(AppContextTest, HoldsTheProgramsConstants) {
  const AppContext context = build_app_context();
  EXPECT_EQ(context.product.name, "VeskCite");
  EXPECT_EQ(context.product.version, "0.8.0");
  EXPECT_EQ(context.product.identifier, "org.veskoffice.cite");
  EXPECT_EQ(context.product.internal_name, "veskcite");
  EXPECT_EQ(context.window.label, "main");
  EXPECT_EQ(context.window.title, "Zavo");
  EXPECT_EQ(context.window.width, 1280u);
  EXPECT_EQ(context.window.height, 820u);
  EXPECT_EQ(context.window.min_width, 720u);
  EXPECT_EQ(context.window.min_height, 480u);
  EXPECT_EQ(context.bundle_icons.size(), 7u);
  EXPECT_EQ(context.access.allowed.size(), 108u);
  const Json& updater = context.plugins.at("updater");
  EXPECT_EQ(updater["endpoints"][0].get<std::string>(),
            "https://updates.veskoffice.org/updates/cite/{{target}}/{{arch}}/{{current_version}}");
  // Only the key's length is fixed here, not its text.
  EXPECT_EQ(updater["pubkey"].get<std::string>().size(), 152u);
  EXPECT_EQ(updater["windows"]["installMode"], "passive");
}

TEST(AppContextTest, ContentSecurityPolicyIsExact) {
  // With no hashes, script-src holds only 'self'.
  EXPECT_EQ(content_security_policy({}),
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data: blob:; font-src 'self' data:; connect-src 'self' ipc:");
  // Hash sources follow 'self' in script-src, in the order given and separated by spaces; the
  // other directives do not change.
  EXPECT_EQ(content_security_policy({"'sha256-a'", "'sha256-b'"}),
            "default-src 'self'; script-src 'self' 'sha256-a' 'sha256-b'; "
            "style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; font-src 'self' data:; "
            "connect-src 'self' ipc:");
}

}  // namespace
}  // namespace vesk::app
