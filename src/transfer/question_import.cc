#include "transfer/question_import.h"

#include <algorithm>
#include <cstdio>
#include <span>
#include <vector>

#include "console/cp437.h"
#include "console/format.h"
#include "keys/question_hash.h"
#include "store/question_record.h"
#include "transfer/character_references.h"
#include "transfer/csv_dialect.h"
#include "transfer/import_text.h"
#include "transfer/question_json.h"

namespace quizday {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string Count(int64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

std::string DelimiterName(char delimiter) {
  switch (delimiter) {
    case ';': return "semicolons";
    case '\t': return "tabs";
    default: return "commas";
  }
}

// JSON given to the CSV reader: '[' then '{', or '{' then '"', blanks aside.
bool LooksLikeJson(std::string_view text) {
  auto next = [&](size_t i) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' ||
                               text[i] == '\r' || text[i] == '\n')) {
      ++i;
    }
    return i;
  };
  const size_t first = next(0);
  if (first >= text.size()) return false;
  const size_t second = next(first + 1);
  if (second >= text.size()) return false;
  return (text[first] == '[' && text[second] == '{') ||
         (text[first] == '{' && text[second] == '"');
}

std::string Shown(char32_t c) {
  std::string text;
  if (c >= 0x300 && c <= 0x36F) {
    char name[16];
    std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(c));
    return name;
  }
  AppendUtf8(text, c);
  return text;
}

}  // namespace

std::vector<std::string> ImportReport::Lines() const {
  std::vector<std::string> lines;
  if (!format.empty()) lines.push_back("Read as " + format);
  if (header_line > 0) {
    lines.push_back("Header row left out: line " + std::to_string(header_line));
  }
  if (!mapped_characters.empty()) {
    std::string line = "Mapped to look-alikes:";
    const char* separator = " ";
    for (const auto& [c, n] : mapped_characters) {
      const std::optional<std::string_view> plain = LookAlike(c);
      line += separator + Shown(c) + " to " +
              (plain && !plain->empty() ? Cp437ToUtf8(*plain) : "nothing") +
              " (" + std::to_string(n) + ")";
      separator = ", ";
    }
    lines.push_back(std::move(line));
  }
  lines.push_back(Count(rows_read, "row", "rows") + " read, " +
                  std::to_string(imported) + " imported, " +
                  std::to_string(mapped) + " mapped, " +
                  std::to_string(duplicates) + " skipped as duplicates, " +
                  std::to_string(bad) + " bad");
  return lines;
}

void QuestionImporter::AddExisting(std::span<const char> question) {
  if (!options_.keep_duplicates) seen_.AddEarlier(QuestionKeyHash(question));
}

ImportReport QuestionImporter::Run(
    ByteInput& input, const std::function<void(const CheckedRow&)>& add,
    const ProblemSink& problem) {
  add_ = &add;
  problem_ = &problem;
  if (input.Ahead(kByteOrderMark.size()) == kByteOrderMark) {
    input.Skip(kByteOrderMark.size());
  }
  const std::string_view start = input.Ahead(ByteInput::kBlockSize);
  auto refuse = [&](std::string reason) {
    RawRow row;
    row.line = 1;
    row.faults.push_back(std::move(reason));
    row.ends_input = true;
    Take(row);
  };
  if (start.starts_with("\xFF\xFE") || start.starts_with("\xFE\xFF")) {
    refuse("the input is UTF-16; save it as UTF-8 (iconv -f UTF-16 -t UTF-8)");
  } else if (options_.json) {
    JsonOptions json_options{options_.choices, options_.seed};
    const JsonShape shape = ReadQuestionJson(
        input, json_options, [this](RawRow& row) { Take(row); });
    report_.format =
        shape == JsonShape::kResults
            ? "JSON, a \"results\" list (the trivia databases' shape)"
            : "JSON, an array of questions";
    if (options_.choices) report_.format += ", the choices in the question";
  } else if (LooksLikeJson(start)) {
    refuse("the input looks like JSON; read it with IMPORT --json");
  } else {
    const bool named = options_.delimiter != 0;
    const char delimiter = named ? options_.delimiter : DetectDelimiter(start);
    report_.format = "CSV separated by " + DelimiterName(delimiter) +
                     (named ? " (as --delimiter says)"
                            : " (found in the first lines; --delimiter "
                              "names another)");
    CsvRowReader reader(input, delimiter);
    RawRow row;
    while (reader.Next(row)) {
      if (first_row_ && IsHeaderRow(row)) {
        report_.header_line = row.line;
        first_row_ = false;
        continue;
      }
      Take(row);
      if (row.ends_input) break;
    }
  }
  TellAllHeld();
  if (seen_.spilled()) {
    const int64_t repeats = seen_.Resolve();
    report_.duplicates += repeats;
    good_ -= repeats;
    CountPendingMapped();
  }
  report_.rejected = Rejecting();
  report_.imported = report_.rejected ? 0 : good_;
  if (report_.rejected) {
    report_.mapped = 0;
    report_.mapped_characters.clear();
  }
  return report_;
}

void QuestionImporter::Take(RawRow& raw) {
  first_row_ = false;
  ++report_.rows_read;
  mapped_.clear();
  if (!CheckRow(raw)) {
    ++report_.bad;
    for (const std::string& reason : reasons_) (*problem_)({raw.line, raw.where, reason});
    return;
  }
  row_.pending = false;
  row_.line = raw.line;
  if (options_.keep_duplicates) {
    Accept(row_, mapped_);
    return;
  }
  QuestionRecord record;
  AssignFixed(record.question(), row_.question);
  Hold(QuestionKeyHash(record.question()));
}

