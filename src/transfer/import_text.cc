#include "transfer/import_text.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <iterator>

#include "console/cp437.h"

namespace quizday {
namespace {

// Look-alikes come from the small tables below rather than from a general
// transliterator (such as ICU's Latin-ASCII): the program then needs no
// library of some 30 MB, the same input maps the same way on every machine
// and release (duplicates are found by the mapped text), a row costs no
// conversion to UTF-16, and the table maps only characters code page 437
// lacks, where a transliterator to ASCII would also flatten é and ñ, which
// the code page has. Characters the tables do not know are reported.

// Latin-1 and Latin Extended-A letters, U+00C0 to U+017F: the base letter(s)
// and, for a letter with a diacritic, a sign for the mark (` grave, '
// acute, ^ circumflex, ~ tilde, : diaeresis, * ring, , cedilla, < caron,
// - macron, ( breve, ; ogonek, . dot above, " double acute). The mark lets a
// decomposed letter compose; letters the code page has are looked up there
// first, so their entry serves composition only.
constexpr std::array<const char*, 0x180 - 0xC0> kLatinLetters = {
    // U+00C0
    "A`", "A'", "A^", "A~", "A:", "A*", "AE", "C,",
    "E`", "E'", "E^", "E:", "I`", "I'", "I^", "I:",
    "D", "N~", "O`", "O'", "O^", "O~", "O:", "x",
    "O", "U`", "U'", "U^", "U:", "Y'", "Th", "ss",
    // U+00E0
    "a`", "a'", "a^", "a~", "a:", "a*", "ae", "c,",
    "e`", "e'", "e^", "e:", "i`", "i'", "i^", "i:",
    "d", "n~", "o`", "o'", "o^", "o~", "o:", "/",
    "o", "u`", "u'", "u^", "u:", "y'", "th", "y:",
    // U+0100
    "A-", "a-", "A(", "a(", "A;", "a;", "C'", "c'",
    "C^", "c^", "C.", "c.", "C<", "c<", "D<", "d<",
    "D", "d", "E-", "e-", "E(", "e(", "E.", "e.",
    "E;", "e;", "E<", "e<", "G^", "g^", "G(", "g(",
    // U+0120
    "G.", "g.", "G,", "g,", "H^", "h^", "H", "h",
    "I~", "i~", "I-", "i-", "I(", "i(", "I;", "i;",
    "I.", "i", "IJ", "ij", "J^", "j^", "K,", "k,",
    "k", "L'", "l'", "L,", "l,", "L<", "l<", "L",
    // U+0140
    "l", "L", "l", "N'", "n'", "N,", "n,", "N<",
    "n<", "'n", "N", "n", "O-", "o-", "O(", "o(",
    "O\"", "o\"", "OE", "oe", "R'", "r'", "R,", "r,",
    "R<", "r<", "S'", "s'", "S^", "s^", "S,", "s,",
    // U+0160
    "S<", "s<", "T,", "t,", "T<", "t<", "T", "t",
    "U~", "u~", "U-", "u-", "U(", "u(", "U*", "u*",
    "U\"", "u\"", "U;", "u;", "W^", "w^", "Y^", "y^",
    "Y:", "Z'", "z'", "Z.", "z.", "Z<", "z<", "s",
};

constexpr std::string_view kMarkSigns = "`'^~:*,<-(;.\"";

// The combining marks, U+0300 on, in the order of kMarkSigns.
constexpr std::array<char32_t, 13> kCombiningMarks = {
    0x300, 0x301, 0x302, 0x303, 0x308, 0x30A, 0x327,
    0x30C, 0x304, 0x306, 0x328, 0x307, 0x30B};

struct Mapping {
  char32_t code_point;
  const char* bytes;  // code page 437
};

// Punctuation, spaces and signs, in code point order.
constexpr Mapping kSigns[] = {
    {0x00A4, "*"},     {0x00A6, "|"},     {0x00A8, "\""},   {0x00A9, "(C)"},
    {0x00AD, ""},      {0x00AE, "(R)"},   {0x00AF, "-"},    {0x00B3, "3"},
    {0x00B4, "'"},     {0x00B8, ","},     {0x00B9, "1"},    {0x00BE, "3/4"},
    {0x02B9, "'"},     {0x02BB, "'"},     {0x02BC, "'"},    {0x02BD, "'"},
    {0x02C6, "^"},     {0x02C8, "'"},     {0x02CB, "`"},    {0x02DC, "~"},
    {0x2000, " "},     {0x2001, " "},     {0x2002, " "},    {0x2003, " "},
    {0x2004, " "},     {0x2005, " "},     {0x2006, " "},    {0x2007, " "},
    {0x2008, " "},     {0x2009, " "},     {0x200A, " "},    {0x200B, ""},
    {0x200C, ""},      {0x200D, ""},      {0x200E, ""},     {0x200F, ""},
    {0x2010, "-"},     {0x2011, "-"},     {0x2012, "-"},    {0x2013, "-"},
    {0x2014, "-"},     {0x2015, "-"},     {0x2018, "'"},    {0x2019, "'"},
    {0x201A, "'"},     {0x201B, "'"},     {0x201C, "\""},   {0x201D, "\""},
    {0x201E, "\""},    {0x201F, "\""},    {0x2024, "."},    {0x2025, ".."},
    {0x2026, "..."},   {0x202F, " "},     {0x2032, "'"},    {0x2033, "\""},
    {0x2035, "'"},     {0x2036, "\""},    {0x2039, "<"},    {0x203A, ">"},
    {0x2044, "/"},     {0x205F, " "},     {0x2060, ""},     {0x2116, "No"},
    {0x2122, "TM"},    {0x2212, "-"},     {0x2215, "/"},    {0x2217, "*"},
    {0x2223, "|"},     {0x223C, "~"},     {0x2260, "/="},   {0x3000, " "},
    {0xFEFF, ""},
};

bool ByCodePoint(const Mapping& m, char32_t c) { return m.code_point < c; }

static_assert(std::is_sorted(std::begin(kSigns), std::end(kSigns),
                             [](const Mapping& a, const Mapping& b) {
                               return a.code_point < b.code_point;
                             }));

// Named references met in question sets, sorted by name.
struct NamedReference {
  const char* name;
  char32_t code_point;
};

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

constexpr size_t kLongestName = 8;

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

bool IsCharacter(uint32_t c) {
  return c != 0 && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
}

// The reference at text[at] with its length, when it is one.
std::optional<char32_t> Reference(std::string_view text, size_t at,
                                  size_t& length) {
  if (at + 2 >= text.size() || text[at] != '&') return std::nullopt;
  size_t i = at + 1;
  if (text[i] == '#') {
    ++i;
    const bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
    if (hex) ++i;
    const size_t digits_begin = i;
    uint32_t value = 0;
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
  if (found == std::end(kNamedReferences) || found->name != name) {
    return std::nullopt;
  }
  length = i + 1 - at;
  return found->code_point;
}

std::string Hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

std::string CodePointName(char32_t code_point) {
  return "U+" + Hex(static_cast<unsigned>(code_point), 4);
}

std::optional<unsigned char> ToCp437(char32_t c) {
  if (c < 0x80) return static_cast<unsigned char>(c);
  return Cp437FromUnicode(c);
}

}  // namespace

size_t ReferenceLength(std::string_view text, size_t at) {
  size_t length = 0;
  return Reference(text, at, length) ? length : 0;
}

void DecodeReferences(std::string_view text, std::string& out) {
  out.clear();
  size_t i = 0;
  for (;;) {
    const size_t amp = text.find('&', i);
    if (amp == std::string_view::npos) break;
    out.append(text, i, amp - i);
    size_t length = 0;
    if (std::optional<char32_t> c = Reference(text, amp, length)) {
      AppendUtf8(out, *c);
      i = amp + length;
    } else {
      out.push_back('&');
      i = amp + 1;
    }
  }
  out.append(text, i);
}

std::optional<std::string_view> LookAlike(char32_t c) {
  if (c >= 0xC0 && c < 0x180) {
    std::string_view entry = kLatinLetters[c - 0xC0];
    if (entry.size() == 2 && kMarkSigns.find(entry[1]) != std::string_view::npos) {
      entry.remove_suffix(1);
    }
    return entry;
  }
  if (c >= 0x300 && c <= 0x36F) return std::string_view();  // a lone mark
  if (c >= 0xFF01 && c <= 0xFF5E) {  // full-width ASCII
    static constexpr std::string_view kAscii =
        "!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`"
        "abcdefghijklmnopqrstuvwxyz{|}~";
    return kAscii.substr(c - 0xFF01, 1);
  }
  const auto* found = std::lower_bound(std::begin(kSigns), std::end(kSigns), c,
                                       ByCodePoint);
  if (found != std::end(kSigns) && found->code_point == c) {
    return std::string_view(found->bytes);
  }
  return std::nullopt;
}

std::optional<char32_t> ComposeMark(char32_t base, char32_t mark) {
  const auto* mark_at =
      std::find(kCombiningMarks.begin(), kCombiningMarks.end(), mark);
  if (mark_at == kCombiningMarks.end() || base >= 0x80) return std::nullopt;
  const char sign = kMarkSigns[static_cast<size_t>(mark_at - kCombiningMarks.begin())];
  for (size_t k = 0; k < kLatinLetters.size(); ++k) {
    const std::string_view entry = kLatinLetters[k];
    if (entry.size() == 2 && entry[0] == static_cast<char>(base) &&
        entry[1] == sign) {
      return static_cast<char32_t>(0xC0 + k);
    }
  }
  return std::nullopt;
}

void ConvertField(std::string_view utf8, std::string& out, FieldFaults& faults,
                  std::vector<char32_t>& mapped) {
  out.clear();
  faults = FieldFaults();
  size_t faulty = 0;
  // The character the last byte of out stands for, so that a combining mark
  // can join it; 0 when there is none to join.
  char32_t last = 0;
  for (size_t i = 0; i < utf8.size();) {
    const unsigned char first = static_cast<unsigned char>(utf8[i]);
    if (first >= 32 && first < 127) {  // the usual case: a run of ASCII
      size_t end = i + 1;
      while (end < utf8.size() && static_cast<unsigned char>(utf8[end]) >= 32 &&
             static_cast<unsigned char>(utf8[end]) < 127) {
        ++end;
      }
      out.append(utf8, i, end - i);
      last = static_cast<unsigned char>(utf8[end - 1]);
      i = end;
      continue;
    }
    const std::optional<char32_t> code_point = DecodeUtf8(utf8, i);
    if (!code_point) {
      if (!faults.bad_byte) faults.bad_byte = first;
      ++faulty;
      last = 0;
      continue;
    }
    char32_t c = *code_point;
    if (c == '\r' || c == '\n') {
      faults.line_end = true;
      ++faulty;
    } else if (c == '\t') {
      faults.tab = true;
      ++faulty;
    } else if (c < 32 || c == 127) {
      if (!faults.control) faults.control = c;
      ++faulty;
    } else if (std::optional<unsigned char> b = ToCp437(c)) {
      out.push_back(static_cast<char>(*b));
      last = c;
      continue;
    } else if (c >= 0x300 && c <= 0x36F && last != 0) {
      // A decomposed letter: the mark joins the letter before it where the
      // two make one the code page has; otherwise the plain letter stays.
      if (std::optional<char32_t> joined = ComposeMark(last, c)) {
        if (std::optional<unsigned char> joined_byte = ToCp437(*joined)) {
          out.back() = static_cast<char>(*joined_byte);
          last = 0;
          continue;
        }
      }
      mapped.push_back(c);
      last = 0;
      continue;
    } else if (std::optional<std::string_view> plain = LookAlike(c)) {
      out += *plain;
      mapped.push_back(c);
      last = plain->size() == 1 ? static_cast<unsigned char>((*plain)[0]) : 0;
      continue;
    } else {
      if (!faults.lacking) faults.lacking = c;
      ++faulty;
    }
    last = 0;
  }
  faults.length = out.size() + faulty;
}

void DescribeFaults(const FieldFaults& faults, std::string_view field_name,
                    size_t limit, std::vector<std::string>& reasons) {
  const std::string field(field_name);
  if (faults.bad_byte) {
    reasons.push_back("the " + field + " is not UTF-8 (byte 0x" +
                      Hex(*faults.bad_byte, 2) + "); save the file as UTF-8");
  }
  if (faults.line_end) reasons.push_back("a line end inside the " + field);
  if (faults.tab) reasons.push_back("a tab inside the " + field);
  if (faults.control) {
    std::string reason = "control character " + CodePointName(*faults.control) +
                         " in the " + field;
    if (*faults.control != 0) {
      reason += " (byte " + std::to_string(*faults.control) + " is written as ";
      AppendUtf8(reason, Cp437Glyph(static_cast<unsigned char>(*faults.control)));
      reason += ")";
    }
    reasons.push_back(std::move(reason));
  }
  if (faults.lacking) {
    std::string reason = "the " + field + " holds ";
    AppendUtf8(reason, *faults.lacking);
    reason += " (" + CodePointName(*faults.lacking) +
              "), which code page 437 lacks and has no look-alike for";
    reasons.push_back(std::move(reason));
  }
  if (faults.length > limit) {
    reasons.push_back("the " + field + " is " + std::to_string(faults.length) +
                      " characters long, more than " + std::to_string(limit));
  }
}

}  // namespace quizday
