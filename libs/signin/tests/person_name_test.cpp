#include "vesk/signin/person_name.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

namespace vesk::signin {
namespace {

// Sets (or, for nullptr, unsets) a variable for the life of the object.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = ::getenv(name)) saved_ = old;
    set(value);
  }
  ~ScopedVariable() { set(saved_ ? saved_->c_str() : nullptr); }

 private:
  void set(const char* value) {
    if (value) {
      ::setenv(name_, value, 1);
    } else {
      ::unsetenv(name_);
    }
  }

  const char* name_;
  std::optional<std::string> saved_;
};

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(IdentityTest, TidyingJoinsWordsWithOneSpace) {
  struct Case {
    std::string text;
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

TEST(IdentityTest, TidyingKeeps255CharactersAndNoSpaceAtTheCut) {
  EXPECT_EQ(tidy_person_name(repeat("a", 300)), repeat("a", 255));
  EXPECT_EQ(tidy_person_name(repeat("\xC3\xA9", 300)), repeat("\xC3\xA9", 255));
  // The 255th character is the space between the words.
  EXPECT_EQ(tidy_person_name(repeat("a", 254) + "   b"), repeat("a", 254));
  EXPECT_EQ(tidy_person_name(repeat("a", 253) + " b c"), repeat("a", 253) + " b");
}

TEST(IdentityTest, LoginNameIsTheFirstValidVariable) {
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
    ScopedVariable user("USER", c.user), logname("LOGNAME", c.logname),
        username("USERNAME", c.username);
    EXPECT_EQ(login_name_from_env(), c.name)
        << (c.user ? c.user : "-") << " " << (c.logname ? c.logname : "-");
  }
}

TEST(IdentityTest, DisplayNameIsNoneWhenNotEnabled) {
  ScopedVariable user("USER", "ann");
  EXPECT_EQ(user_display_name(false, "Ann Lee"), std::nullopt);
  EXPECT_EQ(user_display_name(false, std::nullopt), std::nullopt);
}

TEST(IdentityTest, GivenNameComesFirstWhenItTidiesToAName) {
  ScopedVariable user("USER", "ann");
  EXPECT_EQ(user_display_name(true, "  Ann   Lee "), "Ann Lee");
  EXPECT_EQ(user_display_name(true, "\x01\x02"), user_display_name(true, std::nullopt));
}

// The account's full name comes before the environment; on an account without
// one the login name is used, and a blank USER ends the search.
TEST(IdentityTest, ComputerNameComesBeforeTheLoginName) {
  ScopedVariable user("USER", " \t "), username("USERNAME", "cy");
  auto computer = computer_full_name();
  if (computer) {
    EXPECT_EQ(user_display_name(true, std::nullopt), tidy_person_name(*computer));
  } else {
    EXPECT_EQ(user_display_name(true, std::nullopt), std::nullopt);
    ScopedVariable named("USER", "  ann  lee ");
    EXPECT_EQ(user_display_name(true, std::nullopt), "ann lee");
  }
}

}  // namespace
}  // namespace vesk::signin
