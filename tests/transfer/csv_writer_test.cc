#include "transfer/csv_writer.h"

#include <span>
#include <string>

#include "gtest/gtest.h"
#include "test_support.h"

namespace quizday {
namespace {

using testing::Record;

TEST(CsvWriterTest, FormatsTrimmedGlyphsQuotedWhereNeeded) {
  struct Case {
    std::string record;
    std::string row;
  } cases[] = {
      {Record("Capital of France?", "Paris"), "Capital of France?,Paris\r\n"},
      {Record("Paris, or Rome?", "\"Paris\""),
       "\"Paris, or Rome?\",\"\"\"Paris\"\"\"\r\n"},
      {Record("q", " lead"), "q,\" lead\"\r\n"},
      {Record("q", ""), "q,\r\n"},
      // Blanks and zero bytes at the end in any mix go; a zero byte inside
      // shows as a blank.
      {Record(std::string("a\0b \0 \0", 7), std::string("\0\0", 2)),
       "a b,\r\n"},
      {Record("\x01\x0D\x0A\x09\x7F\x82\xFF", "\xE1"), "☺♪◙○⌂é\u00A0,ß\r\n"},
      // A stored reference stays one on the way back in; a plain & is kept.
      {Record("Tom &amp; Jerry & co", "&#39;"), "Tom &amp;amp; Jerry & co,&amp;#39;\r\n"},
  };
  for (const Case& c : cases) {
    const std::span<const char> bytes(c.record.data(), 300);
    EXPECT_EQ(FormatQuestionCsvRow(bytes.first(150), bytes.last(150)), c.row);
  }
}

}  // namespace
}  // namespace quizday
