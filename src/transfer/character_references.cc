/*
 * Finds HTML character references in text and turns them into UTF-8. One strict parser decides
 * what counts: a '&', then a number or a name from a sorted table, then the closing ';'.
 * Measuring, decoding and the semicolon test all go through it, so they agree with each other.
 * What the parser refuses stays in the text as it is.
 */
#include "transfer/character_references.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>

#include "console/cp437.h"

namespace quizday {
namespace {

// Named references met in question sets, sorted by name.
struct NamedReference {
  const char* name;
  char32_t code_point;
};

// Case matters: "Eacute" is 0xC9 and "eacute" is 0xE9. A new entry goes in byte order, capitals
// before small letters.
constexpr NamedReference kNamedReferences[] = {
    {"AElig", 0xC6},   {"Aacute", 0xC1},  {"Acirc", 0xC2},   {"Agrave", 0xC0},
    {"Aring", 0xC5},   {"Atilde", 0xC3},  {"Auml", 0xC4},    {"Ccedil", 0xC7},
    {"Delta", 0x394},  {"ETH", 0xD0},     {"Eacute", 0xC9},  {"Ecirc", 0xCA},
    {"Egrave", 0xC8},  {"Euml", 0xCB},    {"Gamma", 0x393},  {"Iacute", 0xCD},
    {"Icirc", 0xCE},   {"Igrave", 0xCC},  {"Iuml", 0xCF},    {"Ntilde", 0xD1},
    {"OElig", 0x152},  {"Oacute", 0xD3},  {"Ocirc", 0xD4},   {"Ograve", 0xD2},
    {"Omega", 0x3A9},  {"Oslash", 0xD8},  {"Otilde", 0xD5},  {"Ouml", 0xD6},
    {"Phi", 0x3A6},    {"Pi", 0x3A0},     {"Prime", 0x2033}, {"Scaron", 0x160},
    {"Sigma", 0x3A3},  {"THORN", 0xDE},   {"Theta", 0x398},  {"Uacute", 0xDA},
    {"Ucirc", 0xDB},   {"Ugrave", 0xD9},  {"Uuml", 0xDC},    {"Yacute", 0xDD},
    {"Yuml", 0x178},   {"aacute", 0xE1},  {"acirc", 0xE2},   {"acute", 0xB4},
    {"aelig", 0xE6},   {"agrave", 0xE0},  {"alpha", 0x3B1},  {"amp", '&'},
    {"apos", '\''},    {"aring", 0xE5},   {"asymp", 0x2248}, {"atilde", 0xE3},
    {"auml", 0xE4},    {"bdquo", 0x201E}, {"beta", 0x3B2},   {"brvbar", 0xA6},
    {"bull", 0x2022},  {"ccedil", 0xE7},  {"cedil", 0xB8},   {"cent", 0xA2},
    {"clubs", 0x2663}, {"copy", 0xA9},    {"darr", 0x2193},  {"deg", 0xB0},
    {"delta", 0x3B4},  {"diams", 0x2666}, {"divide", 0xF7},  {"eacute", 0xE9},
    {"ecirc", 0xEA},   {"egrave", 0xE8},  {"emsp", 0x2003},  {"ensp", 0x2002},
    {"epsilon", 0x3B5}, {"equiv", 0x2261}, {"eth", 0xF0},    {"euml", 0xEB},
    {"euro", 0x20AC},  {"frac12", 0xBD},  {"frac14", 0xBC},  {"frac34", 0xBE},
    {"ge", 0x2265},    {"gt", '>'},       {"harr", 0x2194},  {"hearts", 0x2665},
    {"hellip", 0x2026}, {"iacute", 0xED}, {"icirc", 0xEE},   {"iexcl", 0xA1},
    {"igrave", 0xEC},  {"infin", 0x221E}, {"iquest", 0xBF},  {"iuml", 0xEF},
    {"laquo", 0xAB},   {"larr", 0x2190},  {"ldquo", 0x201C}, {"le", 0x2264},
    {"lrm", 0x200E},   {"lsaquo", 0x2039}, {"lsquo", 0x2018}, {"lt", '<'},
    {"macr", 0xAF},    {"mdash", 0x2014}, {"micro", 0xB5},   {"middot", 0xB7},
    {"minus", 0x2212}, {"mu", 0x3BC},     {"nbsp", 0xA0},    {"ndash", 0x2013},
    {"ne", 0x2260},    {"not", 0xAC},     {"ntilde", 0xF1},  {"oacute", 0xF3},
    {"ocirc", 0xF4},   {"oelig", 0x153},  {"ograve", 0xF2},  {"omega", 0x3C9},
    {"ordf", 0xAA},    {"ordm", 0xBA},    {"oslash", 0xF8},  {"otilde", 0xF5},
    {"ouml", 0xF6},    {"para", 0xB6},    {"phi", 0x3C6},    {"pi", 0x3C0},
    {"plusmn", 0xB1},  {"pound", 0xA3},   {"prime", 0x2032}, {"quot", '"'},
    {"radic", 0x221A}, {"raquo", 0xBB},   {"rarr", 0x2192},  {"rdquo", 0x201D},
    {"reg", 0xAE},     {"rlm", 0x200F},   {"rsaquo", 0x203A}, {"rsquo", 0x2019},
    {"sbquo", 0x201A}, {"scaron", 0x161}, {"sect", 0xA7},    {"shy", 0xAD},
    {"sigma", 0x3C3},  {"spades", 0x2660}, {"sup1", 0xB9},   {"sup2", 0xB2},
    {"sup3", 0xB3},    {"szlig", 0xDF},   {"tau", 0x3C4},    {"theta", 0x3B8},
    {"thinsp", 0x2009}, {"thorn", 0xFE},  {"times", 0xD7},   {"trade", 0x2122},
    {"uacute", 0xFA},  {"uarr", 0x2191},  {"ucirc", 0xFB},   {"ugrave", 0xF9},
    {"uml", 0xA8},     {"uuml", 0xFC},    {"yacute", 0xFD},  {"yen", 0xA5},
    {"yuml", 0xFF},    {"zwj", 0x200D},   {"zwnj", 0x200C},
};

// Bounds the name scan, which takes at most nine letters or digits before it wants the ';'. The
// longest name in the table, "epsilon", has 7.
constexpr size_t kLongestName = 8;

// The lookup is a binary search, which could miss names in an unsorted table; a misplaced entry
// stops the build instead.
static_assert(std::is_sorted(std::begin(kNamedReferences),
                             std::end(kNamedReferences),
                             [](const NamedReference& a, const NamedReference& b) {
                               return std::string_view(a.name) <
                                      std::string_view(b.name);
                             }));

bool IsAsciiLetterOrDigit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9');
}

// Zero, the surrogates and values above 0x10FFFF are no characters, so "&#0;" and "&#xD800;" stay
// as text.
bool IsCharacter(uint32_t c) {
  return c != 0 && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
}

// The reference at text[at] with its length, when it is one.
std::optional<char32_t> Reference(std::string_view text, size_t at,
                                  size_t& length) {
  // A reference takes at least three bytes, '&', one character and ';', so text[at + 1] is inside
  // the text below.
  if (at + 2 >= text.size() || text[at] != '&') return std::nullopt;
  size_t i = at + 1;
  if (text[i] == '#') {
    ++i;
    const bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
    if (hex) ++i;
    const size_t digits_begin = i;
    uint32_t value = 0;
    // Eight digits keep the value within 32 bits: at most 0xFFFFFFFF in hex and 99,999,999 in
    // decimal. A ninth digit, leading zeros included, stands where the ';' must be, so the whole
    // is refused.
    while (i < text.size() && i - digits_begin < 8) {
      const char c = text[i];
      int digit;
      if (c >= '0' && c <= '9') {
        digit = c - '0';
      } else if (hex && c >= 'a' && c <= 'f') {
        digit = c - 'a' + 10;
      } else if (hex && c >= 'A' && c <= 'F') {
        digit = c - 'A' + 10;
      } else {
        break;
      }
      value = value * (hex ? 16u : 10u) + static_cast<uint32_t>(digit);
      ++i;
    }
    if (i == digits_begin || i >= text.size() || text[i] != ';' ||
        !IsCharacter(value)) {
      return std::nullopt;
    }
    // i stands on the ';', which belongs to the reference: "&#039;" at 0 runs through the values
    // 0, 3 and 39 and gives the length 5 + 1 - 0 = 6.
    length = i + 1 - at;
    return static_cast<char32_t>(value);
  }
  const size_t name_begin = i;
  while (i < text.size() && i - name_begin <= kLongestName &&
         IsAsciiLetterOrDigit(text[i])) {
    ++i;
  }
  if (i == name_begin || i >= text.size() || text[i] != ';') return std::nullopt;
  const std::string_view name = text.substr(name_begin, i - name_begin);
  const auto* found = std::lower_bound(
      std::begin(kNamedReferences), std::end(kNamedReferences), name,
      [](const NamedReference& r, std::string_view n) { return r.name < n; });
  // The search gives the first name not less than the one sought, which may be another: "foo"
  // lands on "frac12".
  if (found == std::end(kNamedReferences) || found->name != name) {
    return std::nullopt;
  }
  length = i + 1 - at;
  return found->code_point;
}

}  // namespace

