#include "door/drop_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

#include "fs/unique_fd.h"
#include "fs/whole_io.h"

namespace quizday {
namespace {

// A drop file is a few hundred bytes; anything far longer is not one.
constexpr size_t kLongestDropFile = 64 * 1024;

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    start = end + 1;
  }
  return lines;
}

std::string Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return std::string(text);
}

bool Number(const std::string& line, int64_t& value) {
  const std::string text = Trimmed(line);
  const char* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, value);
  return error == std::errc() && at == end && !text.empty();
}

bool IsComPort(const std::string& line) {
  const std::string text = Trimmed(line);
  if (text.size() < 4 || (text[0] != 'C' && text[0] != 'c') ||
      (text[1] != 'O' && text[1] != 'o') || (text[2] != 'M' && text[2] != 'm')) {
    return false;
  }
  std::string_view rest = std::string_view(text).substr(3);
  if (!rest.empty() && rest.back() == ':') rest.remove_suffix(1);
  int64_t port = 0;
  return Number(std::string(rest), port) && port >= 0;
}

std::optional<DropFile> ParseDoor32(const std::vector<std::string>& lines,
                                    std::string& error) {
  if (lines.size() < 11) {
    error = "DOOR32.SYS has " + std::to_string(lines.size()) + " lines, not 11";
    return std::nullopt;
  }
  DropFile drop;
  drop.kind = DropFile::Kind::kDoor32;
  int64_t comm_type = 0, emulation = 0;
  struct Field {
    int line;
    int64_t* value;
    const char* what;
  } numbers[] = {{1, &comm_type, "the comm type"},
                 {2, &drop.handle, "the comm handle"},
                 {5, &drop.user_record, "the user's record number"},
                 {9, &drop.minutes_left, "the minutes left"},
                 {10, &emulation, "the emulation"},
                 {11, &drop.node, "the node number"}};
  for (const Field& field : numbers) {
    if (!Number(lines[static_cast<size_t>(field.line - 1)], *field.value)) {
      error = "DOOR32.SYS line " + std::to_string(field.line) + " is not a number (" +
              field.what + ")";
      return std::nullopt;
    }
  }
  if (comm_type < 0 || comm_type > 2) {
    error = "DOOR32.SYS line 1 gives comm type " + std::to_string(comm_type) +
            ", not 0 (local), 1 (serial) or 2 (telnet)";
    return std::nullopt;
  }
  if (comm_type == 2 && drop.handle < 0) {
    error = "DOOR32.SYS line 2 gives no socket handle for a telnet caller";
    return std::nullopt;
  }
  if (drop.user_record < 1) {
    error = "DOOR32.SYS line 5 gives user record " + std::to_string(drop.user_record) +
            ", not a number from 1";
    return std::nullopt;
  }
  drop.comm_type = static_cast<int>(comm_type);
  drop.bbs_name = Trimmed(lines[3]);
  drop.real_name = Trimmed(lines[5]);
  drop.alias = Trimmed(lines[6]);
  drop.ansi = emulation != 0;
  return drop;
}

std::optional<DropFile> ParseDoorSys(const std::vector<std::string>& lines,
                                     std::string& error) {
  if (lines.size() < 31) {
    error = "DOOR.SYS has " + std::to_string(lines.size()) + " lines, not 31 or 52";
    return std::nullopt;
  }
  DropFile drop;
  drop.kind = DropFile::Kind::kDoorSys;
  if (!Number(lines[3], drop.node)) {
    error = "DOOR.SYS line 4 is not a number (the node)";
    return std::nullopt;
  }
  if (!Number(lines[18], drop.minutes_left)) {
    error = "DOOR.SYS line 19 is not a number (the minutes left)";
    return std::nullopt;
  }
  if (!Number(lines[25], drop.user_record) || drop.user_record < 1) {
    error = "DOOR.SYS line 26 is not a user record number from 1";
    return std::nullopt;
  }
  drop.real_name = Trimmed(lines[9]);
  drop.alias = lines.size() >= 52 ? Trimmed(lines[35]) : "";
  const std::string graphics = Trimmed(lines[19]);
  drop.ansi = graphics == "GR" || graphics == "gr";
  return drop;
}

}  // namespace

std::optional<DropFile> ParseDropFile(std::string_view text, std::string& error) {
  const std::vector<std::string> lines = SplitLines(text);
  if (lines.empty()) {
    error = "the drop file is empty";
    return std::nullopt;
  }
  std::optional<DropFile> drop = IsComPort(lines[0]) ? ParseDoorSys(lines, error)
                                                      : ParseDoor32(lines, error);
  if (!drop) return drop;
  if (drop->real_name.empty() && drop->alias.empty()) {
    error = "the drop file names no caller";
    return std::nullopt;
  }
  if (drop->alias.empty()) drop->alias = drop->real_name;
  return drop;
}

std::optional<DropFile> ReadDropFile(const std::string& path, std::string& error) {
  std::string file = path;
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    file.clear();
    for (const char* name : {"DOOR32.SYS", "door32.sys", "DOOR.SYS", "door.sys"}) {
      const std::string candidate = path + "/" + name;
      if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        file = candidate;
        break;
      }
    }
    if (file.empty()) {
      error = path + ": no DOOR32.SYS or DOOR.SYS in this folder";
      return std::nullopt;
    }
  }
  const UniqueFd fd(open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid() || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    error = file + ": " + (fd.valid() ? "not a plain file" : std::strerror(errno));
    return std::nullopt;
  }
  if (static_cast<uint64_t>(st.st_size) > kLongestDropFile) {
    error = file + ": far too long for a drop file";
    return std::nullopt;
  }
  std::string text(static_cast<size_t>(st.st_size), '\0');
  text.resize(ReadAllAt(fd.get(), text.data(), text.size(), 0));
  std::optional<DropFile> drop = ParseDropFile(text, error);
  if (!drop) error = file + ": " + error;
  return drop;
}

}  // namespace quizday
