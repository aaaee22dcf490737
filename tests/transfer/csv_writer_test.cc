#include "transfer/csv_writer.h"

#include <random>
#include <span>
#include <string>

#include "console/cp437.h"
#include "gtest/gtest.h"
#include "store/question_record.h"
#include "transfer/character_references.h"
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

// The rule on the UTF-8 text, byte by byte, against the export's runs of
// plain bytes, on random fields of plain bytes and every kind of other one,
// at lengths that end inside and on the edges of the 16-byte steps.
TEST(CsvWriterTest, PlainRunsGiveWhatTheRuleGivesByteByByte) {
  auto by_rule = [](std::string_view stored) {
    const std::string utf8 = Cp437ToUtf8(TrimFieldEnd(stored));
    std::string out;
    const bool quote = utf8.find_first_of(",\"") != std::string::npos ||
                       (!utf8.empty() && utf8.front() == ' ');
    if (quote) out += '"';
    for (size_t i = 0; i < utf8.size(); ++i) {
      if (utf8[i] == '"') out += '"';
      out += utf8[i];
      if (utf8[i] == '&' && ReferenceLength(utf8, i) > 0) out += "amp;";
    }
    if (quote) out += '"';
    return out;
  };
  std::mt19937 random(20261226);
  const std::string others("\0\x01\x0a\x1f\x7f\x80\xe1\xff,\"& ", 12);
  for (int round = 0; round < 20000; ++round) {
    std::string fields[2];
    for (std::string& field : fields) {
      const size_t length = random() % 151;
      for (size_t i = 0; i < length; ++i) {
        field += random() % 8 != 0 ? static_cast<char>('a' + random() % 26)
                                   : others[random() % others.size()];
      }
      if (random() % 4 == 0) field += "&amp;";
      field.resize(kFieldSize, ' ');
    }
    const std::string record = fields[0] + fields[1];
    const std::span<const char> bytes(record.data(), record.size());
    const std::string expected = by_rule(fields[0]) + "," + by_rule(fields[1]) + "\r\n";
    ASSERT_EQ(FormatQuestionCsvRow(bytes.first(kFieldSize), bytes.last(kFieldSize)),
              expected)
        << "round " << round;
  }
}

}  // namespace
}  // namespace quizday
