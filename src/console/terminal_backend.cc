#include "console/terminal_backend.h"

#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "console/cp437.h"
#include "console/headless_backend.h"
#include "console/key_decoding.h"
#include "console/program_exit.h"
#include "console/system_clock.h"

namespace quizday {

static_assert(curses_key::kDown == KEY_DOWN && curses_key::kUp == KEY_UP &&
              curses_key::kLeft == KEY_LEFT && curses_key::kRight == KEY_RIGHT &&
              curses_key::kHome == KEY_HOME && curses_key::kEnd == KEY_END &&
              curses_key::kBackspace == KEY_BACKSPACE &&
              curses_key::kF0 == KEY_F0 && curses_key::kDelete == KEY_DC &&
              curses_key::kInsert == KEY_IC &&
              curses_key::kPageDown == KEY_NPAGE &&
              curses_key::kPageUp == KEY_PPAGE &&
              curses_key::kEnter == KEY_ENTER &&
              curses_key::kKeypadA1 == KEY_A1 &&
              curses_key::kKeypadA3 == KEY_A3 &&
              curses_key::kKeypadC1 == KEY_C1 &&
              curses_key::kKeypadC3 == KEY_C3);

namespace {

// What a signal handler needs to give the terminal back. Filled before the
// handlers are installed and only read inside them: writing bytes and setting
// the saved termios are both safe in a handler, endwin is not.
struct SavedTerminal {
  termios settings{};
  bool have_settings = false;
  char reset[512] = {};
  size_t reset_length = 0;
};
SavedTerminal g_saved;
volatile std::sig_atomic_t g_terminal_taken = 0;

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT};
struct sigaction g_previous_actions[std::size(kSignals)];

void RestoreTerminal() {
  if (!g_terminal_taken) return;
  g_terminal_taken = 0;
  if (g_saved.reset_length > 0) {
    // Nothing more can be done if this fails.
    if (write(STDOUT_FILENO, g_saved.reset, g_saved.reset_length) < 0) {
    }
  }
  if (g_saved.have_settings) {
    tcsetattr(STDIN_FILENO, TCSADRAIN, &g_saved.settings);
  }
}

extern "C" void RestoreAndRaise(int signal_number) {
  RestoreTerminal();
  std::signal(signal_number, SIG_DFL);
  // Blocked until the handler returns, then delivered with the default action.
  std::raise(signal_number);
}

// A run that leaves through exit() without unwinding still gets its terminal
// back, though without the last screen.
extern "C" void RestoreAtExit() { RestoreTerminal(); }

// Appends a terminfo string without its padding delays ("$<5>"), which only
// tputs understands.
void AppendCapability(const char* name) {
  const char* value = tigetstr(name);
  if (value == nullptr || value == reinterpret_cast<char*>(-1)) return;
  for (const char* p = value; *p != '\0'; ++p) {
    if (p[0] == '$' && p[1] == '<') {
      const char* end = std::strchr(p, '>');
      if (end != nullptr) {
        p = end;
        continue;
      }
    }
    if (g_saved.reset_length + 1 < sizeof g_saved.reset) {
      g_saved.reset[g_saved.reset_length++] = *p;
    }
  }
}

bool HasCapability(const char* name) {
  const char* value = tigetstr(name);
  return value != nullptr && value != reinterpret_cast<char*>(-1) &&
         *value != '\0';
}

// PC colour numbers run blue, green, cyan, red; curses' run red, green,
// yellow, blue.
constexpr short kPcToCurses[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,
                                  COLOR_CYAN,  COLOR_RED,     COLOR_MAGENTA,
                                  COLOR_YELLOW, COLOR_WHITE};

short CursesColour(int pc_colour) {
  return static_cast<short>(kPcToCurses[pc_colour & 7] + (pc_colour & 8));
}

// Display width of our own UTF-8 messages: one column per character.
int TextWidth(const std::string& text) {
  return static_cast<int>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

std::vector<std::string> WrapWords(const std::string& text, int width) {
  std::vector<std::string> lines;
  std::string line;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(start, end - start);
    if (!line.empty() && TextWidth(line) + 1 + TextWidth(word) > width) {
      lines.push_back(line);
      line.clear();
    }
    if (!line.empty()) line += ' ';
    line += word;
    start = end + 1;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

constexpr int kWakeMilliseconds = 250;

// The exit status of a run whose terminal hung up, as a SIGHUP gives it.
constexpr int kHangUpStatus = 128 + SIGHUP;

// Whether the keyboard's terminal is gone: hung up, or closed at its other
// end (a pseudo-terminal whose master closed). Such a terminal is never the
// controlling one when no SIGHUP came, and reads on it end at once, for ever.
bool TerminalGone() {
  struct pollfd keyboard = {STDIN_FILENO, POLLIN, 0};
  if (poll(&keyboard, 1, 0) < 0) return false;
  return (keyboard.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

}  // namespace

struct TerminalBackend::Session {
  SCREEN* screen = nullptr;
  bool utf8 = false;
  bool colour = false;
  bool sixteen_colours = false;
  int pair_offset = 0;
  // With an alternate screen the program's screen vanishes on exit, so the
  // last one is printed again below the shell's earlier output.
  bool alternate_screen = false;
  bool too_small = false;

  short PairFor(int foreground, int background) const {
    const int fg = sixteen_colours ? foreground : foreground & 7;
    // Light grey on black, the terminal's usual default, is pair 0 when there
    // are only just enough pairs.
    return static_cast<short>(((fg ^ 7) * 8 + background) + pair_offset);
  }

  void SetUpColours() {
    if (!has_colors() || start_color() == ERR) return;
    colour = true;
    sixteen_colours = COLORS >= 16 && COLOR_PAIRS >= 16 * 8;
    const int foregrounds = sixteen_colours ? 16 : 8;
    pair_offset = COLOR_PAIRS > foregrounds * 8 ? 1 : 0;
    if (COLOR_PAIRS < foregrounds * 8) {
      colour = false;  // too few pairs to be faithful: draw in monochrome
      return;
    }
    for (int fg = 0; fg < foregrounds; ++fg) {
      for (int bg = 0; bg < 8; ++bg) {
        const short pair = PairFor(fg, bg);
        if (pair != 0) init_pair(pair, CursesColour(fg), CursesColour(bg));
      }
    }
  }
};

std::unique_ptr<TerminalBackend> TerminalBackend::Create(std::string& error) {
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    error = "standard input and output are not a terminal";
    return nullptr;
  }
  if (g_terminal_taken) {
    error = "the terminal is already in use";
    return nullptr;
  }
  // Only the character type: numbers must keep their "." whatever the locale.
  std::setlocale(LC_CTYPE, "");
  auto session = std::make_unique<Session>();
  session->utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;

  g_saved = SavedTerminal{};
  g_saved.have_settings = tcgetattr(STDIN_FILENO, &g_saved.settings) == 0;
  for (size_t i = 0; i < std::size(kSignals); ++i) {
    sigaction(kSignals[i], nullptr, &g_previous_actions[i]);
  }

  session->screen = newterm(nullptr, stdout, stdin);
  if (session->screen == nullptr) {
    const char* term = std::getenv("TERM");
    error = std::string("cannot use the terminal type \"") +
            (term != nullptr ? term : "") + "\"";
    return nullptr;
  }
  set_term(session->screen);
  cbreak();  // ^C stays a signal, so an operator can always get out
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, TRUE);
  set_escdelay(25);
  curs_set(0);
  session->SetUpColours();
  session->alternate_screen = HasCapability("smcup");

  AppendCapability("sgr0");
  AppendCapability("cnorm");
  AppendCapability("rmkx");
  AppendCapability("rmcup");
  g_terminal_taken = 1;

  static bool exit_hook_registered = false;
  if (!exit_hook_registered) {
    std::atexit(RestoreAtExit);
    exit_hook_registered = true;
  }
  struct sigaction action {};
  action.sa_handler = RestoreAndRaise;
  sigemptyset(&action.sa_mask);
  for (int signal_number : kSignals) sigaction(signal_number, &action, nullptr);

  return std::unique_ptr<TerminalBackend>(
      new TerminalBackend(std::move(session)));
}

TerminalBackend::TerminalBackend(std::unique_ptr<Session> session)
    : session_(std::move(session)) {}

TerminalBackend::~TerminalBackend() {
  if (!suspended_) Suspend();
  for (size_t i = 0; i < std::size(kSignals); ++i) {
    sigaction(kSignals[i], &g_previous_actions[i], nullptr);
  }
  delscreen(session_->screen);
}

void TerminalBackend::Suspend() {
  endwin();
  g_terminal_taken = 0;
  suspended_ = true;
  if (!has_shown_ || !session_->alternate_screen || hung_up_) return;
  std::string lines;
  if (session_->utf8) {
    lines = HeadlessBackend::ScreenLines(last_shown_);
  } else {
    for (int row = 1; row <= kScreenRows; ++row) {
      std::string text;
      for (char c : last_shown_.RowText(row)) {
        text += AsciiLookAlike(static_cast<unsigned char>(c));
      }
      text.erase(text.find_last_not_of(' ') + 1);
      lines += text;
      lines += '\n';
    }
    lines.erase(lines.find_last_not_of('\n') + 1);
    if (!lines.empty()) lines += '\n';
  }
  std::fwrite(lines.data(), 1, lines.size(), stdout);
  std::fflush(stdout);
}

void TerminalBackend::Resume() {
  if (!suspended_) return;
  suspended_ = false;
  g_terminal_taken = 1;
  clearok(curscr, TRUE);
  refresh();  // the first refresh after endwin takes the terminal again
}

void TerminalBackend::Show(const Screen& screen) {
  if (hung_up_) return;  // nobody to show it to
  Resume();
  last_shown_ = screen;
  has_shown_ = true;
  Draw();
}

void TerminalBackend::Finish(const Screen& screen) {
  Show(screen);
  Suspend();
}

void TerminalBackend::Draw() {
  int rows = 0;
  int columns = 0;
  getmaxyx(stdscr, rows, columns);
  if (rows < kScreenRows || columns < kScreenColumns) {
    DrawTooSmall(rows, columns);
    return;
  }
  if (session_->too_small) {
    session_->too_small = false;
    erase();
  }
  for (int row = 1; row <= kScreenRows; ++row) {
    for (int column = 1; column <= kScreenColumns; ++column) {
      const Cell& cell = last_shown_.CellAt(row, column);
      // Every byte becomes a glyph cell, so no byte of a file can ever reach
      // the terminal as a control sequence.
      const wchar_t glyph[2] = {
          session_->utf8 ? static_cast<wchar_t>(Cp437Glyph(cell.byte))
                         : static_cast<wchar_t>(AsciiLookAlike(cell.byte)),
          L'\0'};
      attr_t attributes = A_NORMAL;
      short pair = 0;
      if (session_->colour) {
        pair = session_->PairFor(cell.foreground, cell.background);
        if (!session_->sixteen_colours && cell.foreground >= 8) {
          attributes |= A_BOLD;
        }
      } else {
        if (cell.foreground >= 8) attributes |= A_BOLD;
        if (cell.background == 7) attributes |= A_REVERSE;
      }
      if (cell.blink) attributes |= A_BLINK;
      cchar_t character;
      setcchar(&character, glyph, attributes, pair, nullptr);
      // The bottom right cell reports an error as the cursor cannot move
      // past it; the cell is written all the same.
      mvadd_wch(row - 1, column - 1, &character);
    }
  }
  const int cursor_column =
      std::min(last_shown_.cursor_column(), kScreenColumns);
  move(last_shown_.cursor_row() - 1, cursor_column - 1);
  curs_set(last_shown_.cursor_visible() ? 1 : 0);
  refresh();
}

void TerminalBackend::DrawTooSmall(int rows, int columns) {
  session_->too_small = true;
  erase();
  const std::string message =
      "QUIZDAY needs a terminal of at least 80 columns and 25 rows; this one "
      "has " +
      std::to_string(columns) + (session_->utf8 ? "×" : "x") +
      std::to_string(rows) + ".";
  const std::vector<std::string> lines = WrapWords(message, columns);
  int row = std::max(0, (rows - static_cast<int>(lines.size())) / 2);
  for (const std::string& line : lines) {
    if (row >= rows) break;
    mvaddnstr(row++, std::max(0, (columns - TextWidth(line)) / 2), line.c_str(),
              -1);
  }
  curs_set(0);
  refresh();
}

// A resize normally arrives as a key; this catches one whose signal was missed.
void TerminalBackend::NoticeResize() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return;
  if (size.ws_row == 0 || size.ws_col == 0) return;
  if (!is_term_resized(size.ws_row, size.ws_col)) return;
  resize_term(size.ws_row, size.ws_col);
  clear();
  if (has_shown_) Draw();
}

std::string TerminalBackend::ReadKey(int timeout_ms) {
  using Clock = std::chrono::steady_clock;
  Resume();
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
  for (;;) {
    int wait = kWakeMilliseconds;
    if (timeout_ms >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - Clock::now())
                            .count();
      wait = static_cast<int>(std::clamp<long long>(left, 0, wait));
    }
    wtimeout(stdscr, wait);
    wint_t value = 0;
    const int kind = wget_wch(stdscr, &value);
    if (kind == KEY_CODE_YES && value == KEY_RESIZE) {
      clear();  // the whole screen again, whatever the terminal kept
      if (has_shown_) Draw();
    } else if (kind == ERR) {
      // Ends the run as a hang-up does; unwinding closes the files, which
      // gives up their locks.
      if (TerminalGone()) {
        hung_up_ = true;
        throw ProgramEnd{kHangUpStatus};
      }
      NoticeResize();
    } else if (!session_->too_small) {
      // Keys typed while the screen cannot be seen are dropped.
      std::string key = DecodeKey(value, kind == KEY_CODE_YES);
      if (!key.empty()) return key;
      continue;  // an ignored key: read on, the next may be waiting already
    } else {
      continue;
    }
    if (timeout_ms >= 0 && Clock::now() >= deadline) return {};
  }
}

double TerminalBackend::SecondsSinceMidnight() {
  return SystemSecondsSinceMidnight();
}

std::string TerminalBackend::Date() { return SystemDate(); }

}  // namespace quizday
