#include "editor/search_filter.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "console/format.h"
#include "store/question_record.h"

namespace quizday {
namespace {

std::string Field(const std::string& text) {
  return text + std::string(kFieldSize - text.size(), ' ');
}

// The exact rule: the upper-cased trimmed question joined to the trimmed
// answer holds the upper-cased text.
bool Holds(const std::string& record, const std::string& upper_text) {
  const std::string_view bytes(record);
  const std::string joined =
      TrimRight(TrimLeft(bytes.substr(0, kFieldSize))) +
      TrimRight(TrimLeft(bytes.substr(kFieldSize, kFieldSize)));
  return UpperCase(joined).find(upper_text) != std::string::npos;
}

// Runs the filter over the records laid out as one block, with `pad` bytes
// in the padding on both sides; the vector code and the byte-at-a-time code
// must name the same records, and so must a filter whose rare byte and
// partner were chosen by the records themselves.
std::vector<uint8_t> Scan(const std::vector<std::string>& records,
                          const std::string& upper_text, char pad = 'z') {
  std::string block(SearchFilter::kPadding, pad);
  for (const std::string& record : records) block += record;
  block += std::string(SearchFilter::kPadding, pad);
  const SearchFilter filter(upper_text);
  std::vector<uint8_t> candidates;
  filter.Scan(block.data() + SearchFilter::kPadding, records.size(), candidates);
  std::vector<uint8_t> each_byte;
  filter.ScanEachByte(block.data() + SearchFilter::kPadding, records.size(),
                      each_byte);
  EXPECT_EQ(candidates, each_byte) << upper_text;
  const std::span<const char> sample(block.data() + SearchFilter::kPadding,
                                     records.size() * kRecordSize);
  const SearchFilter counted(upper_text, sample);
  std::vector<uint8_t> by_counts;
  counted.Scan(sample.data(), records.size(), by_counts);
  EXPECT_EQ(candidates, by_counts) << upper_text;
  return candidates;
}

struct Case {
  std::string question;
  std::string answer;
  std::string text;  // as typed
  bool holds;
};

TEST(SearchFilterTest, NamesTheRecordsThatHoldTheText) {
  const std::vector<Case> cases = {
      {"   Capital of France?   ", "  Paris", "paris", true},
      {"   Capital of France?   ", "  Paris", "?P", true},       // the join
      {"   Capital of France?   ", "  Paris", "France?Par", true},
      {"Where is Zanzi", "bar?", "zanzibar", true},   // cut between the tests
      {"Where is Zanzi", "bar?", "zanzibars", false},
      {"in the", "nation", "the nation", false},      // no blank at the join
      {"Capital of France?", "Paris", "e?  P", false},
      {"aaa", "", "aa", true},
      {"", "", "x", false},                                     // deleted
      {"short", "one", "shortonemore", false},
      {std::string(kFieldSize, 'q'), std::string(kFieldSize, 'r'), "qr", true},
      {"Gr\x81n", "", "gr\x9an", true},      // a code page letter and its capital
      {"\x98", "es", "yES", true},            // y with diaeresis upper-cases to Y
      {"\xa6", "", "a", true},
  };
  for (const Case& c : cases) {
    const std::string record = Field(c.question) + Field(c.answer);
    const std::string upper = UpperCase(c.text);
    ASSERT_EQ(Holds(record, upper), c.holds) << c.text;
    // First, middle and last record of a block, so that reads into the
    // padding are met on both sides.
    const std::string other = Field("nothing") + Field("here");
    const std::vector<std::string> records = {record, other, record, other,
                                              record};
    const std::vector<uint8_t> candidates = Scan(records, upper, c.text[0]);
    const uint8_t mark = c.holds ? 1 : 0;
    EXPECT_EQ(candidates, (std::vector<uint8_t>{mark, 0, mark, 0, mark})) << c.text;
  }
}

TEST(SearchFilterTest, PassesOverRecordsWithoutTheRareByte) {
  std::vector<std::string> records;
  for (int i = 0; i < 50; ++i) {
    records.push_back(Field("Question " + std::to_string(i) + ": What is it?") +
                      Field("The answer is " + std::to_string(i) + "."));
  }
  records[31] = Field("The capital of Zanzibar?") + Field("Stone Town");
  const std::vector<uint8_t> candidates = Scan(records, UpperCase("zanzibar"));
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(candidates[i], i == 31 ? 1 : 0) << i;
  }
}

// Records alike but for their numbers, as generated question sets are: the
// text's letters are in every record, lined up all but the gap the number
// makes. Only the records that hold the text, inside a field or across the
// join on either side of its rarest letter, are named.
TEST(SearchFilterTest, FindsTheFewAmongRecordsOfTheSameLetters) {
  std::vector<std::string> records;
  for (int i = 0; i < 300; ++i) {
    records.push_back(Field("Question " + std::to_string(i) + ": What is it?") +
                      Field("The answer to number " + std::to_string(i) + " is Peru."));
  }
  records[7] = Field("Say it: the answer to number is") + Field("seven");
  records[100] = Field("Say it: the answer to nu") + Field("  mber is  ");
  records[101] = Field("   Say it: the answer to num") + Field("ber is");
  records[102] = Field("Say it: the answer to num") + Field("x ber is");
  records[299] = Field("") + Field("THE ANSWER TO NUMBER IS");
  const std::vector<uint8_t> candidates =
      Scan(records, UpperCase("the answer to number is"));
  for (size_t i = 0; i < records.size(); ++i) {
    const bool holds = i == 7 || i == 100 || i == 101 || i == 299;
    ASSERT_EQ(Holds(records[i], UpperCase("the answer to number is")), holds) << i;
    EXPECT_EQ(candidates[i], holds ? 1 : 0) << i;
  }
}

// Random records over a small alphabet (so that texts meet them often), with
// blanks at the field edges and inside, bytes above 127 that the upper-case
// table maps, and texts taken from the records themselves (across the join
// too) or made up, in either case.
TEST(SearchFilterTest, AgreesWithTheExactRuleOnRandomRecords) {
  std::mt19937 random(20261224);
  const std::string alphabet = "abAB yY?.\x81\x9a\x98\xa6\xa7oO";
  auto pick = [&](size_t n) {
    return std::uniform_int_distribution<size_t>(0, n - 1)(random);
  };
  auto random_text = [&](size_t length) {
    std::string text;
    for (size_t i = 0; i < length; ++i) text += alphabet[pick(alphabet.size())];
    return text;
  };
  auto random_field = [&] {
    const size_t lead = pick(4) == 0 ? pick(20) : 0;
    const size_t body = pick(5) == 0 ? kFieldSize - lead : pick(12);
    std::string text = std::string(lead, ' ') + random_text(body);
    return Field(text.substr(0, kFieldSize));
  };
  int holding = 0;
  for (int round = 0; round < 2000; ++round) {
    std::vector<std::string> records;
    const size_t count = 1 + pick(12);
    for (size_t i = 0; i < count; ++i) records.push_back(random_field() + random_field());
    std::string text;
    if (pick(2) == 0) {
      const std::string& source = records[pick(count)];
      const std::string_view bytes(source);
      const std::string joined =
          TrimRight(TrimLeft(bytes.substr(0, kFieldSize))) +
          TrimRight(TrimLeft(bytes.substr(kFieldSize, kFieldSize)));
      if (joined.empty()) continue;
      const size_t from = pick(joined.size());
      const size_t longest = pick(4) == 0 ? 120 : 8;  // past one group's reach too
      text = joined.substr(from, 1 + pick(std::min(longest, joined.size() - from)));
      for (char& c : text) {
        if (pick(2) == 0 && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      }
    } else {
      text = random_text(1 + pick(5));
    }
    const std::string upper = UpperCase(text);
    const std::vector<uint8_t> candidates =
        Scan(records, upper, alphabet[pick(alphabet.size())]);
    for (size_t i = 0; i < count; ++i) {
      const bool holds = Holds(records[i], upper);
      holding += holds;
      ASSERT_EQ(candidates[i], holds ? 1 : 0)
          << "round " << round << ", text '" << text << "', record " << i;
    }
  }
  EXPECT_GT(holding, 1000);  // the texts did meet the records
}

}  // namespace
}  // namespace quizday
