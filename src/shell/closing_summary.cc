#include "bulletin/bulletins.h"
#include "console/format.h"
#include "shell/shell.h"

namespace quizday {

inline constexpr float kSecondsPerDay = 86400;

void ShowClosingSummary(RunState& state) {
  Console& console = state.console;
  console.ClearScreen();
  const float end_time = console.ReadClock();
  float seconds = end_time - state.start_time;
  if (end_time < state.start_time) seconds += kSecondsPerDay;  // past midnight
  const float minutes_used = static_cast<float>(WholePart(seconds)) / 60;

  if (state.bulletin_written == 1) {
    console.WriteLine();
    console.WriteLine("Output Sent To File(s) QUIZDAY.QUE & QUIZDAY.ANS");
    console.WriteLine();
    console.WriteText("Current Sequence #: ");
    console.WriteLine(NumericPrintForm(state.sequence_number));
  }
  console.WriteLine();
  console.WriteText("Total Minutes Used       : ");
  console.WriteLine(MaskedNumber(minutes_used, "###.##"));
  console.WriteLine();
  console.WriteLine();
  console.WriteLine("Thanks For The Support!");
  console.WriteLine();
  console.WriteLine("Press A Key Or Wait . . .");
  console.WriteLine();
  console.WriteLine(kTitleLine);

  console.Pause(1);
  // The question file that packing replaced is let go only now, when its
  // slow close no longer holds up the summary.
  state.files.CloseSetAside();
  console.ClearScreen();
  console.SetColours(7, 0);
  EndProgram(state.files);
}

}  // namespace quizday
