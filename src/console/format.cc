#include "console/format.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "console/errors.h"

namespace quizday {
namespace {

// The magnitude of a value as 0.d1d2...dn times 10 to the power `point`:
// no leading or trailing zeros in `digits`, which is empty for zero.
struct Decimal {
  std::string digits;
  int point = 0;
};

void StripTrailingZeros(Decimal& d) {
  while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
  if (d.digits.empty()) d.point = 0;
}

// The exact decimal expansion of a finite float. A float is m * 2^e with m
// below 2^24, so m * 2^e (e >= 0) or m * 5^-e / 10^-e (e < 0) is exact.
Decimal ExactDecimal(float value) {
  Decimal d;
  if (value == 0) return d;
  int exponent = 0;
  float fraction = std::frexp(std::fabs(value), &exponent);
  uint32_t mantissa = static_cast<uint32_t>(std::ldexp(fraction, 24));
  exponent -= 24;
  while ((mantissa & 1) == 0) {
    mantissa >>= 1;
    ++exponent;
  }
  std::vector<uint8_t> little;  // Decimal digits, lowest first.
  for (; mantissa != 0; mantissa /= 10) {
    little.push_back(static_cast<uint8_t>(mantissa % 10));
  }
  int factor = exponent >= 0 ? 2 : 5;
  for (int i = 0; i < std::abs(exponent); ++i) {
    int carry = 0;
    for (uint8_t& digit : little) {
      int product = digit * factor + carry;
      digit = static_cast<uint8_t>(product % 10);
      carry = product / 10;  // at most 4: 9 * 5 + 4 is 49
    }
    if (carry != 0) little.push_back(static_cast<uint8_t>(carry));
  }
  d.digits.assign(little.rbegin(), little.rend());
  for (char& c : d.digits) c += '0';
  d.point = static_cast<int>(little.size()) + (exponent < 0 ? exponent : 0);
  StripTrailingZeros(d);
  return d;
}

// Keeps the first `keep` digits; the next digit at 5 or more raises the last
// kept one, so a half goes away from zero.
void RoundToDigits(Decimal& d, int keep) {
  if (keep >= static_cast<int>(d.digits.size())) return;
  if (keep < 0) {
    d = Decimal{};
    return;
  }
  const auto kept = static_cast<size_t>(keep);
  bool up = d.digits[kept] >= '5';
  d.digits.resize(kept);
  if (up) {
    while (!d.digits.empty() && d.digits.back() == '9') d.digits.pop_back();
    if (d.digits.empty()) {
      d.digits.assign(1, '1');
      ++d.point;
    } else {
      ++d.digits.back();
    }
  }
  StripTrailingZeros(d);
}

std::string TwoDigits(int n) {
  return {static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10)};
}

// The digits before the point, "0" for none.
std::string WholeDigits(const Decimal& d) {
  if (d.point <= 0) return "0";
  const auto point = static_cast<size_t>(d.point);
  std::string whole = d.digits.substr(0, point);
  whole.resize(point, '0');
  return whole;
}

// The first `decimals` digits after the point.
std::string FractionDigits(const Decimal& d, int decimals) {
  std::string fraction;
  for (int i = 0; i < decimals; ++i) {
    int index = d.point + i;
    fraction += index >= 0 && index < static_cast<int>(d.digits.size())
                    ? d.digits[static_cast<size_t>(index)]
                    : '0';
  }
  return fraction;
}

std::string WithCommas(const std::string& whole) {
  std::string grouped;
  for (size_t i = 0; i < whole.size(); ++i) {
    if (i > 0 && (whole.size() - i) % 3 == 0) grouped += ',';
    grouped += whole[i];
  }
  return grouped;
}

// Fills a mask of `width`; a wider result is written whole after a "%",
// however long it is.
std::string FitMask(const std::string& text, size_t width) {
  if (text.size() > width) return "%" + text;
  return std::string(width - text.size(), ' ') + text;
}

bool IsIgnored(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

// "&H" hexadecimal, "&O" or a bare "&" octal: unsigned whole numbers of up to
// 64 bits; more digits than that raise error 6. Blanks end the number.
double BasedNumber(std::string_view text) {
  size_t i = 1;  // Past the "&".
  unsigned base = 8;
  if (i < text.size() && (text[i] == 'H' || text[i] == 'h')) {
    base = 16;
    ++i;
  } else if (i < text.size() && (text[i] == 'O' || text[i] == 'o')) {
    ++i;
  }
  uint64_t value = 0;
  for (; i < text.size(); ++i) {
    const auto digit = static_cast<unsigned>(DigitValue(text[i]));
    if (digit >= base) break;
    if (value > (UINT64_MAX - digit) / base) RaiseError(kOverflow);
    value = value * base + digit;
  }
  return static_cast<double>(value);
}

// Far beyond any exponent a double can use, and beyond any text's digit
// count, so saturating here changes no result.
constexpr int64_t kExponentLimit = 1'000'000'000;

constexpr std::array<unsigned char, 256> MakeUpperTable() {
  std::array<unsigned char, 256> table{};
  for (size_t i = 0; i < table.size(); ++i) {
    table[i] = static_cast<unsigned char>(i);
  }
  for (unsigned char c = 'a'; c <= 'z'; ++c) {
    table[c] = static_cast<unsigned char>(c - 32);
  }
  // Code page 850 letters: lower case, then its capital.
  constexpr unsigned char kPairs[][2] = {
#include "console/upper_case_pairs.inc"
  };
  for (const auto& pair : kPairs) table[pair[0]] = pair[1];
  return table;
}

constexpr std::array<unsigned char, 256> kUpperTable = MakeUpperTable();

}  // namespace

std::string NumericPrintForm(float value) {
  // Never produced by the program's own values; shown plainly.
  if (std::isnan(value)) return " NAN ";
  if (std::isinf(value)) return value < 0 ? "-INF " : " INF ";
  if (value == 0) return " 0 ";

  Decimal d = ExactDecimal(value);
  RoundToDigits(d, 7);
  const std::string& digits = d.digits;
  int n = static_cast<int>(digits.size());
  int p = d.point;

  // Built by appending only: each piece goes once into one string.
  std::string text(1, value < 0 ? '-' : ' ');
  if (p > 7 || n - p > 7) {
    text.push_back(digits[0]);
    if (n > 1) text.append(".").append(digits, 1);
    int e = p - 1;
    text.append(e >= 0 ? "E+" : "E-").append(TwoDigits(std::abs(e)));
  } else if (p <= 0) {
    text.append(".").append(static_cast<size_t>(-p), '0').append(digits);
  } else if (p >= n) {
    text.append(digits).append(static_cast<size_t>(p - n), '0');
  } else {
    const size_t whole = static_cast<size_t>(p);
    text.append(digits, 0, whole).append(".").append(digits, whole);
  }
  text.push_back(' ');
  return text;
}

std::string MaskedNumber(float value, std::string_view mask) {
  bool decimals = mask == "###.##";
  if (!decimals && mask != "###,###") RaiseError(kIllegalFunctionCall);
  size_t width = mask.size();
  // Any value below zero keeps its "-", also one that rounds to zero (-0).
  std::string sign = value < 0 ? "-" : "";
  if (!std::isfinite(value)) {
    return "%" + sign + (std::isnan(value) ? "NAN" : "INF");
  }
  Decimal d = ExactDecimal(value);
  RoundToDigits(d, d.point + (decimals ? 2 : 0));
  std::string text = decimals ? WholeDigits(d) + "." + FractionDigits(d, 2)
                              : WithCommas(WholeDigits(d));
  return FitMask(sign + text, width);
}

double TextToNumber(std::string_view text) {
  size_t i = 0;
  auto skip = [&] {
    while (i < text.size() && IsIgnored(text[i])) ++i;
  };
  auto at = [&](auto predicate) {
    skip();
    return i < text.size() && predicate(text[i]);
  };
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };

