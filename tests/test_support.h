// A fresh directory per test, made the current directory while the test runs
// (the program works on fixed names in the current directory).
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace quizday::testing {

// The Escape key as the scripted keyboard types it.
inline constexpr char kEsc[] = "\x1b";

class ScopedTempDir {
 public:
  ScopedTempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "quizday-test-XXXXXX")
            .string();
    path_ = mkdtemp(pattern.data());
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(path_);
  }
  ~ScopedTempDir() {
    std::error_code ignored;
    std::filesystem::current_path(old_cwd_, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::filesystem::path old_cwd_;
};

inline void WriteFile(const std::string& name, std::string_view content) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

inline std::string ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A 300-byte record: question and answer padded with blanks.
inline std::string Record(std::string_view question, std::string_view answer) {
  std::string record(300, ' ');
  record.replace(0, std::min<size_t>(question.size(), 150), question.substr(0, 150));
  record.replace(150, std::min<size_t>(answer.size(), 150), answer.substr(0, 150));
  return record;
}

}  // namespace quizday::testing
