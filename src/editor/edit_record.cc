#include <span>
#include <string>

#include "console/format.h"
#include "editor/editor.h"

namespace quizday {

namespace {

inline constexpr int kBlinkingLightCyan = 27;

// Shows the field, reads its new text (an empty line keeps the old one),
// stores it blank-padded and shows what will be written. True when a new
// text was typed.
bool EditField(Console& console, std::span<char> field, std::string_view prompt) {
  console.WriteLine(FieldText(field));
  std::string text = console.ReadLine(prompt);
  const bool typed = !text.empty();
  if (!typed) text = FieldText(field);
  AssignFixed(field, text);
  console.WriteLine();
  console.WriteLine(FieldText(field));
  return typed;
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
  const bool new_question =
      EditField(console, files.RecordBuffer.question(), "New Question     : ");
  console.WriteLine();
  console.WriteLine("Answer   : ");
  console.WriteLine();
  const bool new_answer =
      EditField(console, files.RecordBuffer.answer(), "New Answer: ");
  console.WriteLine();
  // Nothing typed, nothing written: writing the record back as it was read
  // would undo what another editor did to it meanwhile.
  if (new_question || new_answer) {
    files.WriteRecord(1, state.current_record);
    files.SyncRecords(1);
  }
  console.WriteText("Done! ");
  console.PromptedInput("Press Return!");
  console.ClearScreen();
}

}  // namespace quizday
