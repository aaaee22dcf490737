// The prompted input on any keys: the input bytes are keys (0xE0 and a byte
// are a key without a character), Enter is pressed after them, and the item
// returned must be the one a plain model of the line editor and of taking
// the line apart gives. Keys running out while a "Redo from start" asks again
// is the end of that input.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "console/console.h"
#include "fuzz_support.h"
#include "support/scripted_backend.h"

namespace fuzz = quizday::fuzz;
namespace scan = quizday::scan;

namespace {

// One line as the editor builds it from keys; the keys used are taken off the
// front. No value when the keys run out before an Enter.
std::optional<std::string> ModelLine(const std::vector<std::string>& keys, size_t& next) {
  std::string line;
  size_t cursor = 0;
  bool inserting = false;
  while (next < keys.size()) {
    const std::string& key = keys[next++];
    const auto first = static_cast<unsigned char>(key[0]);
    if (key.size() == 2) {
      switch (static_cast<unsigned char>(key[1])) {
        case scan::kLeft: cursor -= cursor > 0; break;
        case scan::kRight: cursor += cursor < line.size(); break;
        case scan::kHome: cursor = 0; break;
        case scan::kEnd: cursor = line.size(); break;
        case scan::kIns: inserting = !inserting; break;
        case scan::kDel:
          if (cursor < line.size()) line.erase(cursor, 1);
          break;
        default: break;
      }
    } else if (first == 13) {
      return line;
    } else if (first == 8) {
      if (cursor > 0) line.erase(--cursor, 1);
    } else if (first == 27) {
      line.clear();
      cursor = 0;
    } else if (first >= 32) {
      if (cursor < line.size() && !inserting) {
        line[cursor++] = static_cast<char>(first);
      } else if (line.size() < quizday::kMaxLineLength) {
        line.insert(cursor++, 1, static_cast<char>(first));
      }
    }
  }
  return std::nullopt;
}

// The item of a line, or no value when more than blanks follows it.
std::optional<std::string> ModelItem(const std::string& line) {
  size_t at = 0;
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
  std::string item;
  std::string rest;
  if (at < line.size() && line[at] == '"') {
    const size_t close = line.find('"', at + 1);
    item = line.substr(at + 1, close == std::string::npos ? std::string::npos : close - at - 1);
    if (close != std::string::npos) rest = line.substr(close + 1);
  } else {
    const size_t comma = line.find(',', at);
    item = line.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    item.erase(item.find_last_not_of(' ') + 1);
    if (comma != std::string::npos) rest = line.substr(comma);
  }
  if (rest.find_first_not_of(' ') != std::string::npos) return std::nullopt;
  return item;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> keys = fuzz::KeysFromBytes(fuzz::AsText(data, size));
  keys.emplace_back("\r");

  std::optional<std::string> expected;
  size_t next = 0;
  while (!expected) {
    const std::optional<std::string> line = ModelLine(keys, next);
    if (!line) break;
    expected = ModelItem(*line);
  }

  quizday::ScriptedBackend backend;
  fuzz::PressKeys(backend, keys);
  quizday::Console console(backend);
  // Low on the screen, so that long lines and the asking again scroll it.
  console.MoveCursor(22, 1);
  std::optional<std::string> item;
  try {
    item = console.PromptedInput("Go To Record Number? ");
  } catch (const quizday::ScriptedBackend::ScriptExhausted&) {
  }
  if (item != expected) fuzz::Fail("the item differs from the model");
  if (item && backend.keys_left() != keys.size() - next) {
    fuzz::Fail("the item took other keys than its lines");
  }
  const quizday::Screen& screen = console.screen();
  if (screen.cursor_row() < 1 || screen.cursor_row() > 25 || screen.cursor_column() < 1 ||
      screen.cursor_column() > 81) {
    fuzz::Fail("the cursor left the screen");
  }
  return 0;
}
