#include "transfer/csv_dialect.h"

#include <string>

#include "gtest/gtest.h"

namespace quizday {
namespace {

TEST(CsvDialectTest, TheDelimiterSplitsTheMostLinesInTwo) {
  struct Case {
    const char* text;
    char delimiter;
  } cases[] = {
      {"q,a\r\nq2,a2\r\n", ','},
      {"q;a\nq2;a2\n", ';'},
      {"q\ta\rq2\ta2\r", '\t'},
      {"one line; no end", ';'},
      {"nothing splits", ','},
      {"a,b;c\nd,e;f\n", ','},                // a tie goes to the comma
      {"\"x;y\";a\n\"z;w\";b\n", ';'},        // inside quotes, not counted
      {"Caf&eacute; au lait;Yes\n", ';'},     // a reference's ';' is text
      {"Caf&eacute;,Yes\nTom &amp; Jerry,No\n", ','},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DetectDelimiter(c.text), c.delimiter) << c.text;
  }
}

TEST(CsvDialectTest, AHeaderNamesTheQuestionThenTheAnswer) {
  struct Case {
    const char* question;
    const char* answer;
    bool header;
  } cases[] = {
      {"question", "answer", true},
      {" Question", "Correct Answer", true},
      {"QUESTION TEXT", "the answer", true},
      {"questions", "answer", false},
      {"What is a question?", "answer", false},
      {"question", "answers", false},
      {"question", "no", false},
  };
  for (const Case& c : cases) {
    RawRow row;
    row.field_count = 2;
    row.question = c.question;
    row.answer = c.answer;
    EXPECT_EQ(IsHeaderRow(row), c.header) << c.question << " / " << c.answer;
  }
  RawRow faulty;
  faulty.field_count = 2;
  faulty.question = "question";
  faulty.answer = "answer";
  faulty.faults.push_back("an unclosed quote");
  EXPECT_FALSE(IsHeaderRow(faulty));
}

}  // namespace
}  // namespace quizday
