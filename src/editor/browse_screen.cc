#include <unistd.h>

#include <string>

#include "console/errors.h"
#include "console/format.h"
#include "console/program_exit.h"
#include "editor/editor.h"
#include "store/line_break.h"
#include "store/packing.h"

namespace quizday {

namespace {

inline constexpr char kEsc[] = "\x1b";

// The command line of row 23: twenty pieces, keys in NormalPair and their
// meanings in BrightPair, exactly 80 characters.
void WriteCommandLine(EditorRun& state) {
  static constexpr const char* kPieces[] = {
      "\x18", " -1   ", "\x19", " +1  ",   "PgDn", ": +10  ", "PgUp",
      ": -10  ", "G",     ")o To  ", "S",    ")earch  ", "D",  ")elete  ",
      "E",      ")dit  ", "A",     ")dd  ",  "Q",    ")uit "};
  state.console.MoveCursor(23, 1);
  for (size_t i = 0; i < std::size(kPieces); ++i) {
    state.Select(i % 2 == 0 ? state.normal_pair : state.bright_pair);
    state.console.WriteText(kPieces[i]);
  }
  state.console.WriteLine();
}

// A label in BrightPair at the start of its row, a line end, then the whole
// field, all 150 characters, in NormalPair and two line ends.
void WriteField(EditorRun& state, int label_row, const char* label,
                std::span<const char> field) {
  state.Select(state.bright_pair);
  state.console.MoveCursor(label_row, 1);
  state.console.WriteLine(label);
  state.console.WriteLine();
  state.Select(state.normal_pair);
  state.console.WriteLine(FieldText(field));
  state.console.WriteLine();
}

// Writes the browse screen over what the screen holds; never clears it.
void Redraw(EditorRun& state) {
  Console& console = state.console;
  FileTable& files = state.files;
  // Not a modulus: past the end gives record 1, before the start the last.
  if (state.current_record > state.record_count) state.current_record = 1;
  if (state.current_record < 1) state.current_record = state.record_count;

  state.Select(state.normal_pair);
  console.MoveCursor(1, 1);
  console.WriteText("Currently Selected File: QUIZDAY.DBF    -  Current Sequence # :");
  console.WriteLine(NumericPrintForm(state.sequence_number));
  files.ReadRecord(1, state.current_record);
  console.WriteLine();
  console.WriteText("Number Of Records : ");
  console.WriteText(NumericPrintForm(state.record_count));
  console.WriteText("   Current Record: ");
  console.WriteLine(MaskedNumber(state.current_record, "###,###"));
  console.WriteLine();

  BreakLongQuestion(files.RecordBuffer.question());
  WriteField(state, 5, "Question:", files.RecordBuffer.question());
  WriteField(state, 10, "Answer:", files.RecordBuffer.answer());
  WriteCommandLine(state);
}

// Blanks both fields in place; the record leaves the file when it is packed.
void DeleteCurrentRecord(EditorRun& state) {
  Console& console = state.console;
  AssignFixed(state.files.RecordBuffer.question(), "");
  AssignFixed(state.files.RecordBuffer.answer(), "");
  state.files.WriteRecord(1, state.current_record);
  state.files.SyncRecords(1);
  console.ClearScreen();
  console.MoveCursor(12, 33);
  console.WriteLine("Record Deleted!");
  state.LastWaitKey.clear();
  state.LastWaitKey = console.AwaitKey();
  console.MoveCursor(13, 29);
  console.WriteLine("Press Enter To Continue . . . ");
  state.LastWaitKey.clear();
  state.LastWaitKey = console.AwaitKey();
}

void GoToRecord(EditorRun& state) {
  Console& console = state.console;
  console.MoveCursor(16, 1);
  console.WriteLine();
  const std::string entry = console.PromptedInput("Go To Record Number? ");
  console.MoveCursor(17, 1);
  console.WriteLine(std::string(58, ' '));
  // A fraction is kept: reads use the nearest whole record number.
  float number = static_cast<float>(TextToNumber(entry));
  if (number < 1) number = 1;
  if (number > state.record_count) number = state.record_count;
  state.current_record = number;
}

[[noreturn]] void Abort(EditorRun& state) {
  Console& console = state.console;
  console.MoveCursor(17, 1);
  console.WriteLine("User Aborted - You Should EXIT This Utility Properly!");
  state.files.CloseAllFiles();
  console.MoveCursor(18, 1);
  console.WriteLine("No Packing Performed - ESC Key Pressed");
  EndProgram(state.files);
}

// Packing, drawn: the store copies while the screen says so, then the count.
void PackAndShow(EditorRun& state) {
  Console& console = state.console;
  console.MoveCursor(3, 1);
  console.WriteLine("Running Maintenance, Collecting Stats, Please Wait . . .");
  const PackResult packed = PackQuestionFile(state.files);
  // Where the cursor stood while each record went by.
  if (packed.records_read > 0) console.MoveCursor(19, 3);
  console.WriteLine();
  console.WriteText("Total Questions Packed: ");
  console.WriteLine(NumericPrintForm(packed.kept_count));
}

[[noreturn]] void EndWith(EditorRun& state, const char* message) {
  state.console.WriteLine();
  state.console.WriteLine(message);
  EndProgram(state.files);
}

// Record numbers are single-precision values: records past the last one
// they hold exactly cannot be reached.
void WarnOfUnreachableRecords(EditorRun& state) {
  if (RecordCount(state.files.FileLength(1)) <= kLastRecordNumber) return;
  static constexpr char kMessage[] =
      "Records Past 16,777,216 In QUIZDAY.DBF Cannot Be Reached!";
  state.Select(state.bright_pair);
  state.console.MoveCursor(15, 1);
  state.console.WriteLine(kMessage);
  // Not over the screen when the terminal shows it already.
  if (!isatty(STDERR_FILENO)) ReportError(kMessage);
}

}  // namespace

CommandKey ReadCommandKey(Console& console) {
  for (;;) {
    CommandKey key;
    const std::string text = console.AwaitKey();
    key.KeyCode = static_cast<unsigned char>(text[0]);
    if (text.size() > 1) key.ExtendedCode = static_cast<unsigned char>(text[1]);
    if (key.KeyCode > 0 || key.ExtendedCode > 0) return key;
  }
}

void RunBrowseScreen(EditorRun& state) {
  WarnOfUnreachableRecords(state);
  for (;;) {
    Redraw(state);
    const CommandKey key = ReadCommandKey(state.console);
    const int code = key.KeyCode;
    const int extended = key.ExtendedCode;
    // One command per key. A search that ran to the end, and any key with no
    // command, go on to the end-of-run checks below (Esc at the last key
    // wait, the current record past the last).
    if (code == 'D' || code == 'd') {
      DeleteCurrentRecord(state);
      continue;
    }
    if (code == 'e' || code == 'E') {
      EditCurrentRecord(state);
      continue;
    }
    if (code == 'G' || code == 'g') {
      GoToRecord(state);
      continue;
    }
    if (code == 'Q' || code == 'q') {
      PackAndShow(state);
      return;
    }
    if (extended == scan::kPgDn) {
      state.current_record += 10;
      continue;
    }
    if (extended == scan::kDown) {
      state.current_record += 1;
      state.LastWaitKey.clear();
      continue;
    }
    if (code == 'R' || code == 'r') throw RestartRequest{};
    if (extended == scan::kUp) {
      state.current_record -= 1;
      state.LastWaitKey.clear();
      continue;
    }
    if (extended == scan::kPgUp) {
      state.current_record -= 10;
      continue;
    }
    if (code == 27) Abort(state);
    if (code == 'S' || code == 's') {
      if (SearchQuestionFile(state) != SearchOutcome::kRanToEnd) continue;
    } else if (code == 'A' || code == 'a') {
      AddRecords(state);
      continue;
    }
    if (state.LastWaitKey == kEsc) {
      state.files.CloseAllFiles();
      EndWith(state, "User End!");
    }
    if (state.current_record > state.record_count) {
      state.files.CloseAllFiles();
      EndWith(state, "No More Records!");
    }
  }
}

}  // namespace quizday
