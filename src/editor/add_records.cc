#include <string>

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

}  // namespace

void AddRecords(EditorRun& state) {
  Console& console = state.console;
  FileTable& files = state.files;
  for (;;) {
    state.Select(state.bright_pair);
    console.ClearScreen();
    console.WriteLine("ADD Mode: ");
    console.WriteLine();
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
    const float new_record = state.record_count + 1;
    files.WriteRecord(1, new_record);
    state.current_record = new_record;
    state.record_count += 1;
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
