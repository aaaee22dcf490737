#include "console/colour_codes.h"

#include <array>

namespace quizday {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

constexpr int kSaveColour = 0x00;
constexpr int kRestoreColour = 0xFF;

// A PC colour number (0 black, 1 blue, 2 green, 3 cyan, 4 red, 5 magenta,
// 6 brown, 7 grey) as ANSI numbers it (0 black, 1 red, 2 green, 3 yellow,
// 4 blue, 5 magenta, 6 cyan, 7 white).
constexpr std::array<int, 8> kAnsiColour = {0, 4, 2, 6, 1, 5, 3, 7};
constexpr char kCtrlALetter[] = "KBGCRMYW";

std::string AnsiCode(int attribute) {
  if (attribute == kSaveColour) return "";
  if (attribute == kRestoreColour) return "\x1b[0m";
  const int foreground = attribute & 0x0F;
  const int background = attribute >> 4;
  std::string code = "\x1b[0";
  if (foreground & 8) code += ";1";
  if (background & 8) code += ";5";
  code += ";3" + std::to_string(kAnsiColour[foreground & 7]);
  code += ";4" + std::to_string(kAnsiColour[background & 7]);
  return code + "m";
}

std::string PipeCode(int attribute) {
  if (attribute == kSaveColour) return "";
  if (attribute == kRestoreColour) return "|07|16";
  const int foreground = attribute & 0x0F;
  const int background = (attribute >> 4) & 7;
  std::string code = "|";
  code += static_cast<char>('0' + foreground / 10);
  code += static_cast<char>('0' + foreground % 10);
  code += "|";
  code += std::to_string(16 + background);
  return code;
}

std::string CtrlACode(int attribute) {
  if (attribute == kSaveColour) return "";
  if (attribute == kRestoreColour) return "\x01N";
  const int foreground = attribute & 0x0F;
  const int background = attribute >> 4;
  std::string code = "\x01N";
  if (foreground & 8) code += "\x01H";
  code += "\x01";
  code += kCtrlALetter[foreground & 7];
  code += "\x01";
  code += static_cast<char>('0' + kAnsiColour[background & 7]);
  if (background & 8) code += "\x01I";
  return code;
}

}  // namespace

std::optional<CodeDialect> CodeDialectNamed(std::string_view name) {
  if (name == "pcboard") return CodeDialect::kPcboard;
  if (name == "ansi") return CodeDialect::kAnsi;
  if (name == "pipe") return CodeDialect::kPipe;
  if (name == "ctrl-a") return CodeDialect::kCtrlA;
  if (name == "plain") return CodeDialect::kPlain;
  return std::nullopt;
}

size_t FindColourCode(std::string_view text, size_t from, int& attribute) {
  for (size_t at = text.find("@X", from); at != std::string_view::npos;
       at = text.find("@X", at + 1)) {
    if (at + 4 > text.size()) return std::string_view::npos;
    const int high = HexValue(text[at + 2]);
    const int low = HexValue(text[at + 3]);
    if (high >= 0 && low >= 0) {
      attribute = high * 16 + low;
      return at;
    }
  }
  return std::string_view::npos;
}

std::string TranslateColourCodes(std::string_view text, CodeDialect dialect) {
  if (dialect == CodeDialect::kPcboard) return std::string(text);
  std::string out;
  size_t done = 0;
  int attribute = 0;
  for (size_t at; (at = FindColourCode(text, done, attribute)) != std::string_view::npos;) {
    out += text.substr(done, at - done);
    switch (dialect) {
      case CodeDialect::kAnsi:
        out += AnsiCode(attribute);
        break;
      case CodeDialect::kPipe:
        out += PipeCode(attribute);
        break;
      case CodeDialect::kCtrlA:
        out += CtrlACode(attribute);
        break;
      case CodeDialect::kPcboard:
      case CodeDialect::kPlain:
        break;
    }
    done = at + 4;
  }
  out += text.substr(done);
  return out;
}

}  // namespace quizday
