#include "transfer/csv_reader.h"

#include "transfer/csv_writer.h"
#include "transfer/question_import.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support/parsed_questions.h"
#include "test_support.h"

namespace quizday {
namespace {

using testing::Problems;
using testing::Record;

struct Row {
  std::string question, answer;
  int64_t line;
  bool operator==(const Row&) const = default;
};

std::vector<Row> Rows(const ParsedQuestions& parsed) {
  std::vector<Row> rows;
  for (const CheckedRow& r : parsed.rows) {
    rows.push_back({r.question, r.answer, r.line});
  }
  return rows;
}

TEST(QuestionCsvTest, ReadsFieldsLineEndsHeaderAndByteOrderMark) {
  struct Case {
    std::string text;
    std::vector<Row> rows;
  } cases[] = {
      {"q,a\r\n", {{"q", "a", 1}}},
      {"q,a", {{"q", "a", 1}}},  // no line end after the last row
      {"q1,a1\nq2,a2\n", {{"q1", "a1", 1}, {"q2", "a2", 2}}},
      {"q1,a1\rq2,a2\r", {{"q1", "a1", 1}, {"q2", "a2", 2}}},
      {"q1,a1\r\n\r\n\nq2,a2\r\n", {{"q1", "a1", 1}, {"q2", "a2", 4}}},
      {"\"Paris, France?\",\"yes, \"\"Paris\"\"\"\r\n",
       {{"Paris, France?", "yes, \"Paris\"", 1}}},
      {"q,\"\"\r\n", {{"q", "", 1}}},  // an empty answer is fine
      {"question,answer\r\nq,a\r\n", {{"q", "a", 2}}},
      {"QUESTION,Answer\nq,a\n", {{"q", "a", 2}}},
      {"\"question\",\"answer\"\nq,a\n", {{"q", "a", 2}}},
      {"\xEF\xBB\xBFquestion,answer\r\nq,a\r\n", {{"q", "a", 2}}},
      {"\xEF\xBB\xBFq,a\r\n", {{"q", "a", 1}}},
      // Only the first row can be the header.
      {"q,a\nquestion,answer\n", {{"q", "a", 1}, {"question", "answer", 2}}},
      {"question,answer,x\n", {}},  // a header, with a third column
      // Glyphs back to their bytes; the answer may begin with a blank.
      {"☺ é⌂,\" ü\u00A0\"\n", {{"\x01 \x82\x7F", " \x81\xFF", 1}}},
      {std::string(150, 'q') + "," + std::string(150, 'a'),
       {{std::string(150, 'q'), std::string(150, 'a'), 1}}},
  };
  for (const Case& c : cases) {
    const ParsedQuestions parsed = ParseQuestions(c.text);
    EXPECT_EQ(Rows(parsed), c.rows) << c.text;
    EXPECT_EQ(Problems(parsed), "") << c.text;
  }
}

TEST(QuestionCsvTest, RejectsEachFaultWithItsLine) {
  // Row 3 spans lines 3 and 4, so the row under test begins on line 5.
  const std::string before = "question,answer\r\nok,1\r\n\"two\r\nlines\",2\r\n";
  const std::string row3 = "3: a line end inside the question\n";
  std::string e_acute_151;
  for (int i = 0; i < 151; ++i) e_acute_151 += "é";
  struct Case {
    std::string row;
    std::string problems;
  } cases[] = {
      {"a,b,c", "5: 3 fields, not 2 (question,answer)\n"},
      {"only", "5: 1 field, not 2 (question,answer)\n"},
      {std::string(151, 'q') + ",a",
       "5: the question is 151 characters long, more than 150\n"},
      {"q," + e_acute_151,  // 302 bytes of UTF-8, 151 once converted
       "5: the answer is 151 characters long, more than 150\n"},
      {"Price in €?,5",
       "5: the question holds € (U+20AC), which code page 437 lacks and has "
       "no look-alike for\n"},
      {"q,\"a\r\nb\"", "5: a line end inside the answer\n"},
      {"\"q\nz\",a", "5: a line end inside the question\n"},
      {"\"q\tz\",a", "5: a tab inside the question\n"},
      {"q\tz,a", "5: a tab inside the question\n"},
      {"q,a\x01",
       "5: control character U+0001 in the answer (byte 1 is written as ☺)\n"},
      {",a", "5: the question is empty\n"},
      {" q,a",
       "5: the question begins with a blank (it would be a deleted record)\n"},
      {"caf\xE9,a",
       "5: the question is not UTF-8 (byte 0xE9); save the file as UTF-8\n"},
      {"\xC0\xAF,a",  // an overlong '/'
       "5: the question is not UTF-8 (byte 0xC0); save the file as UTF-8\n"},
      {"5\" disk?,a",
       "5: a quote inside a field that does not begin with one\n"},
      {"\"q\"x,a", "5: text after the closing quote of a field\n"},
      {"q,\"a\nb", "5: a quoted field is not closed\n"},
      // Every fault of one row.
      {"\"\t€\",\"\r\n" + std::string(151, 'a') + "\"",
       "5: a tab inside the question\n"
       "5: the question holds € (U+20AC), which code page 437 lacks and has "
       "no look-alike for\n"
       "5: a line end inside the answer\n"
       "5: the answer is 153 characters long, more than 150\n"},
  };
  for (const Case& c : cases) {
    const ParsedQuestions parsed =
        ParseQuestions(before + c.row + "\r\nlast,3\r\n");
    EXPECT_EQ(Problems(parsed), row3 + c.problems) << c.row;
    // The rows around it are read all the same (an unclosed quote takes the
    // rest of the text with it).
    std::vector<Row> rows = {{"ok", "1", 2}};
    if (c.problems.find("not closed") == std::string::npos) {
      rows.push_back({"last", "3", 6 + (c.row.find('\n') != std::string::npos)});
    }
    EXPECT_EQ(Rows(parsed), rows) << c.row;
  }
}

TEST(QuestionCsvTest, ReportsEveryBadRowNotJustTheFirst) {
  const ParsedQuestions parsed =
      ParseQuestions("q1,a1\n,empty\nq3,a3\n a,b\n\"x\n\ny\",a\nq,a,b\n");
  EXPECT_EQ(Problems(parsed),
            "2: the question is empty\n"
            "4: the question begins with a blank (it would be a deleted "
            "record)\n"
            "5: a line end inside the question\n"
            "8: 3 fields, not 2 (question,answer)\n");
  EXPECT_EQ(Rows(parsed), (std::vector<Row>{{"q1", "a1", 1}, {"q3", "a3", 3}}));
}

TEST(QuestionCsvTest, EveryByteButZeroRoundTrips) {
  // Each field ends in a byte that is neither a blank nor a zero byte.
  std::string question, answer;
  for (int b = 1; b <= 150; ++b) question.push_back(static_cast<char>(b));
  for (int b = 151; b <= 255; ++b) answer.push_back(static_cast<char>(b));
  answer += "\",  \"x";
  const std::string record = Record(question, answer);
  const std::string text =
      kCsvHeader + FormatQuestionCsvRow({record.data(), 150},
                                        {record.data() + 150, 150});
  EXPECT_EQ(text.find_first_of("\r\n\t"), text.find("\r\n"));
  const ParsedQuestions parsed = ParseQuestions(text);
  EXPECT_EQ(Problems(parsed), "");
  EXPECT_EQ(Rows(parsed), (std::vector<Row>{{question, answer, 2}}));
}

}  // namespace
}  // namespace quizday