  skip();
  if (i < text.size() && text[i] == '&') return BasedNumber(text.substr(i));

  bool negative = false;
  if (at([](char c) { return c == '+' || c == '-'; })) {
    negative = text[i++] == '-';
  }
  // The digits make one whole number; `scale` counts those after the point,
  // so the value is digits * 10^(exponent - scale) and no point reaches
  // strtod (whose point depends on the locale).
  std::string digits;
  int64_t scale = 0;
  bool seen_point = false;
  while (true) {
    if (at(is_digit)) {
      if (!(digits.empty() && text[i] == '0')) digits += text[i];
      if (seen_point) ++scale;
      ++i;
    } else if (!seen_point && at([](char c) { return c == '.'; })) {
      seen_point = true;
      ++i;
    } else {
      break;
    }
  }
  if (digits.empty()) return 0;  // No digits, or only zeros.

  int64_t exponent = 0;
  if (at([](char c) { return c == 'E' || c == 'e' || c == 'D' || c == 'd'; })) {
    ++i;
    bool exponent_negative = false;
    if (at([](char c) { return c == '+' || c == '-'; })) {
      exponent_negative = text[i++] == '-';
    }
    while (at(is_digit)) {
      exponent = std::min(exponent * 10 + (text[i++] - '0'), kExponentLimit);
    }
    if (exponent_negative) exponent = -exponent;
  }

  std::string cleaned =
      (negative ? "-" : "") + digits + "e" + std::to_string(exponent - scale);
  double result = std::strtod(cleaned.c_str(), nullptr);
  if (std::isinf(result)) RaiseError(kOverflow);
  return result;
}

void AssignFixed(std::span<char> field, std::string_view text) {
  size_t copied = std::min(field.size(), text.size());
  std::copy_n(text.begin(), copied, field.begin());
  const std::span<char> rest = field.subspan(copied);
  std::fill(rest.begin(), rest.end(), ' ');
}

std::string FieldText(std::span<const char> field) {
  return std::string(field.begin(), field.end());
}

std::string TrimRight(std::string_view text) { return std::string(TrimmedEnd(text)); }

std::string TrimLeft(std::string_view text) {
  size_t start = text.find_first_not_of(' ');
  return start == std::string_view::npos ? "" : std::string(text.substr(start));
}

const std::array<unsigned char, 256>& UpperCaseTable() { return kUpperTable; }

std::string UpperCase(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    c = static_cast<char>(kUpperTable[static_cast<unsigned char>(c)]);
  }
  return upper;
}

double RoundToWhole(double value) {
  // Explicit, so that no rounding mode set elsewhere can change it.
  double below = std::floor(value);
  double rest = value - below;
  if (rest > 0.5 || (rest == 0.5 && std::fmod(below, 2) != 0)) return below + 1;
  return below;
}

double WholePart(double value) { return std::floor(value); }

std::string MonthDay(std::string_view today) {
  return std::string(today.substr(0, 5));
}

}  // namespace quizday
