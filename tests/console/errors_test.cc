#include "console/errors.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace quizday {
namespace {

TEST(ErrorMessageTable, HoldsEachNumberOnce) {
  std::map<int, int> entries;
  for (const char* entry : kErrorMessageTable) {
    const int number = std::stoi(std::string(entry, 2));
    ++entries[number];
    EXPECT_EQ(ErrorMessage(number), entry);
  }
  for (const auto& [number, count] : entries) {
    EXPECT_EQ(count, 1) << "error " << number;
  }
  EXPECT_EQ(ErrorMessage(6), "06 Overflow ");
  EXPECT_EQ(ErrorMessage(57), "57 Device l/O Error");
  EXPECT_EQ(ErrorMessage(76), "76 Path NOT Found");
  EXPECT_EQ(ErrorMessage(8), "");
  EXPECT_EQ(ErrorMessage(1), "");
}

TEST(ErrorMessageTable, HasATextForEveryNumberRaisedByName) {
  for (int number : {kIllegalFunctionCall, kOverflow, kOutOfMemory, kBadFileNumber,
                     kFileNotFound, kBadFileMode, kFileAlreadyOpen, kDeviceIoError,
                     kFileAlreadyExists, kDiskFull, kInputPastEnd, kBadRecordNumber,
                     kBadFileName, kTooManyFiles, kDeviceUnavailable, kPermissionDenied,
                     kRenameAcrossDisks, kPathFileAccessError, kPathNotFound}) {
    EXPECT_NE(ErrorMessage(number), "") << number;
    EXPECT_EQ(ErrorReportText(number), ErrorMessage(number));
  }
  EXPECT_EQ(ErrorReportText(8), "error 8");
}

}  // namespace
}  // namespace quizday