void QuestionImporter::Hold(uint64_t hash) {
  if (held_count_ == kRowsHeld) TellOldest();
  HeldRow& held = held_[(held_first_ + held_count_) % kRowsHeld];
  ++held_count_;
  held.row = row_;  // into strings of their own, whose room is reused
  held.mapped = mapped_;
  held.hash = hash;
  // Two steps, as the set looks: this row's bucket now, and the keys of the
  // row half the ring back, whose bucket has come meanwhile.
  seen_.PrefetchBucket(hash);
  if (held_count_ > kRowsHeld / 2) {
    seen_.PrefetchKeys(
        held_[(held_first_ + held_count_ - 1 - kRowsHeld / 2) % kRowsHeld].hash);
  }
}

void QuestionImporter::TellOldest() {
  HeldRow& held = held_[held_first_];
  held_first_ = (held_first_ + 1) % kRowsHeld;
  --held_count_;
  const DuplicateFinder::Verdict verdict = seen_.Add(held.hash);
  if (verdict == DuplicateFinder::Verdict::kRepeat) {
    ++report_.duplicates;
    return;
  }
  held.row.pending = verdict == DuplicateFinder::Verdict::kPending;
  Accept(held.row, held.mapped);
}

void QuestionImporter::TellAllHeld() {
  while (held_count_ > 0) TellOldest();
}

void QuestionImporter::Accept(const CheckedRow& row, std::span<const char32_t> mapped) {
  ++good_;
  if (row.pending) {
    // Counted when it is known to stay (CountPendingMapped).
    for (char32_t c : mapped) {
      const int64_t entry[2] = {seen_.pending() - 1, static_cast<int64_t>(c)};
      pending_mapped_.Append(entry, sizeof entry);
    }
  } else {
    CountMapped(mapped);
  }
  (*add_)(row);
}

void QuestionImporter::CountMapped(std::span<const char32_t> mapped) {
  if (mapped.empty()) return;
  ++report_.mapped;
  for (char32_t c : mapped) {
    auto& counts = report_.mapped_characters;
    auto found = std::find_if(counts.begin(), counts.end(),
                              [c](const auto& entry) { return entry.first == c; });
    if (found == counts.end()) {
      counts.emplace_back(c, 1);
    } else {
      ++found->second;
    }
  }
}

// The pending rows' mapped characters in input order, those of the rows
// dropped as duplicates left out: counted as if each row had been told at
// once, and after every row told at once, since all of those came first.
void QuestionImporter::CountPendingMapped() {
  pending_mapped_.Flush();
  int64_t dropped = seen_.NextRepeat();
  int64_t row = -1;
  std::vector<char32_t> mapped;
  std::vector<int64_t> entries(8192);
  for (int64_t at = 0;;) {
    const size_t got =
        pending_mapped_.ReadAt(at, entries.data(),
                               entries.size() * sizeof(int64_t)) /
        (2 * sizeof(int64_t));
    if (got == 0) break;
    at += static_cast<int64_t>(got * 2 * sizeof(int64_t));
    for (size_t i = 0; i < got; ++i) {
      if (entries[2 * i] != row) {
        CountMapped(mapped);
        mapped.clear();
        row = entries[2 * i];
        while (dropped >= 0 && dropped < row) dropped = seen_.NextRepeat();
      }
      if (row != dropped) {
        mapped.push_back(static_cast<char32_t>(entries[2 * i + 1]));
      }
    }
  }
  CountMapped(mapped);
  seen_.RewindRepeats();
}

bool QuestionImporter::CheckRow(const RawRow& raw) {
  reasons_ = raw.faults;
  if (raw.ends_input) return false;  // its fields are not whole
  if (raw.field_count != 2) {
    reasons_.push_back(Count(static_cast<int64_t>(raw.field_count), "field",
                             "fields") +
                       ", not 2 (question,answer)");
    return false;
  }
  FieldFaults faults;
  DecodeReferences(raw.question, decoded_);
  ConvertField(decoded_, row_.question, faults, mapped_);
  faults.length += raw.question_cut;
  DescribeFaults(faults, "question", kFieldSize, reasons_);
  if (row_.question.empty() && reasons_.empty()) {
    reasons_.push_back("the question is empty");
  } else if (!row_.question.empty() && row_.question[0] == ' ') {
    reasons_.push_back(
        "the question begins with a blank (it would be a deleted record)");
  }
  DecodeReferences(raw.answer, decoded_);
  ConvertField(decoded_, row_.answer, faults, mapped_);
  faults.length += raw.answer_cut;
  DescribeFaults(faults, "answer", kFieldSize, reasons_);
  return reasons_.empty();
}

std::string ImportProblem::Text() const {
  if (line <= 0) return reason;
  const std::string at = "line " + std::to_string(line);
  return (where.empty() ? at : where + " (" + at + ")") + ": " + reason;
}

ParsedQuestions ParseQuestions(std::string_view text,
                               const ImportOptions& options) {
  ParsedQuestions parsed;
  ByteInput input(text);
  QuestionImporter importer(options);
  parsed.report = importer.Run(
      input, [&](const CheckedRow& row) { parsed.rows.push_back(row); },
      [&](const ImportProblem& problem) { parsed.problems.push_back(problem); });
  // The pending rows that turned out to be duplicates go again.
  int64_t pending = 0;
  int64_t dropped = importer.NextDropped();
  size_t kept = 0;
  for (CheckedRow& row : parsed.rows) {
    if (row.pending && pending++ == dropped) {
      dropped = importer.NextDropped();
      continue;
    }
    if (&parsed.rows[kept] != &row) parsed.rows[kept] = std::move(row);
    ++kept;
  }
  parsed.rows.resize(kept);
  return parsed;
}

}  // namespace quizday
