// What the fuzz targets share: a scratch folder to run in, keys from bytes,
// the text-line rules written out plainly to compare the reader against, and
// a check that a run leaves no file open.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/scripted_backend.h"

namespace quizday::fuzz {

// Prints what broke and aborts, which libFuzzer reports as a crash and keeps
// the input that did it.
[[noreturn]] inline void Fail(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

inline std::string_view AsText(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// One scratch folder per process, emptied before each input; the run is made
// inside it and the old working directory comes back afterwards, so that
// libFuzzer's relative corpus paths keep their meaning. tmpfs when there is
// one: the program flushes its files to disk, and a disk makes that slow.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string base = "/dev/shm";
    if (access(base.c_str(), W_OK) != 0) {
      base = std::filesystem::temp_directory_path().string();
    }
    std::string pattern = base + "/quizday-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) Fail("cannot make a scratch folder");
    path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  // Empties the folder and makes it the working directory until Leave.
  void Enter() {
    old_cwd_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (old_cwd_ < 0 || chdir(path_.c_str()) != 0) Fail("cannot enter the scratch folder");
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
      std::filesystem::remove_all(entry.path());
    }
  }
  void Leave() {
    if (fchdir(old_cwd_) != 0) Fail("cannot leave the scratch folder");
    close(old_cwd_);
    old_cwd_ = -1;
  }

 private:
  std::string path_;
  int old_cwd_ = -1;
};

// The process's one scratch folder, removed when the fuzzer ends normally;
// after a crash it stays, holding the files of the input that crashed.
inline ScratchFolder& Scratch() {
  static ScratchFolder folder;
  return folder;
}

inline void WriteWholeFile(const char* name, std::string_view content) {
  const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) Fail("cannot write a fixture file");
  size_t done = 0;
  while (done < content.size()) {
    const ssize_t wrote = write(fd, content.data() + done, content.size() - done);
    if (wrote <= 0) Fail("cannot write a fixture file");
    done += static_cast<size_t>(wrote);
  }
  close(fd);
}

inline std::string ReadWholeFile(const char* name) {
  std::string content;
  const int fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return content;
  char block[4096];
  for (ssize_t got; (got = read(fd, block, sizeof block)) > 0;) content.append(block, static_cast<size_t>(got));
  close(fd);
  return content;
}

// The names in the working directory.
inline std::vector<std::string> FolderNames() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

inline int64_t FileSize(const char* name) {
  std::error_code error;
  const auto size = std::filesystem::file_size(name, error);
  return error ? -1 : static_cast<int64_t>(size);
}

// The lowest free descriptor number. A file left open by a run takes the
// number that was lowest before it, so the number changes.
inline int LowestFreeDescriptor() {
  const int fd = fcntl(0, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) Fail("no descriptor free");
  close(fd);
  return fd;
}

// Bytes as keys: 0xE0 and the byte after it are one key without a character,
// with that byte as scan code (0xE0 0xE0 types the character 0xE0 itself);
// every other byte is the key of that character. A lone 0xE0 at the end is
// dropped.
inline std::vector<std::string> KeysFromBytes(std::string_view bytes) {
  std::vector<std::string> keys;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (static_cast<unsigned char>(c) != 0xE0) {
      keys.emplace_back(1, c);
    } else if (i + 1 < bytes.size()) {
      const char scan_code = bytes[++i];
      if (static_cast<unsigned char>(scan_code) == 0xE0) {
        keys.emplace_back(1, scan_code);
      } else {
        keys.push_back(std::string{'\0', scan_code});
      }
    }
  }
  return keys;
}

inline void PressKeys(ScriptedBackend& backend, const std::vector<std::string>& keys) {
  for (const std::string& key : keys) backend.PressKey(key);
}

// The text lines of a file's bytes, by the reading rules stated on their own:
// the first byte 26 ends the file, zero bytes are dropped, a byte 13 ends a
// line unless it follows a byte 10 of the text, a byte 10 straight after a
// line-ending 13 is skipped, and a last line without a line end counts.
inline std::vector<std::string> ExpectedTextLines(std::string_view bytes) {
  std::string text;
  for (char c : bytes.substr(0, std::min(bytes.find('\x1a'), bytes.size()))) {
    if (c != '\0') text.push_back(c);
  }
  std::vector<std::string> lines;
  size_t i = 0;
  while (i < text.size()) {
    std::string line;
    while (i < text.size()) {
      const char c = text[i++];
      if (c == '\r' && (line.empty() || line.back() != '\n')) {
        if (i < text.size() && text[i] == '\n') ++i;
        break;
      }
      line.push_back(c);
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace quizday::fuzz
