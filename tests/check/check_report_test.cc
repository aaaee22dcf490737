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

}  // namespace
}  // namespace quizday
