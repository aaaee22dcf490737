// The colour codes of the bulletins, in the dialects boards read.
//
// The sysop writes one notation, PCBoard's @X codes: "@X" and two hex digits,
// the background and the foreground of a PC text attribute (@X1F: bright
// white on blue; the background's high bit is blink). "@X00" saves the
// caller's colour and "@XFF" brings it back. A board that does not read them
// gets them translated:
//
//   pcboard  as written, byte for byte
//   ansi     the ANSI SGR sequence of the attribute (ESC [ 0 ; 1 for bright,
//            5 for blink, 3f ; 4b m); @X00 nothing, @XFF ESC [ 0 m
//   pipe     |00-|15 for the foreground, |16-|23 for the background;
//            @X00 nothing, @XFF |07|16
//   ctrl-a   byte 1 and N (normal first), H (bright), K R G Y B M C W, the
//            background's digit 0-7, I (blink); @X00 nothing, @XFF ^A N
//   plain    every code removed
//
// Text that is not a well-formed code ("@Xg1", a lone "@") passes through,
// and so do another dialect's codes the sysop wrote.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quizday {

enum class CodeDialect { kPcboard, kAnsi, kPipe, kCtrlA, kPlain };

inline constexpr char kCodeDialectNames[] = "pcboard, ansi, pipe, ctrl-a or plain";

// The dialect of a --codes value, exactly as the list above names it.
std::optional<CodeDialect> CodeDialectNamed(std::string_view name);

// Where the next well-formed @X code in `text` begins at or after `from`,
// or npos; its attribute in `attribute`.
size_t FindColourCode(std::string_view text, size_t from, int& attribute);

// Whether a pipe code ("|" and two digits) begins at `at`.
inline bool IsPipeCodeAt(std::string_view text, size_t at) {
  auto digit = [&](size_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
  return at < text.size() && text[at] == '|' && digit(at + 1) && digit(at + 2);
}

// `text` with each @X code in the dialect's form.
std::string TranslateColourCodes(std::string_view text, CodeDialect dialect);

}  // namespace quizday
