#include "transfer/character_references.h"

#include <string>

#include "gtest/gtest.h"

namespace quizday {
namespace {

// Only complete references of a known name, or of a character's number,
// count; the rest of the text stays as it is.
TEST(CharacterReferencesTest, OnlyCompleteKnownReferencesCount) {
  struct Case {
    const char* text;
    size_t length;  // of the reference at its start
    const char* decoded;
  } cases[] = {
      {"&amp; x", 5, "& x"},
      {"&eacute;t&eacute;", 8, "\u00E9t\u00E9"},
      {"&#39;", 5, "'"},
      {"&#x41;&#X42;", 6, "AB"},
      {"&amp", 0, "&amp"},          // no ';'
      {"&nosuch;", 0, "&nosuch;"},  // a name no decoder knows
      {"&#;", 0, "&#;"},
      {"&#0;", 0, "&#0;"},          // not a character
      {"&#xD800;", 0, "&#xD800;"},  // a surrogate
      {"& amp;", 0, "& amp;"},
      {"AT&T;", 0, "AT&T;"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReferenceLength(c.text, 0), c.length) << c.text;
    std::string out;
    DecodeReferences(c.text, out);
    EXPECT_EQ(out, c.decoded) << c.text;
  }
}

TEST(CharacterReferencesTest, ASemicolonEndsAReferenceOnlyAfterOne) {
  EXPECT_TRUE(SemicolonEndsReference("Caf&eacute"));
  EXPECT_TRUE(SemicolonEndsReference("x &#039"));
  EXPECT_FALSE(SemicolonEndsReference("Caf&nosuch"));
  EXPECT_FALSE(SemicolonEndsReference("Cafe"));
  EXPECT_FALSE(SemicolonEndsReference("&amp; then some more text"));
}

}  // namespace
}  // namespace quizday
