// Plain look-alikes in code page 437 for the characters it lacks (’ → ',
// “ → ", – → -, … → ..., Œ → OE), and letters written decomposed composed.
#pragma once

#include <optional>
#include <string_view>

namespace quizday {

// The code page 437 bytes standing in for a character that the code page
// lacks ("" for one that only shows as nothing, such as a zero-width space),
// or nothing when there is no plain look-alike.
std::optional<std::string_view> LookAlike(char32_t code_point);

// A letter followed by a combining mark (as text written decomposed has it)
// as the one character it makes, when there is one.
std::optional<char32_t> ComposeMark(char32_t base, char32_t mark);

}  // namespace quizday
