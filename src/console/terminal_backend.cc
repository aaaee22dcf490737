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
#include <optional>
#include <vector>

#include "console/cp437.h"
#include "console/format.h"
#include "console/headless_backend.h"
#include "console/key_decoding.h"
#include "console/program_exit.h"
#include "console/system_clock.h"
#include "console/word_wrap.h"

namespace quizday {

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

std::string CapabilityString(const char* name) {
  const char* value = tigetstr(name);
  if (value == nullptr || value == reinterpret_cast<char*>(-1)) return {};
  return value;
}

// Whether the declared terminal type can place the cursor, read from its
// description without sending anything; nothing when the type is unknown.
std::optional<bool> CanPlaceCursor();

constexpr int kWakeMilliseconds = 250;
// How long a lone Esc waits for a sequence to go on; a person cannot type a
// second key that fast. Once a sequence has begun, its rest comes at once but
// may be delayed on the line, so it is given longer.
constexpr int kEscapeMilliseconds = 25;
constexpr int kSequenceMilliseconds = 250;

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

// Whether bytes from the keyboard are there to be read now: a paste, or keys
// typed faster than the screen is drawn.
bool InputWaiting() {
  struct pollfd keyboard = {STDIN_FILENO, POLLIN, 0};
  return poll(&keyboard, 1, 0) > 0 && (keyboard.revents & POLLIN) != 0;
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
  // The operator left from the too-small screen (its size when they did).
  bool left_too_small = false;
  int small_rows = 0;
  int small_columns = 0;
  // The keys the terminal type's description lists, and the bytes read but
  // not yet decoded.
  std::vector<TerminalKey> terminal_keys;
  std::string pending;
  OpenSequence open_sequence = OpenSequence::kNone;  // left open by pending's bytes

  std::string Size(int columns, int rows) const {
    return std::to_string(columns) + (utf8 ? "×" : "x") + std::to_string(rows);
  }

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

  const char* term = std::getenv("TERM");
  const std::string type = term != nullptr ? term : "";
  // A terminal that cannot place the cursor would show an unreadable screen
  // whose keys still act: refused before anything is drawn or read.
  const std::optional<bool> addressable = CanPlaceCursor();
  if (!addressable) {
    error = "cannot use the terminal type \"" + type + "\"";
    return nullptr;
  }
  if (!*addressable) {
    error = "the terminal type \"" + type +
            "\" cannot place the cursor; set TERM to the terminal's real type "
            "(such as xterm, vt100, linux or ansi)";
    return nullptr;
  }

  session->screen = newterm(nullptr, stdout, stdin);
  if (session->screen == nullptr) {
    error = "cannot use the terminal type \"" + type + "\"";
    return nullptr;
  }
  set_term(session->screen);
  cbreak();  // ^C stays a signal, so an operator can always get out
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  // The keys arrive as bytes and are decoded here, not by curses, which knows
  // only what the declared terminal type lists.
  keypad(stdscr, FALSE);
  curs_set(0);
  session->terminal_keys = TerminalKeys(CapabilityString);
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
  if (session_->left_too_small) {
    // The screen could not be shown: printing it now would only wrap.
    ReportError(
        "left on a terminal of " +
        session_->Size(session_->small_columns, session_->small_rows) +
        " (the editor needs " + session_->Size(kScreenColumns, kScreenRows) +
        "); nothing was changed by leaving");
    return;
  }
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
      text.resize(TrimmedEnd(text).size());
      lines += text;
      lines += '\n';
    }
    lines.resize(TrimmedEnd(lines, "\n").size());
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
  // While keys are waiting the screen is not drawn, only remembered: it is
  // drawn once they have been read, before the program waits for the next
  // (a paste of a megabyte is a megabyte of keys, and one drawing for all of
  // them). The console's screen outlives every wait for a key.
  if (KeyWaiting()) {
    owed_screen_ = &screen;
    return;
  }
  last_shown_ = screen;
  has_shown_ = true;
  Draw();
}

bool TerminalBackend::KeyWaiting() const {
  return !session_->pending.empty() || InputWaiting();
}

void TerminalBackend::DrawIfOwed() {
  if (owed_screen_ == nullptr || hung_up_) return;
  last_shown_ = *owed_screen_;
  has_shown_ = true;
  Draw();
}

void TerminalBackend::Finish(const Screen& screen) {
  Show(screen);
  DrawIfOwed();
  Suspend();
}

