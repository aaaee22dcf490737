#include "door/telnet.h"

#include <gtest/gtest.h>

#include <string>

namespace quizday {
namespace {

using std::string_literals::operator""s;

// The data of a stream, fed whole and a byte at a time.
TEST(TelnetTest, CommandsAreTakenOutAndEnterIsOneCr) {
  struct Case {
    std::string stream, data;
    const char* what;
  } cases[] = {
      {"paris\r\n", "paris\r", "Enter as CR LF"},
      {"paris\r\0"s, "paris\r", "Enter as CR NUL"},
      {"a\rb", "a\rb", "a CR alone"},
      {"\xff\xff", "\xff", "IAC IAC is byte 255"},
      {"\xff\xfb\x01" "a\xff\xfd\x03" "b\xff\xfc\x22\xff\xfe\x18" "c", "abc",
       "WILL, DO, WONT and DONT with their options"},
      {"\xff\xfa\x1f\x00\x50\x00\x19\xff\xf0" "d"s, "d", "a subnegotiation (window size)"},
      {"\xff\xfa\x18\x00xterm\xff\xff\xff\xf0" "e"s, "e",
       "IAC IAC inside a subnegotiation does not end it"},
      {"\xff\xf1\xff\xf6" "f", "f", "NOP and AYT"},
      {"\r\xff\xff", "\r\xff", "a CR before IAC IAC"},
  };
  for (const Case& c : cases) {
    std::string whole;
    TelnetReader().Feed(c.stream, whole);
    EXPECT_EQ(whole, c.data) << c.what;
    TelnetReader reader;
    std::string piecewise;
    for (const char byte : c.stream) reader.Feed(std::string_view(&byte, 1), piecewise);
    EXPECT_EQ(piecewise, c.data) << c.what << ", a byte at a time";
  }
}

TEST(TelnetTest, ByteTwoHundredFiftyFiveIsDoubledOnTheWayOut) {
  EXPECT_EQ(TelnetEscape("a\xff" "b\xff\xff"), "a\xff\xff" "b\xff\xff\xff\xff");
  std::string back;
  TelnetReader().Feed(TelnetEscape("\xff\x01\xff"), back);
  EXPECT_EQ(back, "\xff\x01\xff");
}

}  // namespace
}  // namespace quizday
