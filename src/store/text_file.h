// Text files: lines ended by the bytes 13 and 10, read ahead and written
// behind in large blocks.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quizday {

enum class TextMode { kInput, kOutput };

// The read-ahead of an input file or the write-behind of an output file.
struct TextBuffer {
  TextMode mode = TextMode::kInput;
  std::vector<char> bytes;
  size_t pos = 0;       // input: the next byte of `bytes`
  bool at_end = false;  // input: the end, or the first byte 26, was met
};

// Input: error 53 when missing; only a plain file. Output: created, or
// emptied; not a folder. Returns the descriptor.
int OpenTextDescriptor(const std::string& path, TextMode mode);

// The next line without its line end: byte 13 ends a line and a 10 right
// after it is skipped; zero bytes are dropped; the first byte 26 ends the
// file; a last line without a line end is read whole; 62 when none is left.
std::string ReadTextLine(int fd, TextBuffer& input);

// Appends the text, and the bytes 13, 10 when asked; writes out a full block.
void AppendText(int fd, TextBuffer& output, std::string_view text,
                bool line_end);

// Writes out what is buffered; what failed is not written again.
void FlushText(int fd, TextBuffer& output);

}  // namespace quizday
