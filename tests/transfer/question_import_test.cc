#include "transfer/question_import.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "support/parsed_questions.h"

namespace quizday {
namespace {

using testing::Problems;

std::string Rows(const ParsedQuestions& parsed) {
  std::string text;
  for (const CheckedRow& r : parsed.rows) {
    text += std::to_string(r.line) + ": " + r.question + " | " + r.answer + "\n";
  }
  return text;
}

std::string Report(const ParsedQuestions& parsed) {
  std::string text;
  for (const std::string& line : parsed.report.Lines()) text += line + "\n";
  return text;
}

ImportOptions SkipBad() {
  ImportOptions options;
  options.skip_bad = true;
  return options;
}

// Rows as real question sets have them; rows are code page 437 bytes.
TEST(QuestionImportTest, RealShapedRows) {
  const ImportOptions plain;
  ImportOptions keep = plain;
  keep.keep_duplicates = true;
  ImportOptions semicolon = plain;
  semicolon.delimiter = ';';
  struct Case {
    const char* name;
    std::string text;
    ImportOptions options;
    std::string rows;
    std::string problems;
    std::string last_line;
  } cases[] = {
      {"typographic quotes, dashes and the ellipsis",
       "“Who’s there?” – he said…,‘me’ — I\n", plain,
       "1: \"Who's there?\" - he said... | 'me' - I\n", "",
       "1 row read, 1 imported, 1 mapped, 0 skipped as duplicates, 0 bad"},
      {"letters the code page has stay; others lose their mark",
       "Café for £2\u00A0?,Ærø – Œuvre\n", plain,
       "1: Caf\x82 for \x9C" "2\xFF? | \x92ro - OEuvre\n", "",
       "1 row read, 1 imported, 1 mapped, 0 skipped as duplicates, 0 bad"},
      {"a decomposed letter composes",
       "Cafe\u0301 or Sko\u0308ln?,e\u0302 and o\u0303\n", plain,
       "1: Caf\x82 or Sk\x94ln? | \x88 and o\n", "",
       "1 row read, 1 imported, 1 mapped, 0 skipped as duplicates, 0 bad"},
      {"character references",
       "&quot;Tom &amp; Jerry&quot; &#039;39&#39; &#x41;&eacute;?,AT&T &bogus; &lt;b&gt;\n",
       plain, "1: \"Tom & Jerry\" '39' A\x82? | AT&T &bogus; <b>\n", "",
       "1 row read, 1 imported, 0 mapped, 0 skipped as duplicates, 0 bad"},
      {"a reference to a character without a look-alike",
       "Price in &euro;?,5\nok,1\n", SkipBad(), "2: ok | 1\n",
       "1: the question holds € (U+20AC), which code page 437 lacks and has no "
       "look-alike for\n",
       "2 rows read, 1 imported, 0 mapped, 0 skipped as duplicates, 1 bad"},
      {"a replacement character is bad, and so the whole input",
       "Lost \uFFFD here,x\nok,1\n", plain, "2: ok | 1\n",
       "1: the question holds \uFFFD (U+FFFD), which code page 437 lacks and has "
       "no look-alike for\n",
       "2 rows read, 0 imported, 0 mapped, 0 skipped as duplicates, 1 bad"},
      {"headers", "Question,Correct Answer\nq,a\n", plain, "2: q | a\n", "",
       "1 row read, 1 imported, 0 mapped, 0 skipped as duplicates, 0 bad"},
      {"headers in capitals", "QUESTION,ANSWER\nq,a\n", plain, "2: q | a\n", "",
       "1 row read, 1 imported, 0 mapped, 0 skipped as duplicates, 0 bad"},
      {"a first row that is no header",
       "Questions about Rome,The answers\nq,a\n", plain,
       "1: Questions about Rome | The answers\n2: q | a\n", "",
       "2 rows read, 2 imported, 0 mapped, 0 skipped as duplicates, 0 bad"},
      {"semicolons found, decimal commas kept",
       "question;answer\n1,5 + 1,5?;3\n\"a;b\";c\n", plain,
       "2: 1,5 + 1,5? | 3\n3: a;b | c\n", "",
       "2 rows read, 2 imported, 0 mapped, 0 skipped as duplicates, 0 bad"},
      {"a reference's semicolon in semicolon CSV",
       "It&#039;s what?;Caf&eacute;\n", plain, "1: It's what? | Caf\x82\n", "",
       "1 row read, 1 imported, 0 mapped, 0 skipped as duplicates, 0 bad"},
      {"tabs found", "q one\tan, answer\nq two\tb\n", plain,
       "1: q one | an, answer\n2: q two | b\n", "",
       "2 rows read, 2 imported, 0 mapped, 0 skipped as duplicates, 0 bad"},
      {"the delimiter named", "a,b;c\n", semicolon, "1: a,b | c\n", "",
       "1 row read, 1 imported, 0 mapped, 0 skipped as duplicates, 0 bad"},
      {"the wrong delimiter named", "q,a\n", semicolon, "",
       "1: 1 field, not 2 (question,answer)\n",
       "1 row read, 0 imported, 0 mapped, 0 skipped as duplicates, 1 bad"},
      {"duplicates without regard to case, blanks and punctuation",
       "What's the capital of France?,Paris\nwhats the CAPITAL of france,P\n"
       "What’s  the capital of France!,x\nWhat is the capital of France?,y\n",
       plain,
       "1: What's the capital of France? | Paris\n"
       "4: What is the capital of France? | y\n",
       "", "4 rows read, 2 imported, 0 mapped, 2 skipped as duplicates, 0 bad"},
      {"duplicates kept", "Same?,1\nsame,2\n", keep,
       "1: Same? | 1\n2: same | 2\n", "",
       "2 rows read, 2 imported, 0 mapped, 0 skipped as duplicates, 0 bad"},
      {"questions of nothing but punctuation differ by their bytes",
       "???,1\n!!!,2\n???,3\n", plain, "1: ??? | 1\n2: !!! | 2\n", "",
       "3 rows read, 2 imported, 0 mapped, 1 skipped as duplicates, 0 bad"},
      {"too long, also once mapped",
       std::string(151, 'q') + ",a\n" + std::string(148, 'q') + "…,a\n" +
           std::string(146, 'q') + "…,a\n",
       SkipBad(), "3: " + std::string(146, 'q') + "... | a\n",
       "1: the question is 151 characters long, more than 150\n"
       "2: the question is 151 characters long, more than 150\n",
       "3 rows read, 1 imported, 1 mapped, 0 skipped as duplicates, 2 bad"},
      {"a field of any length is cut while read, not kept",
       std::string(100000, 'x') + ",a\n", plain, "",
       "1: the question is 100000 characters long, more than 150\n",
       "1 row read, 0 imported, 0 mapped, 0 skipped as duplicates, 1 bad"},
      {"a space that maps to a blank at the start",
       "\u2003q,a\n", plain, "",
       "1: the question begins with a blank (it would be a deleted record)\n",
       "1 row read, 0 imported, 0 mapped, 0 skipped as duplicates, 1 bad"},
      {"JSON given as CSV", "[\n {\"question\": \"q\", \"answer\": \"a\"}]\n",
       plain, "", "1: the input looks like JSON; read it with IMPORT --json\n",
       "1 row read, 0 imported, 0 mapped, 0 skipped as duplicates, 1 bad"},
      {"UTF-16", std::string("\xFF\xFEq\0,\0a\0", 8), plain, "",
       "1: the input is UTF-16; save it as UTF-8 (iconv -f UTF-16 -t UTF-8)\n",
       "1 row read, 0 imported, 0 mapped, 0 skipped as duplicates, 1 bad"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ParsedQuestions parsed = ParseQuestions(c.text, c.options);
    EXPECT_EQ(Rows(parsed), c.rows);
    EXPECT_EQ(Problems(parsed), c.problems);
    EXPECT_EQ(parsed.report.Lines().back(), c.last_line);
    EXPECT_EQ(parsed.report.rejected,
              !c.problems.empty() && !c.options.skip_bad);
  }
}

TEST(QuestionImportTest, ReportSaysHowTheInputWasRead) {
  EXPECT_EQ(Report(ParseQuestions("Question;Answer\n“Hi”;‘x’\n")),
            "Read as CSV separated by semicolons (found in the first lines; "
            "--delimiter names another)\n"
            "Header row left out: line 1\n"
            "Mapped to look-alikes: “ to \" (1), ” to \" (1), ‘ to ' (1), ’ to ' (1)\n"
            "1 row read, 1 imported, 1 mapped, 0 skipped as duplicates, 0 bad\n");
  ImportOptions tab;
  tab.delimiter = '\t';
  EXPECT_EQ(Report(ParseQuestions("q\ta\u200B\n", tab)),
            "Read as CSV separated by tabs (as --delimiter says)\n"
            "Mapped to look-alikes: \u200B to nothing (1)\n"
            "1 row read, 1 imported, 1 mapped, 0 skipped as duplicates, 0 bad\n");
}

// Through a pipe the input comes in pieces of any size: rows, quoted fields
// and references across the pieces read as from one text.
TEST(QuestionImportTest, APipeReadsAsTheWholeText) {
  std::string text = "question;answer\r\n";
  for (int i = 0; i < 20000; ++i) {
    text += "\"Row " + std::to_string(i) + "; with \"\"quotes\"\" and\r\na line\";" +
            "Caf&eacute; " + std::string(static_cast<size_t>(i % 97), 'x') +
            "\r\n";
    if (i % 1000 == 0) text.append("Q").append(std::to_string(i)).append(" it&#039;s;&#x41;\n");
  }
  ImportOptions options;
  options.skip_bad = true;
  const ParsedQuestions whole = ParseQuestions(text, options);
  ASSERT_GT(whole.rows.size(), 10u);

  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  std::thread writer([&] {
    for (size_t at = 0; at < text.size(); at += 777) {  // odd pieces
      const size_t n = std::min<size_t>(777, text.size() - at);
      ASSERT_EQ(write(pipe_fds[1], text.data() + at, n), static_cast<ssize_t>(n));
    }
    close(pipe_fds[1]);
  });
  ByteInput input(pipe_fds[0]);
  QuestionImporter importer(options);
  ParsedQuestions piped;
  piped.report = importer.Run(
      input, [&](const CheckedRow& row) { piped.rows.push_back(row); },
      [&](const ImportProblem& problem) { piped.problems.push_back(problem); });
  writer.join();
  close(pipe_fds[0]);
  EXPECT_EQ(Rows(piped), Rows(whole));
  EXPECT_EQ(Problems(piped), Problems(whole));
  EXPECT_EQ(Report(piped), Report(whole));
}

TEST(QuestionImportTest, QuestionsAlreadyThereAreDuplicates) {
  ImportOptions options;
  QuestionImporter importer(options);
  std::string stored = "Old question?";
  stored.resize(150, ' ');
  importer.AddExisting(stored);
  ByteInput input(std::string_view("old QUESTION,x\nnew,y\n"));
  std::vector<std::string> added;
  const ImportReport report = importer.Run(
      input, [&](const CheckedRow& row) { added.push_back(row.question); },
      [](const ImportProblem&) {});
  EXPECT_EQ(added, std::vector<std::string>{"new"});
  EXPECT_EQ(report.duplicates, 1);
}

std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(QUIZDAY_FIXTURES) + "/import/" + name,
                   std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  EXPECT_FALSE(text.str().empty()) << name;
  return text.str();
}

// A few rows of each shape that public question sets come in.
TEST(QuestionImportTest, EachPublicShape) {
  ImportOptions json;
  json.json = true;
  json.skip_bad = true;
  struct Case {
    std::string file;
    ImportOptions options;
    std::string format, rows, problems;
  } cases[] = {
      {"general.csv", {}, "CSV separated by commas",
       "2: Which planet is called the \"Red Planet\"? | Mars\n"
       "3: What does a barometer measure? | Air pressure\n"
       "4: Who wrote \"Hamlet\"? | William Shakespeare\n"
       "5: In which city is the caf\x82 \"Les Deux Magots\"? | Paris\n"
       "6: What is 7 x 8? | 56\n",
       ""},
      {"semicolon.csv", SkipBad(), "CSV separated by semicolons",
       "2: Wie viele Beine hat eine Spinne? | 8\n"
       "3: Welcher Fluss flie\xE1t durch Wien? | Donau\n"
       "5: Wer malte die \"Mona Lisa\"? | Leonardo da Vinci\n",
       "4: the question holds € (U+20AC), which code page 437 lacks and has no "
       "look-alike for\n"},
      {"questions.json", json, "JSON, an array of questions",
       "3: Which element has the symbol \"Fe\"? | Iron\n"
       "4: Name the longest river in Africa. | The Nile\n",
       "2: [0]: \"answer\" is the number 100, not a text: write it in "
       "quotes to import it as one\n"
       "5: [3]: no \"question\" in the item\n"},
      {"trivia.json", json, "JSON, a \"results\" list (the trivia databases' shape)",
       "2: What is the chemical symbol for gold? | Au\n"
       "3: The Great Fire of London happened in 1666. | True\n"
       "4: Who directed the film \"Jaws\" (1975)? | Steven Spielberg\n"
       "5: Which company's logo is an apple? | Apple\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const ParsedQuestions parsed = ParseQuestions(Fixture(c.file), c.options);
    EXPECT_EQ(parsed.report.format.substr(0, c.format.size()), c.format);
    EXPECT_EQ(Rows(parsed), c.rows);
    EXPECT_EQ(Problems(parsed), c.problems);
  }
}

TEST(QuestionImportTest, ChoicesGoIntoTheQuestionAndTheAnswerNamesItsLetter) {
  ImportOptions options;
  options.json = true;
  options.choices = true;
  std::set<std::string> orders;
  for (uint64_t seed = 1; seed <= 20; ++seed) {
    options.seed = seed;
    const ParsedQuestions parsed = ParseQuestions(Fixture("trivia.json"), options);
    ASSERT_EQ(parsed.rows.size(), 4u);
    const CheckedRow& gold = parsed.rows[0];
    const std::string base = "What is the chemical symbol for gold? ";
    ASSERT_EQ(gold.question.substr(0, base.size()), base);
    std::multiset<std::string> choices;
    std::string answer_text;
    for (char letter = 'A'; letter <= 'D'; ++letter) {
      const std::string mark = std::string("(") + letter + ") ";
      const size_t at = gold.question.find(mark);
      ASSERT_NE(at, std::string::npos);
      const size_t end = gold.question.find(" (", at + 4);
      const std::string choice = gold.question.substr(
          at + 4, end == std::string::npos ? end : end - at - 4);
      choices.insert(choice);
      if (gold.answer == mark + choice) answer_text = choice;
    }
    EXPECT_EQ(choices, (std::multiset<std::string>{"Au", "Ag", "Gd", "Go"}));
    EXPECT_EQ(answer_text, "Au") << gold.answer;
    orders.insert(gold.question);
  }
  EXPECT_GT(orders.size(), 5u);  // shuffled, not one fixed order
}

TEST(QuestionImportTest, JsonFaults) {
  ImportOptions options;
  options.json = true;
  options.skip_bad = true;
  struct Case {
    std::string text, rows, problems;
  } cases[] = {
      {"[{\"Question\": \"q\", \"Answer\": \"4.50\", \"x\": {\"question\": 1}}, 7]",
       "1: q | 4.50\n", "1: [1]: an item that is not an object\n"},
      {"[{\"question\": \"q\", \"answer\": \"a\"},\n {\"question\": \"r\" \"a\"}]",
       "1: q | a\n",
       "2: the JSON is not valid: syntax error while parsing object - "
       "unexpected string literal; expected '}'\n"},
      {"{\"questions\": []}", "",
       "1: neither an array of questions nor an object with a \"results\" list "
       "of them\n"},
      // What one-line JSON gets told: each item by its place in the list;
      // null, a list and a number apart from a missing answer; a number
      // where the item has choices as a possible index; long tokens cut.
      {"[{\"question\": \"&lt;q&gt;\", \"answer\": null}]", "",
       "1: [0]: \"answer\" is null\n"},
      {"{\"results\": [{\"question\": \"a\", \"correct_answer\": \"b\"}, "
       "{\"question\": \"c\", \"correct_answer\": [\"d\", 4]}, "
       "{\"question\": \"e\", \"answer\": 2, \"choices\": [\"x\", \"y\", \"z\"]}, "
       "{\"question\": {\"text\": \"f\"}, \"answer\": \"g\"}, {\"question\": \"h\"}]}",
       "1: a | b\n",
       "1: results[1]: \"correct_answer\" is a list, not a text\n"
       "1: results[2]: \"answer\" is the number 2, which in an item with a "
       "list of choices may be an index into it: give the answer's text\n"
       "1: results[3]: \"question\" is an object, not a text\n"
       "1: results[4]: no \"answer\" (or \"correct_answer\") in the item\n"},
      {"[{\"question\": \"q\", \"answer\": " + std::string(100, '9') + "}]", "",
       "1: [0]: \"answer\" is the number " + std::string(60, '9') +
           "... (100 bytes), not a text: write it in quotes to import it as one\n"},
      {"[{\"question\": \"q\", \"answer\": " + std::string(100000, '9') + "}]", "",
       "1: the JSON is not valid: number overflow parsing '" + std::string(60, '9') +
           "... (100000 bytes)'\n"},
      {"[{\"question\": \"q\", \"answer\": \"" + std::string(100000, 'a') + "\x01\"}]", "",
       "1: the JSON is not valid: syntax error while parsing value - invalid "
       "string: control character U+0001 (SOH) must be escaped to \\u0001; last "
       "read: '\"" + std::string(59, 'a') + "... (100009 bytes)'\n"},
      // A list of texts is the answer's alternates.
      {"[{\"question\": \"q\", \"answer\": [\"Four\", \"4\"]}]", "1: q | Four / 4\n", ""},
      // A trivia database's reply that gave no questions (its rate limit).
      {"{\"response_code\": 5, \"results\": []}", "",
       "1: the \"results\" list is empty: the trivia database gave no questions "
       "(response_code 5: too many requests: ask again after a few seconds)\n"},
  };
  for (const Case& c : cases) {
    const ParsedQuestions parsed = ParseQuestions(c.text, options);
    EXPECT_EQ(Rows(parsed), c.rows) << c.text;
    EXPECT_EQ(Problems(parsed), c.problems) << c.text;
  }
}

}  // namespace
}  // namespace quizday
