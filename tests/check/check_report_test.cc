#include "check/check_report.h"

#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"

namespace quizday {
namespace {

TEST(CheckReportTest, RecordRunsShowRunsAndStayShort) {
  struct Case {
    std::vector<std::pair<int64_t, int64_t>> runs;  // first, count
    std::string text;
  } cases[] = {
      {{{7, 1}}, "record 7"},
      {{{2, 2}}, "records 2, 3"},
      {{{2, 1}, {3, 2}, {9, 1}}, "records 2-4, 9"},
      {{{1, 12}, {20, 1}}, "records 1-12, 20"},
      {{{1, 9}, {20, 2}}, "records 1-9, 20, 21"},
      // A pair that would be entries 10 and 11 shows its first only.
      {{{1, 1}, {3, 1}, {5, 1}, {7, 1}, {9, 1}, {11, 1}, {13, 1}, {15, 1}, {17, 1}, {19, 2}},
       "records 1, 3, 5, 7, 9, 11, 13, 15, 17, 19 and 1 others"},
      {{{1, 16777217}}, "records 1-16777217"},
  };
  for (const Case& c : cases) {
    RecordRuns records;
    for (const auto& [first, count] : c.runs) records.AddRun(first, count);
    EXPECT_EQ(records.Text(), c.text);
  }
  RecordRuns odd;
  for (int64_t n = 1; n < 2000000; n += 2) odd.Add(n);
  EXPECT_EQ(odd.Text(), "records 1, 3, 5, 7, 9, 11, 13, 15, 17, 19 and 999990 others");
}

// Runs added to two lists, the first's before the second's, and the second
// appended to the first, make the list of them all added to one: wherever
// the split, a run cut in two by it, and either list past its shown entries.
TEST(CheckReportTest, AppendedRunsAreThoseAddedToOne) {
  std::vector<std::pair<int64_t, int64_t>> runs;  // first, count
  for (int64_t first = 1; first < 400; first += 3 + first % 5) runs.emplace_back(first, 1 + first % 3);
  RecordRuns all;
  for (const auto& [first, count] : runs) all.AddRun(first, count);
  for (size_t split = 0; split <= runs.size(); ++split) {
    for (const int64_t cut : {0, 1}) {  // records of run `split` that go to the first list
      RecordRuns before, after;
      for (size_t i = 0; i < runs.size(); ++i) {
        const auto [first, count] = runs[i];
        if (i < split) {
          before.AddRun(first, count);
        } else if (i == split && cut > 0) {
          before.AddRun(first, cut);
          after.AddRun(first + cut, count - cut);
        } else {
          after.AddRun(first, count);
        }
      }
      before.Append(after);
      EXPECT_EQ(before.Text(), all.Text()) << split << " " << cut;
      EXPECT_EQ(before.count(), all.count()) << split << " " << cut;
    }
  }
}

}  // namespace
}  // namespace quizday
