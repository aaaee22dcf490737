// Runs the whole program in-process: a scratch directory as the current
// directory, a scripted keyboard, a settable clock, a fixed random seed and the
// in-memory screen.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console.h"
#include "shell/shell.h"
#include "support/scripted_backend.h"
#include "test_support.h"

namespace quizday::testing {

class ProgramTest : public ::testing::Test {
 protected:
  ProgramTest() {
    keys.on_show = [this](const Screen& screen) { shown.push_back(screen); };
    keys.on_clear = [this](const Screen& screen) { cleared.push_back(screen); };
  }

  // A question file of these records and a sequence file whose first line is
  // `sequence_line`, followed by the prefix lines.
  void MakeFiles(const std::vector<std::string>& records,
                 const std::string& sequence_line = " 1 ",
                 const std::vector<std::string>& prefixes = {"", "", "", "", ""}) {
    std::string dbf;
    for (const std::string& record : records) dbf += record;
    WriteFile("QUIZDAY.DBF", dbf);
    std::string seq = sequence_line + "\r\n";
    for (const std::string& prefix : prefixes) seq += prefix + "\r\n";
    WriteFile("QUIZDAY.SEQ", seq);
  }

  // n records: record i asks "Question i" and answers "Answer i".
  static std::vector<std::string> NumberedRecords(int n) {
    std::vector<std::string> records;
    for (int i = 1; i <= n; ++i) {
      records.push_back(Record("Question " + std::to_string(i), "Answer " + std::to_string(i)));
    }
    return records;
  }

  int Run(const std::string& command_word) {
    status = RunQuizday(console, command_word, [this] { return seed; });
    return status;
  }

  static std::string Row(const Screen& screen, int row) {
    std::string text = screen.RowText(row);
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }
  std::string Row(int row) const { return Row(console.screen(), row); }
  // The screen as it stood when the program last waited or paused.
  const Screen& LastShown() const { return shown.back(); }

  void PressExtended(unsigned char scan_code) { keys.PressExtended(scan_code); }
  // The record number the browse screen showed on row 3 of a screen.
  static std::string CurrentRecordShown(const Screen& screen) {
    const std::string row = Row(screen, 3);
    const size_t at = row.find("Current Record:");
    return at == std::string::npos ? "" : row.substr(at + 16);
  }

  ScopedTempDir dir;
  ScriptedBackend keys;
  Console console{keys};
  std::vector<Screen> shown;    // at each key wait and pause
  std::vector<Screen> cleared;  // just before each clear
  int status = -1;
  uint32_t seed = 0;  // what the system's entropy gives each run
};

}  // namespace quizday::testing
