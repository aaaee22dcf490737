// A foreground and background colour that screens select together.
#pragma once

#include "console/console.h"

namespace quizday {

struct ColourPair {
  int foreground;
  int background;
};

inline void Select(Console& console, const ColourPair& pair) {
  console.SetColours(pair.foreground, pair.background);
}

}  // namespace quizday
