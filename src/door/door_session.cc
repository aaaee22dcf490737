#include "door/door_session.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "bulletin/bulletin_common.h"
#include "bulletin/day_file.h"
#include "console/answer_match.h"
#include "console/cp437.h"
#include "console/errors.h"
#include "console/format.h"
#include "console/system_clock.h"
#include "door/door_link.h"
#include "door/score_store.h"
#include "fs/replace_file.h"
#include "keys/key_hash.h"

namespace quizday {
namespace {

inline constexpr char kScoreBulletinName[] = "QUIZDAY.TOP";
constexpr int kNamesOnTheBoard = 10;

// What the caller's terminal gets: the @X codes as ANSI, or, for a caller
// without ANSI, no codes and ASCII look-alikes for code page 437's glyphs.
class CallerScreen {
 public:
  CallerScreen(DoorLink& link, bool ansi) : link_(link), ansi_(ansi) {}
  bool Line(std::string_view text = {}) { return Text(text) && link_.Write("\r\n"); }
  bool Text(std::string_view text) {
    std::string out = TranslateColourCodes(text, ansi_ ? CodeDialect::kAnsi : CodeDialect::kPlain);
    if (!ansi_) {
      for (char& c : out) {
        if (static_cast<unsigned char>(c) >= 0x80) c = AsciiLookAlike(static_cast<unsigned char>(c));
      }
    }
    return link_.Write(out);
  }

 private:
  DoorLink& link_;
  bool ansi_;
};

enum class LineEnd { kEnter, kIdle, kGone };

// One line typed by the caller, echoed as typed: printable bytes only, at
// most `limit` of them; Backspace takes one back; control bytes and escape
// sequences are dropped; a flood past the limit is read and dropped.
LineEnd ReadAnswer(DoorLink& link, size_t limit, int idle_ms, std::string& line) {
  line.clear();
  // Where an escape sequence stands: after ESC; in a CSI's parameters; one
  // byte of SS3 to come; in a string (OSC, DCS, APC, PM, SOS) up to BEL or
  // ESC \; after an ESC inside such a string.
  enum class Escape { kNone, kAfterEsc, kCsi, kSs3, kString, kStringEsc };
  Escape escape = Escape::kNone;
  for (;;) {
    const int c = link.ReadByte(idle_ms);
    if (c == -1) return LineEnd::kIdle;
    if (c == -2) return LineEnd::kGone;
    switch (escape) {
      case Escape::kAfterEsc:
        escape = c == '[' ? Escape::kCsi
                 : c == 'O' ? Escape::kSs3
                 : (c == ']' || c == 'P' || c == '_' || c == '^' || c == 'X') ? Escape::kString
                                                                               : Escape::kNone;
        continue;
      case Escape::kCsi:
        if (c >= 0x40 && c <= 0x7E) escape = Escape::kNone;
        continue;
      case Escape::kSs3:
        escape = Escape::kNone;
        continue;
      case Escape::kString:
        if (c == 7) escape = Escape::kNone;
        if (c == 27) escape = Escape::kStringEsc;
        continue;
      case Escape::kStringEsc:
        escape = c == '\\' ? Escape::kNone : Escape::kString;
        continue;
      case Escape::kNone:
        break;
    }
    if (c == 27) {
      escape = Escape::kAfterEsc;
    } else if (c == '\r' || c == '\n') {
      link.Write("\r\n");
      return LineEnd::kEnter;
    } else if (c == 8 || c == 127) {
      if (!line.empty()) {
        line.pop_back();
        link.Write("\b \b");
      }
    } else if (c >= 32 && line.size() < limit) {
      line += static_cast<char>(c);
      link.Write(std::string(1, static_cast<char>(c)));
    }
  }
}

std::string StandingText(const Standing& standing) {
  return "This month " + std::to_string(standing.points_this_month) + " points, all time " +
         std::to_string(standing.points_all_time) + "; " +
         std::to_string(standing.current_streak) +
         (standing.current_streak == 1 ? " day" : " days") + " in a row right (best " +
         std::to_string(standing.best_streak) + ")";
}

std::string Joined(const std::vector<std::string>& names) {
  if (names.empty()) return "nobody";
  std::string text;
  for (size_t i = 0; i < names.size() && i < 20; ++i) {
    text += (i == 0 ? "" : ", ") + CleanName(names[i]);
  }
  if (names.size() > 20) text += " and " + std::to_string(names.size() - 20) + " more";
  return text;
}

// Yesterday's question, its answer and who answered it right, as the
// caller's screen and QUIZDAY.TOP both show them; none before the second day.
std::vector<std::string> YesterdayLines(ScoreStore& store, const DayFile& day) {
  if (!day.before) return {};
  const QuestionRecord& record = day.before->record;
  return {"@X0EYesterday's question: @X0F" + TrimmedQuestion(record),
          "@X0EIts answer: @X0A" + TrimmedAnswer(record),
          "@X0EAnswered right by: @X0B" +
              Joined(store.RightCallers(QuestionKey(record.bytes.data())))};
}

void ShowYesterday(CallerScreen& screen, ScoreStore& store, const DayFile& day) {
  const std::vector<std::string> lines = YesterdayLines(store, day);
  if (lines.empty()) return;
  screen.Line();
  for (size_t i = 0; i < lines.size(); ++i) {
    screen.Line(i + 1 < lines.size() ? lines[i] : lines[i] + "@X07");
  }
}

}  // namespace

// The day the bulletins are dated by, YYYY-MM-DD, cut to its month.
std::string CurrentMonth() { return IsoDay(SystemDate()).substr(0, 7); }

std::string CleanName(std::string_view name) {
  std::string clean;
  for (size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 32 || c == 127) {
      if (c == 1 && i + 1 < name.size()) ++i;  // Ctrl-A and its letter
      if (c == 27) {                           // ESC and its sequence
        while (i + 1 < name.size() &&
               !(name[i + 1] >= 0x40 && name[i + 1] <= 0x7E && name[i + 1] != '[')) {
          ++i;
        }
        if (i + 1 < name.size()) ++i;
      }
      continue;
    }
    int attribute = 0;
    if (c == '@' && FindColourCode(name, i, attribute) == i) {
      i += 3;
      continue;
    }
    if (IsPipeCodeAt(name, i)) {
      i += 2;
      continue;
    }
    clean += static_cast<char>(c);
  }
  return clean;
}

