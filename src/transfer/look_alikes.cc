#include "transfer/look_alikes.h"

#include <algorithm>
#include <array>
#include <iterator>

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

}  // namespace quizday
