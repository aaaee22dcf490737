#include "transfer/csv_writer.h"

#include "console/cp437.h"
#include "console/format.h"
#include "transfer/character_references.h"

namespace quizday {
namespace {

// A field as CSV: quoted when a reader could take it apart or trim it.
void AppendCsvField(std::string& out, std::string_view utf8) {
  const bool quote = utf8.find_first_of(",\"") != std::string_view::npos ||
                     (!utf8.empty() && utf8.front() == ' ');
  if (quote) out.push_back('"');
  for (size_t i = 0; i < utf8.size(); ++i) {
    const char c = utf8[i];
    if (c == '"') out.push_back('"');
    out.push_back(c);
    // "&amp;" stored as such must not come back as "&".
    if (c == '&' && ReferenceLength(utf8, i) > 0) out += "amp;";
  }
  if (quote) out.push_back('"');
}

}  // namespace

std::string_view TrimFieldEnd(std::string_view field) {
  return TrimmedEnd(field, kBlankOrZero);
}

std::string FormatQuestionCsvRow(std::span<const char> question,
                                 std::span<const char> answer) {
  std::string row;
  AppendCsvField(row, Cp437ToUtf8(TrimFieldEnd({question.data(), question.size()})));
  row.push_back(',');
  AppendCsvField(row, Cp437ToUtf8(TrimFieldEnd({answer.data(), answer.size()})));
  row += "\r\n";
  return row;
}

}  // namespace quizday
