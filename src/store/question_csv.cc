/*
 * Turns CSV text into question rows in code page 437 and a record's stored fields back into CSV.
 * On the way in, CsvReader walks the text once: ReadRow splits a row into fields and collects
 * faults of quoting, then Check converts the fields and adds the row only if nothing was wrong
 * with it. A faulty row does not stop the reading, so one pass reports the problems of many rows;
 * an unclosed quote does end it. On the way out, each field is trimmed, converted to UTF-8 and
 * only then quoted.
 */
#include "store/question_csv.h"

#include <cstdio>
#include <optional>

#include "console/cp437.h"
#include "store/question_record.h"

namespace quizday {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string Hex(unsigned value, int digits) {
  // The digits are a minimum width: Hex(9, 2) gives "09", while 0x1F600 with 4 digits still gives
  // all five.
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

std::string CodePointName(char32_t code_point) {
  return "U+" + Hex(static_cast<unsigned>(code_point), 4);
}

// One field from UTF-8 to code page 437. Each kind of fault is reported
// once per field, with the first place it shows.
std::string ConvertField(std::string_view utf8, std::string_view name,
                         int line, std::vector<CsvProblem>& problems) {
  std::string bytes;
  std::optional<unsigned char> bad_byte;
  bool line_end = false, tab = false;
  std::optional<char32_t> control, lacking;
  size_t length = 0;  // in code page 437 characters, faulty ones counted too
  for (size_t i = 0; i < utf8.size();) {
    // Taken before decoding, because DecodeUtf8 moves i. The loop has no step of its own and
    // relies on that move, for a bad byte too.
    const unsigned char first = static_cast<unsigned char>(utf8[i]);
    const std::optional<char32_t> code_point = DecodeUtf8(utf8, i);
    ++length;
    if (!code_point) {
      if (!bad_byte) bad_byte = first;
      continue;
    }
    const char32_t c = *code_point;
    // Line ends and tabs are also below 32, so they must be tested before the general control
    // characters to get their own messages.
    if (c == '\r' || c == '\n') {
      line_end = true;
    } else if (c == '\t') {
      tab = true;
    } else if (c < 32 || c == 127) {
      if (!control) control = c;
    } else if (std::optional<unsigned char> b = Cp437FromUnicode(c)) {
      // After a fault the bytes are incomplete; Check then drops the row, so they are never used.
      bytes.push_back(static_cast<char>(*b));
    } else if (!lacking) {
      lacking = c;
    }
  }
  const std::string field(name);
  auto report = [&](std::string reason) {
    problems.push_back({line, std::move(reason)});
  };
  if (bad_byte) {
    report("the " + field + " is not UTF-8 (byte 0x" + Hex(*bad_byte, 2) +
           "); save the file as UTF-8");
  }
  if (line_end) report("a line end inside the " + field);
  if (tab) report("a tab inside the " + field);
  if (control) {
    std::string reason =
        "control character " + CodePointName(*control) + " in the " + field;
    // A non-zero control character gets a hint: for U+0003 the message shows the glyph ♥ to type
    // instead. Zero gets none.
    if (*control != 0) {
      reason += " (byte " + std::to_string(*control) + " is written as ";
      AppendUtf8(reason, Cp437Glyph(static_cast<unsigned char>(*control)));
      reason += ")";
    }
    report(std::move(reason));
  }
  if (lacking) {
    std::string reason = "the " + field + " holds ";
    AppendUtf8(reason, *lacking);
    reason += " (" + CodePointName(*lacking) + "), which code page 437 lacks";
    report(std::move(reason));
  }
  // Counts decoded characters, not UTF-8 bytes: "é" takes two bytes in the text but one in the
  // record.
  if (length > static_cast<size_t>(kFieldSize)) {
    report("the " + field + " is " + std::to_string(length) +
           " characters long, more than " + std::to_string(kFieldSize));
  }
  return bytes;
}

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

// The second argument must already be in lower case, since only the first is folded.
bool EqualsIgnoringAsciiCase(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

class CsvReader {
 public:
  explicit CsvReader(std::string_view text) : text_(text) {
    // Left in place, the mark would become part of the first field, hiding an opening quote and
    // keeping the header from matching.
    if (text_.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
      pos_ = kByteOrderMark.size();
    }
  }

  // Moves the result out, so a reader can be used only once.
  ParsedQuestions Read() {
    bool first_row = true;
    while (pos_ < text_.size()) {
      if (IsLineEnd(text_[pos_])) {  // an empty line
        SkipLineEnd();
        continue;
      }
      // Kept before the row is read, as line ends inside quoted fields advance line_.
      const int row_line = line_;
      std::vector<std::string> fields;
      std::vector<std::string> faults;
      if (!ReadRow(fields, faults)) {
        result_.problems.push_back({row_line, "a quoted field is not closed"});
        // The search for the closing quote has used up the text, so no row can follow. Rows read
        // earlier stay in the result.
        break;
      }
      const bool header = first_row && fields.size() == 2 &&
                          EqualsIgnoringAsciiCase(fields[0], "question") &&
                          EqualsIgnoringAsciiCase(fields[1], "answer");
      first_row = false;
      if (!header) Check(row_line, fields, faults);
    }
    return std::move(result_);
  }

 private:
  // Reads the fields up to and past the row's line end; false when a quoted
  // field runs to the end of the text.
  bool ReadRow(std::vector<std::string>& fields,
               std::vector<std::string>& faults) {
    // A comma always promises another field, even at the end of the text: "a," gives "a" and an
    // empty field.
    for (;;) {
      std::string field;
      if (pos_ < text_.size() && text_[pos_] == '"') {
        if (!ReadQuoted(field)) return false;
        if (pos_ < text_.size() && text_[pos_] != ',' &&
            !IsLineEnd(text_[pos_])) {
          faults.push_back("text after the closing quote of a field");
          // Skips to the next comma or line end so that the following fields stay in place: "a"x,b
          // still gives a and b, with one fault.
          while (pos_ < text_.size() && text_[pos_] != ',' &&
                 !IsLineEnd(text_[pos_])) {
            ++pos_;
          }
        }
      } else {
        bool quote_reported = false;
        while (pos_ < text_.size() && text_[pos_] != ',' &&
               !IsLineEnd(text_[pos_])) {
          if (text_[pos_] == '"' && !quote_reported) {
            faults.push_back(
                "a quote inside a field that does not begin with one");
            quote_reported = true;
          }
          field.push_back(text_[pos_++]);
        }
      }
      fields.push_back(std::move(field));
      if (pos_ < text_.size() && text_[pos_] == ',') {
        ++pos_;
        continue;
      }
      SkipLineEnd();
      return true;
    }
  }

  // From the opening quote to just past the closing one; a doubled quote is
  // one quote of the text.
  bool ReadQuoted(std::string& field) {
    ++pos_;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == '"') {
        if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '"') {
          field.push_back('"');
          pos_ += 2;
          continue;
        }
        ++pos_;
        return true;
      }
      // CR LF counts as one line, at its LF; a CR counts here only when no LF follows.
      if (c == '\n' ||
          (c == '\r' && (pos_ + 1 >= text_.size() || text_[pos_ + 1] != '\n'))) {
        ++line_;
      }
      field.push_back(c);
      ++pos_;
    }
    return false;
  }