size_t ReferenceLength(std::string_view text, size_t at) {
  size_t length = 0;
  return Reference(text, at, length) ? length : 0;
}

void DecodeReferences(std::string_view text, std::string& out) {
  // The text must not be a view of out, which is emptied before the text is read.
  out.clear();
  size_t i = 0;
  for (;;) {
    const size_t amp = text.find('&', i);
    if (amp == std::string_view::npos) break;
    out.append(text, i, amp - i);
    size_t length = 0;
    if (std::optional<char32_t> c = Reference(text, amp, length)) {
      AppendUtf8(out, *c);
      // Goes on behind the reference and does not look at its result again, so "&amp;lt;" becomes
      // "&lt;" and not '<'.
      i = amp + length;
    } else {
      out.push_back('&');
      // Passes only the '&', since a reference may begin right after it: "&&lt;" becomes "&<".
      i = amp + 1;
    }
  }
  out.append(text, i);
}

bool SemicolonEndsReference(std::string_view before) {
  // The longest reference without its ';' is "&#x" and eight digits, 11 bytes, so a '&' more than
  // 12 bytes back cannot open one.
  const size_t from = before.size() > 12 ? before.size() - 12 : 0;
  const size_t amp = before.rfind('&');
  if (amp == std::string_view::npos || amp < from) return false;
  std::string candidate(before.substr(amp));
  candidate.push_back(';');
  // The reference must fill the whole candidate. After "&lt; x" it ends at the earlier ';', 4
  // bytes of 7, so the new ';' ends nothing.
  return ReferenceLength(candidate, 0) == candidate.size();
}

}  // namespace quizday
