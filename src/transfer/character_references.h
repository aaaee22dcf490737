// HTML character references (&quot; &#039; &eacute; ...), which question sets
// taken from web pages bring along. One rule for all: IMPORT decodes exactly
// the references this says are there, and CHECK notes exactly those left in
// a record.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quizday {

// The length of the HTML character reference that begins at text[at] (a '&'),
// or 0 when none that would be decoded begins there. Only complete references
// count: a name the decoder knows, or &#N; or &#xH; of a character, each with
// its ';'.
size_t ReferenceLength(std::string_view text, size_t at);

// The text with every character reference decoded to UTF-8.
void DecodeReferences(std::string_view text, std::string& out);

// Whether a ';' after this text would end a character reference: "&#039"
// or "&eacute" just before it. Hand-written semicolon CSV holds such
// semicolons unquoted.
bool SemicolonEndsReference(std::string_view before);

}  // namespace quizday