  // CR LF, LF or CR alone; nothing at the end of the text.
  void SkipLineEnd() {
    if (pos_ >= text_.size()) return;
    if (text_[pos_] == '\r' && pos_ + 1 < text_.size() &&
        text_[pos_ + 1] == '\n') {
      ++pos_;
    }
    ++pos_;
    ++line_;
  }

  void Check(int line, const std::vector<std::string>& fields,
             const std::vector<std::string>& faults) {
    std::vector<CsvProblem>& problems = result_.problems;
    // Any problem added after this point, whether from quoting, conversion or the checks below,
    // keeps the row out of the result.
    const size_t before = problems.size();
    for (const std::string& fault : faults) problems.push_back({line, fault});
    if (fields.size() != 2) {
      problems.push_back(
          {line, std::to_string(fields.size()) +
                     (fields.size() == 1 ? " field" : " fields") +
                     ", not 2 (question,answer)"});
      return;
    }
    CsvQuestion row;
    row.line = line;
    row.question = ConvertField(fields[0], "question", line, problems);
    row.answer = ConvertField(fields[1], "answer", line, problems);
    if (fields[0].empty()) {
      problems.push_back({line, "the question is empty"});
    } else if (fields[0][0] == ' ') {
      problems.push_back(
          {line, "the question begins with a blank (it would be a deleted "
                 "record)"});
    }
    if (problems.size() == before) result_.rows.push_back(std::move(row));
  }

  std::string_view text_;
  size_t pos_ = 0;
  // The line number of pos_; whatever moves pos_ past a line end must raise it too.
  int line_ = 1;
  ParsedQuestions result_;
};

// A field as CSV: quoted when a reader could take it apart or trim it.
void AppendCsvField(std::string& out, std::string_view utf8) {
  // Line ends need no test here, because the converted text holds glyphs in their place.
  const bool quote = utf8.find_first_of(",\"") != std::string_view::npos ||
                     (!utf8.empty() && utf8.front() == ' ');
  if (!quote) {
    out += utf8;
    return;
  }
  out.push_back('"');
  for (char c : utf8) {
    // For example, say "hi" becomes "say ""hi""".
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

}  // namespace

ParsedQuestions ParseQuestionCsv(std::string_view text) {
  return CsvReader(text).Read();
}

std::string_view TrimFieldEnd(std::string_view field) {
  // A field of nothing but blanks and zero bytes gives an empty view. The result points into the
  // caller's bytes and must not outlive them.
  size_t end = field.size();
  while (end > 0 && (field[end - 1] == ' ' || field[end - 1] == '\0')) --end;
  return field.substr(0, end);
}

std::string FormatQuestionCsvRow(std::span<const char> question,
                                 std::span<const char> answer) {
  std::string row;
  // Trimming comes first, while padding zero bytes can still be told from text.
  AppendCsvField(row, Cp437ToUtf8(TrimFieldEnd({question.data(), question.size()})));
  row.push_back(',');
  AppendCsvField(row, Cp437ToUtf8(TrimFieldEnd({answer.data(), answer.size()})));
  row += "\r\n";
  return row;
}

}  // namespace quizday
