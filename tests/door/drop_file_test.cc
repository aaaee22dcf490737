#include "door/drop_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace quizday {
namespace {

using testing::ScopedTempDir;
using testing::WriteFile;

std::string Lines(const std::vector<std::string>& lines, const char* end = "\r\n") {
  std::string text;
  for (const std::string& line : lines) text += line + end;
  return text;
}

std::vector<std::string> Door32(const std::string& comm = "2", const std::string& handle = "7") {
  return {comm, handle, "115200", "Synchronet 3.20", "42", "Jane Doe", "jdoe", "60", "45",
          "1", "3"};
}

// 52 lines of DOOR.SYS: the port, the node (4), the name (10), the minutes
// left (19), the graphics (20), the record number (26), the alias (36).
std::vector<std::string> DoorSys(const std::string& graphics = "GR", int count = 52) {
  std::vector<std::string> lines;
  for (int line = 1; line <= count; ++line) {
    switch (line) {
      case 1: lines.emplace_back("COM1:"); break;
      case 4: lines.emplace_back("2"); break;
      case 10: lines.emplace_back("JOHN SMITH"); break;
      case 19: lines.emplace_back("30"); break;
      case 20: lines.push_back(graphics); break;
      case 26: lines.emplace_back("17"); break;
      case 36: lines.emplace_back("Smithy"); break;
      default: lines.emplace_back("x"); break;
    }
  }
  return lines;
}

TEST(DropFileTest, BothKindsWithEitherLineEnd) {
  for (const char* end : {"\r\n", "\n"}) {
    SCOPED_TRACE(end[0] == '\r' ? "CR LF" : "LF");
    std::string error;
    const std::optional<DropFile> door32 = ParseDropFile(Lines(Door32(), end), error);
    ASSERT_TRUE(door32) << error;
    EXPECT_EQ(door32->kind, DropFile::Kind::kDoor32);
    EXPECT_EQ(door32->comm_type, 2);
    EXPECT_EQ(door32->handle, 7);
    EXPECT_EQ(door32->bbs_name, "Synchronet 3.20");
    EXPECT_EQ(door32->user_record, 42);
    EXPECT_EQ(door32->real_name, "Jane Doe");
    EXPECT_EQ(door32->alias, "jdoe");
    EXPECT_EQ(door32->minutes_left, 45);
    EXPECT_TRUE(door32->ansi);
    EXPECT_EQ(door32->node, 3);

    const std::optional<DropFile> door_sys = ParseDropFile(Lines(DoorSys(), end), error);
    ASSERT_TRUE(door_sys) << error;
    EXPECT_EQ(door_sys->kind, DropFile::Kind::kDoorSys);
    EXPECT_EQ(door_sys->comm_type, 0);  // COM1: too: the board has the caller on stdio
    EXPECT_EQ(door_sys->node, 2);
    EXPECT_EQ(door_sys->real_name, "JOHN SMITH");
    EXPECT_EQ(door_sys->alias, "Smithy");
    EXPECT_EQ(door_sys->minutes_left, 30);
    EXPECT_EQ(door_sys->user_record, 17);
    EXPECT_TRUE(door_sys->ansi);
  }
  std::string error;
  // The 31-line form has no alias: the caller's name stands for it.
  const std::optional<DropFile> short_form = ParseDropFile(Lines(DoorSys("NG", 31)), error);
  ASSERT_TRUE(short_form) << error;
  EXPECT_EQ(short_form->alias, "JOHN SMITH");
  EXPECT_FALSE(short_form->ansi);
  // Local callers, and ASCII emulation.
  std::vector<std::string> local = Door32("0", "-1");
  local[9] = "0";
  const std::optional<DropFile> ascii = ParseDropFile(Lines(local), error);
  ASSERT_TRUE(ascii) << error;
  EXPECT_EQ(ascii->comm_type, 0);
  EXPECT_FALSE(ascii->ansi);
}

TEST(DropFileTest, ShortOrMalformedFilesAreToldWhy) {
  std::vector<std::string> no_record = Door32();
  no_record[4] = "0";
  std::vector<std::string> words = Door32();
  words[8] = "lots";
  std::vector<std::string> nameless = Door32();
  nameless[5] = nameless[6] = "";
  std::vector<std::string> sys_bad_node = DoorSys();
  sys_bad_node[3].assign(3, 'o');
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"", "the drop file is empty"},
      {Lines({"2", "7", "9600"}), "DOOR32.SYS has 3 lines, not 11"},
      {Lines(Door32("5")), "DOOR32.SYS line 1 gives comm type 5, not 0 (local), 1 (serial) "
                           "or 2 (telnet)"},
      {Lines(Door32("2", "-1")), "DOOR32.SYS line 2 gives no socket handle for a telnet "
                                 "caller"},
      {Lines(Door32("two")), "DOOR32.SYS line 1 is not a number (the comm type)"},
      {Lines(no_record), "DOOR32.SYS line 5 gives user record 0, not a number from 1"},
      {Lines(words), "DOOR32.SYS line 9 is not a number (the minutes left)"},
      {Lines(nameless), "the drop file names no caller"},
      {Lines(DoorSys("GR", 20)), "DOOR.SYS has 20 lines, not 31 or 52"},
      {Lines(sys_bad_node), "DOOR.SYS line 4 is not a number (the node)"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(ParseDropFile(c.text, error)) << c.error;
    EXPECT_EQ(error, c.error);
  }
}

TEST(DropFileTest, AFolderIsSearchedForEitherNameInEitherCase) {
  ScopedTempDir dir;
  std::filesystem::create_directory("node1");
  std::string error;
  EXPECT_FALSE(ReadDropFile("node1", error));
  EXPECT_EQ(error, "node1: no DOOR32.SYS or DOOR.SYS in this folder");
  WriteFile("node1/door.sys", Lines(DoorSys(), "\n"));
  std::optional<DropFile> drop = ReadDropFile("node1", error);
  ASSERT_TRUE(drop) << error;
  EXPECT_EQ(drop->kind, DropFile::Kind::kDoorSys);
  WriteFile("node1/door32.sys", Lines(Door32()));
  drop = ReadDropFile("node1", error);
  ASSERT_TRUE(drop) << error;
  EXPECT_EQ(drop->kind, DropFile::Kind::kDoor32);
  EXPECT_FALSE(ReadDropFile("node1/missing.sys", error));
  EXPECT_EQ(error, "node1/missing.sys: No such file or directory");
}

}  // namespace
}  // namespace quizday
