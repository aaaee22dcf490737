#include <unistd.h>

#include <string>

#include "console/errors.h"
#include "console/format.h"
#include "editor/editor.h"

namespace quizday {

namespace {

inline constexpr int kBlinkingLightCyan = 27;

// Reads one field; false when the line is empty, which ends adding.
bool ReadField(Console& console, std::span<char> field, std::string_view prompt) {
  const std::string text = console.ReadLine(prompt);
  if (text.empty()) return false;
  AssignFixed(field, text);
  console.WriteLine();
  console.WriteLine(FieldText(field));
  console.WriteLine();
  return true;
}

// RecordCount as the file stands now: another editor may have added records.
void MeasureRecordCount(EditorRun& state) {
  state.record_count =
      static_cast<float>(RecordCount(state.files.FileLength(1)));
}

// A record after record kLastRecordNumber could not be told from it.
[[noreturn]] void RefuseFullFile(Console& console) {
  static constexpr char kMessage[] =
      "QUIZDAY.DBF Holds 16,777,216 Records, The Most It Can - Nothing Added!";
  console.WriteLine(kMessage);
  // Not over the screen when the terminal shows it already.
  if (!isatty(STDERR_FILENO)) ReportError(kMessage);
  RaiseError(kOverflow);
}

}  // namespace

void AddRecords(EditorRun& state) {
  Console& console = state.console;
  FileTable& files = state.files;
  for (;;) {
    state.Select(state.bright_pair);
    console.ClearScreen();
    console.WriteLine("ADD Mode: ");
    console.WriteLine();
    MeasureRecordCount(state);
    if (RoundToWhole(static_cast<double>(state.record_count) + 1) >
        kLastRecordNumber) {
      RefuseFullFile(console);
    }
    state.Select(state.normal_pair);
    console.WriteText("Record Number: ");
    console.WriteText(NumericPrintForm(state.record_count + 1));
    console.WriteText("       Return ALONE Aborts");
    console.SetColours(kBlinkingLightCyan, 1);
    console.WriteLine("!");
    state.Select(state.bright_pair);
    console.WriteLine();
    if (!ReadField(console, files.RecordBuffer.question(), "New Question     : ") ||
        !ReadField(console, files.RecordBuffer.answer(), "New Answer   : ")) {
      console.ClearScreen();
      return;
    }
    // At the end of the file as it is at this moment, and on disk before the
    // screen says it is done.
    state.current_record = static_cast<float>(files.AppendRecord(1));
    MeasureRecordCount(state);
    console.WriteLine("Done! Press Return To Continue Adding Or Press ESCape To Finish!");
    state.LastWaitKey.clear();
    state.LastWaitKey = console.AwaitKey();
    if (state.LastWaitKey == "\x1b") {
      console.ClearScreen();
      return;
    }
  }
}

}  // namespace quizday
