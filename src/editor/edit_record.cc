#include <span>
#include <string>

#include "console/format.h"
#include "editor/editor.h"

namespace quizday {

namespace {

inline constexpr int kBlinkingLightCyan = 27;

// Shows the field, reads its new text (an empty line keeps the old one),
// stores it blank-padded and shows what will be written.
void EditField(Console& console, std::span<char> field, std::string_view prompt) {
  console.WriteLine(FieldText(field));
  std::string text = console.ReadLine(prompt);
  if (text.empty()) text = FieldText(field);
  AssignFixed(field, text);
  console.WriteLine();
  console.WriteLine(FieldText(field));
}

}  // namespace

void EditCurrentRecord(EditorRun& state) {
  Console& console = state.console;
  FileTable& files = state.files;
  console.ClearScreen();
  console.WriteText("Edit Mode: Record Number: ");
  console.WriteText(NumericPrintForm(state.current_record));
  console.WriteText("       Return Saves The Field");
  console.SetColours(kBlinkingLightCyan, 1);
  console.WriteLine("!");
  state.Select(state.bright_pair);
  files.ReadRecord(1, state.current_record);
  console.WriteLine();
  console.WriteLine();
  console.WriteLine("Question         : ");
  console.WriteLine();
  EditField(console, files.RecordBuffer.question(), "New Question     : ");
  console.WriteLine();
  console.WriteLine("Answer   : ");
  console.WriteLine();
  EditField(console, files.RecordBuffer.answer(), "New Answer: ");
  console.WriteLine();
  files.WriteRecord(1, state.current_record);
  console.WriteText("Done! ");
  console.PromptedInput("Press Return!");
  console.ClearScreen();
}

}  // namespace quizday
