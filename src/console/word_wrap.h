// Our own UTF-8 messages broken into lines for a terminal of any width (the
// too-small message, which must be read on however small a terminal).
#pragma once

#include <string>
#include <vector>

namespace quizday {

// Display width of our own UTF-8 messages: one column per character.
int TextWidth(const std::string& text);

// Lines of at most `width` characters, broken between words; a word longer
// than a line is cut.
std::vector<std::string> WrapWords(const std::string& text, int width);

}  // namespace quizday
