#include "transfer/import_text.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <iterator>

#include "console/cp437.h"
#include "transfer/character_references.h"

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
