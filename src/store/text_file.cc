#include "store/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "console/errors.h"
#include "fs/whole_io.h"

namespace quizday {
namespace {

constexpr size_t kTextBlock = 64 * 1024;
constexpr unsigned char kCarriageReturn = 13;
constexpr unsigned char kLineFeed = 10;
constexpr unsigned char kEndOfFileMark = 26;

// The next byte of a text file, -1 at its end. Zero bytes are not there; the
// first byte 26 ends the file for good.
int PeekTextByte(int fd, TextBuffer& input) {
  std::vector<char>& buffer = input.bytes;
  size_t& pos = input.pos;
  for (;;) {
    if (input.at_end) return -1;
    if (pos == buffer.size()) {
      buffer.resize(kTextBlock);
      ssize_t got;
      do {
        got = read(fd, buffer.data(), buffer.size());
      } while (got < 0 && errno == EINTR);
      if (got < 0) {
        int error = errno;
        buffer.clear();
        pos = 0;
        RaiseErrno(error);
      }
      buffer.resize(static_cast<size_t>(got));
      pos = 0;
      if (got == 0) {
        input.at_end = true;
        return -1;
      }
    }
    unsigned char c = static_cast<unsigned char>(buffer[pos]);
    if (c == 0) {
      ++pos;
      continue;
    }
    if (c == kEndOfFileMark) {
      input.at_end = true;
      return -1;
    }
    return c;
  }
}

}  // namespace

int OpenTextDescriptor(const std::string& path, TextMode mode) {
  const bool input = mode == TextMode::kInput;
  // Input is read only from a plain file: a device such as /dev/zero would
  // be read without end, and the open of a pipe would wait for a writer.
  int fd = OpenName(path, input ? O_RDONLY | O_NONBLOCK
                                : O_WRONLY | O_CREAT | O_TRUNC);
  if (fd < 0) {
    if (input) RaiseErrno(errno);
    RaiseCreateError(errno);
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) ||
      (input && !S_ISREG(st.st_mode))) {
    close(fd);
    RaiseError(kPathFileAccessError);
  }
  return fd;
}

std::string ReadTextLine(int fd, TextBuffer& input) {
  auto peek = [&] { return PeekTextByte(fd, input); };
  if (peek() < 0) RaiseError(kInputPastEnd);
  std::string line;
  // A byte 13 straight after a 10 that is part of the text is text as well.
  bool after_text_line_feed = false;
  for (int c; (c = peek()) >= 0;) {
    ++input.pos;
    if (c == kCarriageReturn && !after_text_line_feed) {
      if (peek() == kLineFeed) ++input.pos;
      return line;
    }
    line.push_back(static_cast<char>(c));
    after_text_line_feed = c == kLineFeed;
  }
  return line;  // the last line, without a line end
}

void AppendText(int fd, TextBuffer& output, std::string_view text,
                bool line_end) {
  output.bytes.insert(output.bytes.end(), text.begin(), text.end());
  if (line_end) {
    output.bytes.push_back(static_cast<char>(kCarriageReturn));
    output.bytes.push_back(static_cast<char>(kLineFeed));
  }
  if (output.bytes.size() >= kTextBlock) FlushText(fd, output);
}

void FlushText(int fd, TextBuffer& output) {
  if (output.bytes.empty()) return;
  int error = WriteAll(fd, output.bytes.data(), output.bytes.size());
  // What failed is not written again at the close.
  output.bytes.clear();
  if (error != 0) RaiseErrno(error);
}

}  // namespace quizday
