#include "store/line_break.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "console/format.h"

namespace quizday {
namespace {

// The field after BreakLongQuestion, trailing blanks removed.
std::string Broken(const std::string& question) {
  std::array<char, 150> field;
  AssignFixed(field, question);
  BreakLongQuestion(field);
  return TrimRight(FieldText(field));
}

TEST(LineBreak, OneCarriageReturnAfterTheLastBlankWithinColumn78) {
  const std::string word78(78, 'w');
  struct Case {
    std::string question;
    std::string broken;
  };
  const std::string a39(39, 'a'), b38(38, 'b'), c77(77, 'c');
  for (const Case& c : {
           Case{word78, word78},                                // 78: alone
           Case{c77 + " x", c77 + " \rx"},                      // blank at 78
           Case{a39 + " " + b38 + " tail", a39 + " \r" + b38 + " tail"},  // 40 and 79
           Case{std::string(79, 'z'), "z\r" + std::string(78, 'z')},  // no blank
           Case{" " + std::string(90, 'y'), " \r" + std::string(90, 'y')},  // blank at 1
           Case{std::string(78, 'q') + "    r", "q\r" + std::string(77, 'q') + "    r"},
       }) {
    EXPECT_EQ(Broken(c.question), c.broken) << c.question;
  }
}

TEST(LineBreak, AFullFieldLosesItsLastCharacter) {
  std::string full;
  for (int i = 0; i < 150; ++i) full += (i % 10 == 9) ? ' ' : char('a' + i % 26);
  full[149] = 'Z';
  const std::string broken = Broken(full);
  EXPECT_EQ(broken.size(), 150u);
  EXPECT_EQ(broken.find('\r'), 70u);  // after the blank in column 70
  EXPECT_EQ(broken.back(), full[148]);
}

}  // namespace
}  // namespace quizday