void WriteScoreBulletin(ScoreStore& store, const DayFile& day, const std::string& month,
                        CodeDialect codes) {
  std::string text;
  auto line = [&](const std::string& part) { text += TranslateColourCodes(part, codes) + "\r\n"; };
  auto board = [&](const char* heading, const std::vector<ScoreRow>& rows) {
    line(std::string("@X0E") + heading);
    if (rows.empty()) line("@X07  nobody yet");
    for (size_t i = 0; i < rows.size(); ++i) {
      char row[96];
      std::snprintf(row, sizeof row, "%2zu. %-30.30s %6lld", i + 1,
                    CleanName(rows[i].alias).c_str(), static_cast<long long>(rows[i].points));
      line(std::string("@X0F") + row);
    }
  };
  line("@X00@X0EQuizday Scores - " + month);
  line("");
  board("This month:", store.Top(month, kNamesOnTheBoard));
  line("");
  board("All time:", store.Top("", kNamesOnTheBoard));
  const std::vector<std::string> yesterday = YesterdayLines(store, day);
  if (!yesterday.empty()) line("");
  for (const std::string& shown : yesterday) line(shown);
  line("@XFF");
  FileReplacement bulletin(kScoreBulletinName, nullptr);
  bulletin.Write(text);
  bulletin.Finish();
  bulletin.Commit();
}

int RunDoor(const DoorOptions& options) {
  CatchDoorSignals();
  DropFile drop;
  if (options.local) {
    const char* user = std::getenv("USER");
    drop.real_name = drop.alias = std::string("sysop ") + (user != nullptr ? user : "");
    drop.user_record = 1;
    drop.minutes_left = 60;
    drop.ansi = true;
  } else {
    std::string error;
    std::optional<DropFile> read = ReadDropFile(options.drop_path, error);
    if (!read) {
      ReportError(error);
      return kExitRejected;
    }
    drop = *read;
  }
  const bool on_socket = drop.kind == DropFile::Kind::kDoor32 && drop.comm_type == 2;
  // The handle must be the caller's socket: anything else under that number
  // (a file, the board's own descriptor) is never written to.
  struct stat handle {};
  if (on_socket && (drop.handle > INT32_MAX || fstat(static_cast<int>(drop.handle), &handle) != 0 ||
                    !S_ISSOCK(handle.st_mode))) {
    ReportError(options.drop_path + ": DOOR32.SYS line 2 gives descriptor " +
                std::to_string(drop.handle) + ", which is not a socket this door was given");
    return kExitRejected;
  }
  DoorLink link = on_socket ? DoorLink(static_cast<int>(drop.handle), true) : DoorLink();
  CallerScreen screen(link, drop.ansi);
  const Caller caller{drop.user_record, drop.alias};
  // The time this session may take: the idle limit for each answer, and
  // the board's minutes left over all.
  const int idle_ms = std::max(1, options.idle_seconds) * 1000;
  const int64_t minutes_ms = drop.minutes_left > 0 ? drop.minutes_left * 60000 : idle_ms;
  const int wait_ms = static_cast<int>(std::min<int64_t>(idle_ms, minutes_ms));

  screen.Line("@X0EQuizday - today's question, for " + CleanName(drop.alias) + "@X07");
  screen.Line();
  const std::optional<DayFile> day = ReadDayFile();
  if (!day) {
    screen.Line("No question today: the board has not written one yet. Come back tomorrow!");
    return kExitSuccess;
  }
  ScoreStore store;
  const QuestionRecord& today = day->today->record;
  const uint64_t key = QuestionKey(today.bytes.data());
  screen.Line("@X0F" + TrimmedQuestion(today) + "@X07");
  screen.Line();
  if (store.HasTried(caller, key)) {
    screen.Line("You have answered today's question already.");
  } else {
    screen.Text("Your answer: ");
    std::string guess;
    const LineEnd end = ReadAnswer(link, kFieldSize, wait_ms, guess);
    if (end == LineEnd::kGone) return kExitSuccess;
    if (end == LineEnd::kIdle) {
      screen.Line();
      screen.Line("Time is up - goodbye!");
      return kExitSuccess;
    }
    if (guess.empty()) {
      screen.Line("No answer given: you may try again later today.");
      return kExitSuccess;
    }
    const bool right = AnswerMatches(TrimmedAnswer(today), guess);
    // Stored, and on disk, before the caller is told; a try the same caller
    // made on another node meanwhile is the one that counts.
    if (store.RecordTry(caller, key, day->today->day, right)) {
      screen.Line(right ? "@X0ARight!@X07" : "@X0CNot this time.@X07");
      WriteScoreBulletin(store, *day, CurrentMonth(), options.codes);
    } else {
      screen.Line("You have answered today's question already, on another node.");
    }
  }
  screen.Line(StandingText(store.StandingOf(caller, CurrentMonth())));
  ShowYesterday(screen, store, *day);
  screen.Line();
  screen.Line("Goodbye!");
  return kExitSuccess;
}

}  // namespace quizday
