// QUIZDAY.RND: the SHUFFLE round, that is the questions asked since the round
// began, kept beside the question file.
//
// A question is known by its key: RecordKey (keys/key_hash.h) of its
// record's 300 bytes. A field is its text filled out with blanks to 150 bytes, so two
// records have the same 300 bytes exactly when their questions and their
// answers, trailing blanks removed, are the same: the key names the texts the
// bulletins show, not a record number. Adding, editing, deleting, importing
// and packing therefore leave the round right: a new question has a key the
// round has not asked, an edited one a new key, and the key of a deleted one
// no longer stands for any record. Two records of the same texts are one
// question.
//
// The file, every number little-endian:
//
//   bytes 0-15   "QUIZDAY ROUND 2\n": what the file is; the 2 is the layout's
//                version
//   bytes 16-19  the round's number: 1 for the first round, then 2, ...
//   bytes 20-23  n, the number of keys listed below
//   bytes 24-31  the key of the question the last SHUFFLE run asked
//   bytes 32-39  the shown mark: 0 once that question's bulletins are in
//                place; until then ShownMark of the QUIZDAY.QUE that shows
//                it, so that a run after one cut short between its renames
//                can tell whether the question reached the board
//   bytes 40-    n keys, 8 bytes each, strictly ascending: the other
//                questions asked in this round (the last one is not among
//                them, so the list a run writes is the one it read with the
//                last key put in, known before the question file is read)
//   last 8 bytes the check sum: Hash64 of bytes 0-31, seeded with Hash64 of
//                the n keys' bytes (seed 0); the shown mark is outside it
//
// So the file is 48 + 8n bytes. Layout 1 ("QUIZDAY ROUND 1\n") is the same
// without the shown mark, 40 + 8n bytes, and is still read. One of any other
// length, with keys out of order or the last key among them, round 0 or a
// wrong check sum is damaged.
//
// A run writes the new file beside the old, flushes it and renames it over
// QUIZDAY.RND with the shown mark set, before its bulletins take their
// names; once they have, it clears the mark in place, eight bytes of the
// first sector, which either stay as they were or become zero. A question
// thus counts as asked exactly when its bulletin reached the board, at every
// point a run can be cut short, and a full disk is met before any rename.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fs/replace_file.h"
#include "keys/key_hash.h"
#include "store/file_table.h"
#include "store/question_record.h"

namespace quizday {

inline constexpr char kRoundFileName[] = "QUIZDAY.RND";

struct Round {
  uint32_t number = 1;
  uint64_t last_key = 0;
  uint64_t shown_mark = 0;  // 0: the last question's bulletins are in place
  // Ascending, no key twice, last_key not among them: with last_key, the
  // questions asked in this round.
  std::vector<uint64_t> listed;
};

enum class RoundFileStatus { kRead, kMissing, kDamaged };

struct RoundFile {
  RoundFileStatus status = RoundFileStatus::kMissing;
  std::string problem;  // why a damaged file is damaged
  Round round;
  // A list longer than the reader was let hold stays in the file: then
  // round.listed is empty, and the file, checked whole, is kept open here
  // with its count of listed keys (ReadListedKeys reads them).
  UniqueFd list_file;
  uint64_t list_count = 0;
  int64_t list_offset = 0;  // where the list begins in that file
  // False for a list left in its file that is still to be checked
  // (CheckListedKeys), and the header its check sum covers.
  bool list_checked = true;
  std::string header;

  bool list_on_disk() const { return list_file.valid(); }
};

// Where the list begins in the file a run writes, in bytes.
inline constexpr int64_t kRoundListOffset = 40;

// The shown mark of a question bulletin's bytes; never 0.
uint64_t ShownMark(std::string_view question_bulletin);

// Whether the question the round asked last reached the board: its shown
// mark is clear, or QUIZDAY.QUE still holds the bulletin it was set for.
bool LastQuestionShown(const Round& round);

// The file's bytes for a round, and back. Decoding says what is wrong with
// bytes that are not a round file.
std::string EncodeRound(const Round& round);
bool DecodeRound(std::string_view bytes, Round& round, std::string& problem);

// Reads QUIZDAY.RND. A missing file and a damaged one are told in the status;
// a file that cannot be read (no permission, a folder in its place) raises
// its error, so that a round is never lost to a refusal. A list of more than
// `max_listed` keys is checked piece by piece and left in the file; with
// `check_list_later`, it is only left there, for CheckListedKeys to check
// (while the question file is read), and its keys may be anything until then.
RoundFile ReadRoundFile(uint64_t max_listed = UINT64_MAX, bool check_list_later = false);

// Whether the list that ReadRoundFile left in its file unchecked is one a
// run could have written, and if not, why.
bool CheckListedKeys(const RoundFile& file, std::string& problem);

// Up to `count` keys of the list that begins at `offset` in the round file
// open on `fd`, from key `first` (from 0), in the machine's order; how many
// were read. The keys asked for must lie in the list: past it lies the
// check sum.
size_t ReadListedKeys(int fd, int64_t offset, uint64_t* keys, size_t count,
                      uint64_t first);

// The next QUIZDAY.RND, begun before the question file is read: most of the
// file (the list) is known then, and its writing goes on while the question
// file is read, so that only the header and the check sum are left for the
// end. A FileReplacement (replace_file.h): a new file beside QUIZDAY.RND,
// removed again unless it is put in place. 75 also when QUIZDAY.RND is
// another name of QUIZDAY.SEQ or of a bulletin.
class NextRoundFile {
 public:
  // The file that carries `round` on: its list with its last key put in
  // when `has_last` (false for a missing or damaged file, and for a last
  // question that never reached the board). `open_files` as for
  // FileReplacement.
  NextRoundFile(Round round, bool has_last, const HeldFiles* open_files);
  // The same for a round whose list was left in its file (list_on_disk()):
  // the list is copied from there, the last key put in, piece by piece; at
  // once, or by CopyList when `copy_now` is false (so that the copy can go
  // on in a thread of its own while the question file is read).
  NextRoundFile(const RoundFile& read, bool has_last, const HeldFiles* open_files,
                bool copy_now = true);
  // The copy of the list of `read`, the file given to the constructor; once,
  // before Commit, and only when the constructor was told not to.
  void CopyList(const RoundFile& read);

  // `key` was asked in the round begun, or in a new round `number` whose
  // first question it is (the list then empty), and is shown by the
  // question bulletin of mark `shown_mark` (ShownMark). Flushes the file and
  // renames it over QUIZDAY.RND, the mark set; a full disk is 61 with the old
  // file in place.
  void Commit(uint64_t key, uint64_t shown_mark);
  void CommitNewRound(uint32_t number, uint64_t key, uint64_t shown_mark);
  // Once the bulletins are in place: clears the mark. A failure is left to
  // the next run, which finds the bulletin the mark was set for.
  void MarkShown() noexcept;

  // The questions asked in the round so far, ascending: the list the file
  // holds after Commit. Empty when the list was copied from the old file.
  const std::vector<uint64_t>& asked() const { return listed_; }

 private:
  void Finish(uint32_t number, uint64_t key, uint64_t shown_mark);

  uint32_t number_;
  bool has_last_ = false;
  std::vector<uint64_t> listed_;
  uint64_t list_count_ = 0;  // the keys the new file lists
  uint64_t keys_hash_ = 0;  // Hash64 of the list's bytes
  FileReplacement replacement_;
  UniqueFd renamed_file_;  // the new file once it has the name
};

}  // namespace quizday
