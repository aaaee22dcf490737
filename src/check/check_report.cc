#include "check/check_report.h"

#include "console/errors.h"

namespace quizday {
namespace {

// Entries a list of records shows before "... and N others".
constexpr int kListedEntries = 10;

}  // namespace

std::string Plural(int64_t count, const std::string& one, const std::string& many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

void RecordRuns::AddRun(int64_t first, int64_t count) {
  if (count <= 0) return;
  count_ += count;
  const int64_t last = first + count - 1;
  if (!runs_.empty() && runs_.back().last + 1 == first) {
    runs_.back().last = last;
    return;
  }
  if (full_) return;
  int entries = 0;
  for (const Run& run : runs_) entries += run.last - run.first >= 2 ? 1 : static_cast<int>(run.last - run.first + 1);
  if (entries >= kListedEntries) {
    full_ = true;
    return;
  }
  runs_.push_back({first, last});
}

void RecordRuns::Append(const RecordRuns& later) {
  int64_t listed = 0;
  for (const Run& run : later.runs_) {
    AddRun(run.first, run.last - run.first + 1);
    listed += run.last - run.first + 1;
  }
  // Those `later` counted past its own list are past this one's too.
  count_ += later.count_ - listed;
  if (later.full_) full_ = true;
}

std::string RecordRuns::Text() const {
  std::vector<std::string> entries;
  int64_t shown = 0;
  for (const Run& run : runs_) {
    if (static_cast<int>(entries.size()) >= kListedEntries) break;
    if (run.last - run.first >= 2) {
      entries.push_back(std::to_string(run.first) + "-" + std::to_string(run.last));
      shown += run.last - run.first + 1;
      continue;
    }
    for (int64_t r = run.first;
         r <= run.last && static_cast<int>(entries.size()) < kListedEntries; ++r) {
      entries.push_back(std::to_string(r));
      ++shown;
    }
  }
  std::string text = count_ == 1 ? "record " : "records ";
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) text += ", ";
    text += entries[i];
  }
  if (shown < count_) text += " and " + std::to_string(count_ - shown) + " others";
  return text;
}

void CheckReport::Add(CheckKind kind, std::string text) {
  if (kind == CheckKind::kError) ++errors;
  if (kind == CheckKind::kNote) ++notes;
  lines.push_back({kind, std::move(text)});
}

int CheckReport::Status(bool strict) const {
  return errors > 0 || (strict && notes > 0) ? kExitFoundSomething : kExitSuccess;
}

std::string CheckReport::Text() const {
  std::string text;
  for (const CheckLine& line : lines) {
    if (line.kind == CheckKind::kError) text += "error: ";
    if (line.kind == CheckKind::kNote) text += "note: ";
    text += line.text;
    text += '\n';
  }
  if (errors == 0 && notes == 0) {
    text += "Nothing to report\n";
  } else {
    text += Plural(errors, "error", "errors") + ", " + Plural(notes, "note", "notes") + "\n";
  }
  return text;
}

}  // namespace quizday
