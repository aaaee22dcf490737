/*
 * Checks how the start-up words are split into a leading quiet option, the command word and its
 * arguments, and how an option is later taken out of those arguments.
 */
#include "shell/command_line.h"

#include <gtest/gtest.h>

namespace quizday {
namespace {

TEST(CommandLineTest, OptionsComeBeforeTheWord) {
  struct Case {
    std::vector<std::string> words;
    bool quiet;
    std::string typed, word;
    std::vector<std::string> arguments;
  };
  // The typed text keeps its case and leading blanks and joins the words with one blank, while the
  // word loses its leading blanks and is upper-cased.
  const Case cases[] = {
      {{}, false, "", "", {}},
      {{"--quiet", "sequence"}, true, "sequence", "SEQUENCE", {}},
      // A second word stays in what start-up compares: "RANDOM x" is none.
      {{"RANDOM", "x"}, false, "RANDOM x", "RANDOM", {"x"}},
      {{"  check", "--strict"}, false, "  check --strict", "CHECK", {"--strict"}},
      // After the word an option is the word's own.
      {{"IMPORT", "--quiet"}, false, "IMPORT --quiet", "IMPORT", {"--quiet"}},
      {{"--quiet"}, true, "", "", {}},
  };
  for (const Case& c : cases) {
    const CommandLine line = ParseCommandLine(c.words);
    EXPECT_EQ(line.quiet, c.quiet) << c.typed;
    EXPECT_EQ(line.typed, c.typed);
    EXPECT_EQ(line.word, c.word) << c.typed;
    EXPECT_EQ(line.arguments, c.arguments) << c.typed;
  }
}

TEST(CommandLineTest, TakeOptionRemovesEveryCopy) {
  std::vector<std::string> arguments = {"--strict", "x", "--strict"};
  // The list is edited in place and the result tells whether anything was removed, so the second
  // call returns false.
  EXPECT_TRUE(TakeOption(arguments, "--strict"));
  EXPECT_EQ(arguments, std::vector<std::string>{"x"});
  EXPECT_FALSE(TakeOption(arguments, "--strict"));
}

}  // namespace
}  // namespace quizday