void TerminalBackend::Draw() {
  owed_screen_ = nullptr;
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

// Wrapped at the terminal's width from its top-left corner, so that it can be
// read on however small a terminal.
void TerminalBackend::DrawTooSmall(int rows, int columns) {
  session_->too_small = true;
  session_->small_rows = rows;
  session_->small_columns = columns;
  erase();
  const std::string message =
      "QUIZDAY needs a terminal of at least " +
      std::to_string(kScreenColumns) + " columns and " +
      std::to_string(kScreenRows) + " rows; this one has " +
      session_->Size(columns, rows) +
      ". Enlarge the window to go on, or press Esc (or q) to leave without "
      "changing anything.";
  int row = 0;
  for (const std::string& line : WrapWords(message, std::max(columns, 1))) {
    if (row >= rows) break;
    mvaddstr(row++, 0, line.c_str());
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

bool TerminalBackend::ReadByte(int wait_ms) {
  for (;;) {
    wtimeout(stdscr, wait_ms);
    const int c = wgetch(stdscr);
    if (c == KEY_RESIZE) {
      clear();  // the whole screen again, whatever the terminal kept
      if (owed_screen_ != nullptr) {
        DrawIfOwed();
      } else if (has_shown_) {
        Draw();
      }
      continue;
    }
    if (c == ERR) {
      // Ends the run as a hang-up does; unwinding closes the files, which
      // gives up their locks.
      if (TerminalGone()) {
        hung_up_ = true;
        throw ProgramEnd{kHangUpStatus};
      }
      return false;
    }
    if (c < 0 || c > 0xFF) return false;
    session_->pending += static_cast<char>(c);
    // The rest of what has come, in one read: a paste comes far faster than
    // a call or two a byte can take it. Curses holds no byte of its own
    // here, as it reads one at a time and decodes no keys (keypad off).
    if (InputWaiting()) {
      char more[4096];
      const ssize_t got = read(STDIN_FILENO, more, sizeof more);
      if (got > 0) session_->pending.append(more, static_cast<size_t>(got));
    }
    return true;
  }
}

std::string TerminalBackend::ReadKey(int timeout_ms) {
  using Clock = std::chrono::steady_clock;
  using Kind = DecodedKey::Kind;
  Resume();
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
  std::string& pending = session_->pending;
  for (;;) {
    OpenSequence& open = session_->open_sequence;
    while (!pending.empty()) {
      DecodedKey decoded = DecodeKey(pending, true, session_->terminal_keys, &open);
      if (decoded.kind == Kind::kIncomplete) {
        const bool lone_escape = pending == "\x1b" && open == OpenSequence::kNone;
        if (ReadByte(lone_escape ? kEscapeMilliseconds : kSequenceMilliseconds)) {
          continue;
        }
        decoded = DecodeKey(pending, false, session_->terminal_keys, &open);
      }
      pending.erase(0, decoded.length);
      if (decoded.kind == Kind::kRefused) beep();
      if (decoded.kind != Kind::kKey) continue;
      if (!session_->too_small) return decoded.key;
      // While the screen cannot be shown, a key the program waits for either
      // leaves or is dropped; a pause just runs out.
      if (timeout_ms < 0 &&
          (decoded.key == "\x1b" || decoded.key == "q" || decoded.key == "Q")) {
        session_->left_too_small = true;
        throw ProgramEnd{kExitUnfitTerminal};
      }
    }
    // A sequence or string left open ends when its bytes stop coming: the
    // keys typed after it are keys again.
    if (open != OpenSequence::kNone) {
      if (!ReadByte(kSequenceMilliseconds)) open = OpenSequence::kNone;
      continue;
    }
    int wait = kWakeMilliseconds;
    // Every key read and none waiting: the screen as the last of them left it.
    if (owed_screen_ != nullptr && !InputWaiting()) DrawIfOwed();
    if (timeout_ms >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - Clock::now())
                            .count();
      wait = static_cast<int>(std::clamp<long long>(left, 0, wait));
    }
    if (!ReadByte(wait)) NoticeResize();
    if (pending.empty() && timeout_ms >= 0 && Clock::now() >= deadline) {
      return {};
    }
  }
}

double TerminalBackend::SecondsSinceMidnight() {
  return SystemSecondsSinceMidnight();
}

std::string TerminalBackend::Date() { return SystemDate(); }

}  // namespace quizday

// Last, as its capability names are macros (columns, lines...) that would
// clash with the code above.
#include <term.h>

namespace quizday {
namespace {

std::optional<bool> CanPlaceCursor() {
  int status = 0;
  if (setupterm(nullptr, STDOUT_FILENO, &status) != OK) return std::nullopt;
  const bool can = HasCapability("cup");
  del_curterm(cur_term);
  return can;
}

}  // namespace
}  // namespace quizday
