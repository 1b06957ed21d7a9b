/*
 * Tests how a person's name is chosen and tidied for use in documents. Tidying treats white space
 * and control characters as word breaks, joins the words with single spaces and caps the result at
 * 255 characters; it gives nothing when no word is left. Other cases check the order in which a
 * given name, the account's full name, the login variables and the settings are tried. Variables
 * are set through ScopedEnvironment, and the last fixture points the config and local data folders
 * into a scratch folder.
 */
#include "vesk/signin/person_name.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "vesk/testing/environment.hpp"
#include "vesk/testing/scratch_folder.hpp"

namespace vesk::signin {
namespace {

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(PersonNameTest, TidyingJoinsWordsWithOneSpace) {
  struct Case {
    std::string text;
    // An absent name means the text tidies to nothing. A soft hyphen stays inside its word, and an
    // invalid byte becomes U+FFFD.
    std::optional<std::string> name;
  } cases[] = {
      {"  Ann   Lee  ", "Ann Lee"},
      {"Ann\tLee\r\nSmith", "Ann Lee Smith"},
      {"Ann\x01\x7F Lee", "Ann Lee"},
      {"Ann\xC2\x85\xC2\x9F\xC2\xA0Lee", "Ann Lee"},  // NEL, a C1 control, no-break space
      {"Ann\xE3\x80\x80Lee\xE2\x80\xA8", "Ann Lee"},  // ideographic space, line separator
      {"Ann\xC2\xADLee", "Ann\xC2\xADLee"},           // a soft hyphen is neither
      {"An\xFFn", "An\xEF\xBF\xBDn"},
      {"", std::nullopt},
      {" \t\n ", std::nullopt},
      {"\x01\x02\x1F", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(tidy_person_name(c.text), c.name) << c.text;
}

TEST(PersonNameTest, TidyingKeeps255CharactersAndNoSpaceAtTheCut) {
  // The cap counts characters, not bytes: 255 two-byte 'é' come to 510 bytes.
  EXPECT_EQ(tidy_person_name(repeat("a", 300)), repeat("a", 255));
  EXPECT_EQ(tidy_person_name(repeat("\xC3\xA9", 300)), repeat("\xC3\xA9", 255));
  // The 255th character is the space between the words.
  EXPECT_EQ(tidy_person_name(repeat("a", 254) + "   b"), repeat("a", 254));
  // Here the 255th character is 'b', so the cut falls just after it and the trailing " c" is
  // dropped.
  EXPECT_EQ(tidy_person_name(repeat("a", 253) + " b c"), repeat("a", 253) + " b");
}

TEST(PersonNameTest, LoginNameIsTheFirstValidVariable) {
  struct Case {
    const char* user;
    const char* logname;
    const char* username;
    std::optional<std::string> name;
  } cases[] = {
      {" ann ", "bob", "cy", "ann"},
      {nullptr, "bob", "cy", "bob"},
      {nullptr, nullptr, "cy", "cy"},
      {"\xFF", nullptr, "cy", "cy"},        // not valid text: passed over
      {"  ", nullptr, "cy", std::nullopt},  // blank: the search ends
      {"", "bob", "cy", std::nullopt},
      {nullptr, nullptr, nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    testing::ScopedEnvironment environment;
    // A null in the row leaves the variable unset, as the expected names show.
    environment.SetOrUnset("USER", c.user);
    environment.SetOrUnset("LOGNAME", c.logname);
    environment.SetOrUnset("USERNAME", c.username);
    EXPECT_EQ(login_name_from_env(), c.name)
        << (c.user ? c.user : "-") << " " << (c.logname ? c.logname : "-");
  }
}

TEST(PersonNameTest, DisplayNameIsNoneWhenNotEnabled) {
  testing::ScopedEnvironment environment;
  environment.Set("USER", "ann");
  // When the feature is disabled, the result is none even with a given name and USER set.
  EXPECT_EQ(user_display_name(false, "Ann Lee"), std::nullopt);
  EXPECT_EQ(user_display_name(false, std::nullopt), std::nullopt);
}

TEST(PersonNameTest, GivenNameComesFirstWhenItTidiesToAName) {
  testing::ScopedEnvironment environment;
  environment.Set("USER", "ann");
  EXPECT_EQ(user_display_name(true, "  Ann   Lee "), "Ann Lee");
  // A given name that tidies to nothing is treated as no given name.
  EXPECT_EQ(user_display_name(true, "\x01\x02"), user_display_name(true, std::nullopt));
}

// The account's full name comes before the environment; on an account without
// one the login name is used, and a blank USER ends the search.
TEST(PersonNameTest, ComputerNameComesBeforeTheLoginName) {
  testing::ScopedEnvironment environment;
  environment.Set("USER", " \t ");
  environment.Set("USERNAME", "cy");
  // Whether the account has a full name depends on the machine, so the test checks whichever
  // branch applies.
  auto computer = computer_full_name();
  if (computer) {
    EXPECT_EQ(user_display_name(true, std::nullopt), tidy_person_name(*computer));
  } else {
    // With no full name, the blank USER ends the search before USERNAME is tried.
    EXPECT_EQ(user_display_name(true, std::nullopt), std::nullopt);
    environment.Set("USER", "  ann  lee ");
    EXPECT_EQ(user_display_name(true, std::nullopt), "ann lee");
  }
}

// accountName is used when it is a string that trims to something; its inner spaces are kept.
// Otherwise accountState's name is used, and failing that, the part of its username before '@',
// trimmed. Values of the wrong type are passed over, and settings that are not an object give
// none.
TEST(PersonNameTest, AccountNameComesFromTheSettings) {
  struct Case {
    Json settings;
    std::optional<std::string> name;
  } cases[] = {
      {{{"accountName", "  Ann  Lee \t"}}, "Ann  Lee"},
      {{{"accountName", " "}, {"accountState", {{"name", ""}, {"username", "  ann@example.com "}}}},
       "ann"},
      {{{"accountState", {{"name", " Bob "}, {"username", "bob@example.com"}}}}, "Bob"},
      {{{"accountState", {{"username", " ann @example.com"}}}}, "ann"},
      {{{"accountState", {{"username", "ann"}}}}, "ann"},
      {{{"accountState", {{"username", "@example.com"}}}}, std::nullopt},
      {{{"accountName", 5}, {"accountState", {{"name", "Bob"}}}}, "Bob"},
      {{{"accountName", "Ann"}, {"accountState", "Bob"}}, "Ann"},
      {{{"accountState", Json::array({"Bob"})}}, std::nullopt},
      {{{"accountCache", {{"name", "Cy"}}}}, std::nullopt},  // not consulted
      {Json::object(), std::nullopt},
      {Json::array({"Ann"}), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(account_display_name(c.settings), c.name) << c.settings;
}

// Settings and suite preferences in folders of the test's own.
class NameForDocumentsTest : public ::testing::Test {
 protected:
  // Both variables point inside the scratch folder, so every settings and preferences file read or
  // written here belongs to the test.
  NameForDocumentsTest() {
    environment_.Set("XDG_CONFIG_HOME", dir_ / "config");
    environment_.Set("LOCALAPPDATA", dir_ / "local");
  }

  void WriteSettings(const std::string& text) {
    // Written where name_for_documents reads the account settings, as the cases below show.
    const auto folder = dir_ / "config" / "org.veskoffice.cite";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "settings.json") << text;
  }

  testing::ScratchFolder scratch_;
  // Declared after scratch_, so the folder exists when its path is taken.
  std::filesystem::path dir_ = scratch_.path();
  testing::ScopedEnvironment environment_;
};

TEST_F(NameForDocumentsTest, PreviewShowsTheNameWhileThePreferenceIsOff) {
  WriteSettings(R"({"accountName":"  Ann   Lee  "})");
  // With the preference off, name_for_documents still gives the name, for a preview, while
  // saver_identity gives none until the preference is turned on.
  ASSERT_TRUE(forward_set_name_in_documents(false).ok());
  EXPECT_FALSE(forward_name_in_documents());
  EXPECT_EQ(name_for_documents(), "Ann Lee");
  EXPECT_EQ(saver_identity(), std::nullopt);
  ASSERT_TRUE(forward_set_name_in_documents(true).ok());
  EXPECT_EQ(saver_identity(), "Ann Lee");
}

TEST_F(NameForDocumentsTest, WithoutAnAccountTheComputersNamesAreUsed) {
  EXPECT_EQ(name_for_documents(), user_display_name(true, std::nullopt));
  // Broken settings count as no account. No preferences file was written, so the preference reads
  // as on.
  WriteSettings("{broken");
  EXPECT_EQ(saver_identity(), user_display_name(true, std::nullopt));  // the preference is on
  // A username with nothing before '@' gives no account name, so the computer's names are used.
  WriteSettings(R"({"accountState":{"username":"@example.com"}})");
  EXPECT_EQ(name_for_documents(), user_display_name(true, std::nullopt));
}

}  // namespace
}  // namespace vesk::signin
