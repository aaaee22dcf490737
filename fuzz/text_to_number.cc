// Text to number on any bytes, and the numeric print form of what it gives.
// Error 6 (a number beyond double range) is an answer, not a fault.
#include <cmath>
#include <cstdint>
#include <string>

#include "console/format.h"
#include "console/program_exit.h"
#include "fuzz_support.h"

namespace {

using quizday::QuizdayError;
using quizday::TextToNumber;
using quizday::fuzz::Fail;

bool IsIgnored(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The value, or error 6 as NaN; any other error is a fault.
double Convert(std::string_view text) {
  try {
    const double value = TextToNumber(text);
    if (!std::isfinite(value)) Fail("TextToNumber gave a value that is not finite");
    return value;
  } catch (const QuizdayError& error) {
    if (error.number != quizday::kOverflow) Fail("TextToNumber raised an error other than 6");
    return NAN;
  }
}

bool Same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = quizday::fuzz::AsText(data, size);
  const double value = Convert(text);

  std::string kept;  // the text without the bytes that are ignored
  for (char c : text) {
    if (!IsIgnored(c)) kept.push_back(c);
  }
  const char first = kept.empty() ? '\0' : kept[0];
  // After "&" blanks are not ignored, so only a decimal text may lose them.
  if (first != '&' && !Same(Convert(kept), value)) {
    Fail("blanks changed the number read");
  }
  if (first != '&' && kept.find_first_of("0123456789") == std::string::npos &&
      value != 0) {
    Fail("a text without digits gave a number other than 0");
  }
  if ((first == '.' || (first >= '0' && first <= '9')) &&
      !Same(Convert("-" + std::string(text)), std::isnan(value) ? NAN : -value)) {
    Fail("a minus sign in front did not negate the number");
  }

  // The program's own form of a number reads back as that number, to the
  // seven digits it shows.
  if (!std::isnan(value)) {
    const float stored = static_cast<float>(value);
    if (std::isfinite(stored)) {
      const std::string shown = quizday::NumericPrintForm(stored);
      const double back = Convert(shown);
      if (std::isnan(back) || std::fabs(back - stored) > 5.0001e-7 * std::fabs(stored)) {
        Fail("the numeric print form did not read back as its number");
      }
      quizday::MaskedNumber(stored, "###,###");
      quizday::MaskedNumber(stored, "###.##");
    }
  }
  return 0;
}
