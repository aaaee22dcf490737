#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "console/format.h"
#include "editor/editor.h"
#include "editor/search_filter.h"
#include "store/record_stream.h"

namespace quizday {

namespace {

// The trimmed question directly followed by the trimmed answer.
std::string JoinedText(const QuestionRecord& record) {
  return TrimRight(TrimLeft(FieldText(record.question()))) +
         TrimRight(TrimLeft(FieldText(record.answer())));
}

// Shows the match of the upper-case search text at position (from 1) of the
// record's joined text; true when the operator quits to this record.
bool ShowMatch(EditorRun& state, const std::string& joined, size_t position,
               float record_number, const std::string& upper_search) {
  Console& console = state.console;
  console.MoveCursor(1, 1);
  console.WriteLine(joined);
  // Rows 1 and 2 hold positions 1-160; a match further on keeps the same
  // layout on the rows below.
  const int index = static_cast<int>(position) - 1;
  console.MoveCursor(index / kScreenColumns + 1, index % kScreenColumns + 1);
  state.Select(state.bright_pair);
  console.WriteLine(UpperCase(joined.substr(position - 1, upper_search.size())));
  state.Select(state.normal_pair);
  console.MoveCursor(5, 1);
  console.WriteText("Record Number :");
  console.WriteLine(NumericPrintForm(record_number));
  console.MoveCursor(7, 1);
  console.WriteText("Search: ");
  console.WriteLine(upper_search);
  console.MoveCursor(11, 1);
  console.WriteText("Enter To Continue OR (Q)uit Searching. . . ");
  if (UpperCase(console.WaitKey()) == "Q") {
    state.current_record = record_number;
    console.ClearScreen();
    return true;
  }
  console.MoveCursor(11, 1);
  console.WriteText("Searching . . .                            ");
  return false;
}

void WriteSearching(Console& console) {
  console.MoveCursor(9, 1);
  console.WriteLine("Searching . . . ");
}

}  // namespace

SearchOutcome SearchQuestionFile(EditorRun& state) {
  Console& console = state.console;
  FileTable& files = state.files;
  state.Select(state.normal_pair);
  console.ClearScreen();
  console.WriteLine("Searching Data Base:");
  console.WriteLine();
  console.WriteLine("Search The Data Base For A String?");
  console.WriteLine();
  const std::string search_text =
      console.PromptedInput("Enter The String To Search For! ");
  if (search_text.empty()) return SearchOutcome::kNothingToSearch;

  console.ClearScreen();
  bool found = false;
  files.CloseAllFiles();
  files.OpenRecordFile(kQuestionFileName, 1, Sharing::kDenyRead);
  state.record_count = static_cast<float>(WholePart(RecordCount(files.FileLength(1))));

  const std::string upper_search = UpperCase(search_text);
  static_assert(SearchFilter::kPadding <= RecordReader::kBlockPadding);
  std::optional<SearchFilter> filter;  // made from the first block read
  RecordReader reader(files, 1);
  const auto last_record = static_cast<int64_t>(state.record_count);
  std::vector<uint8_t> candidates;
  int64_t before_block = 0;  // records in the blocks already searched
  while (before_block < last_record) {
    const std::span<const char> block = reader.NextRecords(last_record - before_block);
    if (block.empty()) break;  // the file was cut short meanwhile
    const size_t count = block.size() / kRecordSize;
    if (!filter) filter.emplace(upper_search, block);
    filter->Scan(block.data(), count, candidates);
    for (size_t i = 0; i < count; ++i) {
      // A record passed over could only have written "Searching . . . " and
      // cleared the screen again, which no one sees.
      if (candidates[i] == 0) continue;
      std::memcpy(files.RecordBuffer.bytes.data(), block.data() + i * kRecordSize,
                  kRecordSize);
      const auto record = static_cast<float>(before_block + static_cast<int64_t>(i) + 1);
      const std::string joined = JoinedText(files.RecordBuffer);
      // Every position writes "Searching . . . " on row 9 and then compares;
      // only the writes just before a match can be seen, so the comparisons
      // run over the upper-case text in one pass.
      if (!joined.empty()) WriteSearching(console);
      const std::string upper_joined = UpperCase(joined);
      for (size_t at = upper_joined.find(upper_search); at != std::string::npos;
           at = upper_joined.find(upper_search, at + 1)) {
        WriteSearching(console);
        found = true;
        if (ShowMatch(state, joined, at + 1, record, upper_search)) {
          return SearchOutcome::kChoseRecord;
        }
      }
      console.ClearScreen();
    }
    before_block += static_cast<int64_t>(count);
    // The record buffer ends as the last record read leaves it.
    std::memcpy(files.RecordBuffer.bytes.data(),
                block.data() + block.size() - kRecordSize, kRecordSize);
  }
  if (!found) console.WriteLine("No Match Found");
  console.MoveCursor(11, 1);
  console.WriteLine();
  console.WriteText("Finished. . .");
  console.WriteLine("Return !");
  console.WaitKey();
  console.ClearScreen();
  return SearchOutcome::kRanToEnd;
}

}  // namespace quizday
