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
//   bytes 0-15   "QUIZDAY ROUND 3\n": what the file is; the 3 is the layout's
//                version
//   bytes 16-19  the round's number: 1 for the first round, then 2, ...
//   bytes 20-23  n, the number of keys listed in order below
//   bytes 24-31  the key of the question the last SHUFFLE run asked
//   bytes 32-39  the shown mark: 0 once that question's bulletins are in
//                place; until then ShownMark of the QUIZDAY.QUE that shows
//                it, so that a run after one cut short between its writes
//                can tell whether the question reached the board
//   bytes 40-43  a, the number of keys appended after them
//   bytes 44-47  the records not deleted that the last run to read the whole
//                question file found, 0 when none has: a guess at how many
//                there are, which tells how late in the round a run is when
//                many are deleted
//   bytes 48-55  the check sum: Hash64 of bytes 0-31 and 40-47 (40 bytes),
//                seeded with the sum of KeySetTerm (keys/key_hash.h) of all
//                n + a keys; the shown mark is outside it
//   bytes 56-    n keys, 8 bytes each, strictly ascending, then a keys in the
//                order they were asked: with the last key, the questions
//                asked in this round, none twice (the last one is not among
//                them)
//
// Bytes past the a keys are not part of the round: a key appended by a run
// cut short before its header followed. One shorter than 56 + 8(n + a)
// bytes, with keys out of order or twice, the last key among them, more
// than kMostAppended keys appended, round 0 or a wrong check sum is damaged.
//
// Layouts 1 and 2 ("QUIZDAY ROUND 1\n" and "2\n") are still read: bytes 0-31
// as above, the shown mark at 32-39 in layout 2 only, then the n keys, then
// Hash64 of bytes 0-31 seeded with Hash64 of the keys' bytes; exactly 40 + 8n
// or 48 + 8n bytes. A run replaces them with layout 3.
//
// Most runs change the file in place: the key asked last is appended (when
// its bulletin reached the board) and flushed, then the header is written,
// one sector, with the new last key, the count and the check sum, the shown
// mark set for the new question bulletin, and flushed; the bulletins take
// their names after that; then the mark is cleared, eight bytes of the same
// sector. A sector is written whole or not at all, so the file is at every
// point the old round or the new one. A new round, a file of an older
// layout, one whose appended keys reach kMostAppended, and one with more
// than one name is replaced instead: the new file is written beside the old,
// flushed and renamed over QUIZDAY.RND with the shown mark set, before the
// bulletins take their names. Either way a question counts as asked exactly
// when its bulletin reached the board, at every point a run can be cut
// short, and a full disk is met before the bulletins are touched.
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
  uint32_t records_seen = 0;  // 0: not known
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
  // The keys appended after the list in order, ascending, for a list left in
  // its file; a held list has them in round.listed.
  std::vector<uint64_t> appended;
  // What a run that appends to the file needs of it: its layout, its counts
  // of keys in order and appended, the sum of their KeySetTerm (known once
  // the list is checked) and which file it is.
  int layout = 0;
  uint64_t ordered_count = 0;
  uint64_t appended_count = 0;
  uint64_t keys_sum = 0;
  dev_t device = 0;
  ino_t inode = 0;

  bool list_on_disk() const { return list_file.valid(); }
};

// Where the list begins in the file a run writes, in bytes.
inline constexpr int64_t kRoundListOffset = 56;
// Keys appended at most before the file is written anew in order: 32 KiB
// that every run late in a round holds and sorts.
inline constexpr uint64_t kMostAppended = 4096;

// The shown mark of a question bulletin's bytes; never 0.
uint64_t ShownMark(std::string_view question_bulletin);

// Whether the question the round asked last reached the board: its shown
// mark is clear, or QUIZDAY.QUE still holds the bulletin it was set for.
bool LastQuestionShown(const Round& round);

// The file's bytes for a round, and back. Encoding lists round.listed in
// order and `appended` after them as given; decoding puts them all in
// round.listed, and says what is wrong with bytes that are not a round file.
std::string EncodeRound(const Round& round, std::span<const uint64_t> appended = {});
bool DecodeRound(std::string_view bytes, Round& round, std::string& problem);

// Reads QUIZDAY.RND. A missing file and a damaged one are told in the status;
// a file that cannot be read (no permission, a folder in its place) raises
// its error, so that a round is never lost to a refusal. A list of more than
// `max_listed` keys is checked piece by piece and left in the file; with
// `check_list_later`, it is only left there, for CheckListedKeys to check
// (while the question file is read), and its keys may be anything until then.
RoundFile ReadRoundFile(uint64_t max_listed = UINT64_MAX, bool check_list_later = false);

// Whether the list that ReadRoundFile left in its file unchecked is one a
// run could have written, and if not, why; its keys_sum once it is.
bool CheckListedKeys(RoundFile& file, std::string& problem);

// Up to `count` keys of the list that begins at `offset` in the round file
// open on `fd`, from key `first` (from 0), in the machine's order; how many
// were read. The keys asked for must lie in the list: past it lies the
// check sum.
size_t ReadListedKeys(int fd, int64_t offset, uint64_t* keys, size_t count,
                      uint64_t first);

// The next QUIZDAY.RND, begun before the question file is read. Most runs
// append to the file read (see above); the others replace it, and then most
// of the new file (the list) is known before the question file is read, and
// its writing goes on while it is read, so that only the header is left for
// the end. The checks of a FileReplacement (replace_file.h) are made either
// way, and its new file beside QUIZDAY.RND is removed again unless it is put
// in place. 75 also when QUIZDAY.RND is another name of QUIZDAY.SEQ or of a
// bulletin.
class NextRoundFile {
 public:
  // The file that carries `round` on: its list with its last key put in
  // when `has_last` (false for a missing or damaged file, and for a last
  // question that never reached the board). Appended to when `read`, the
  // file the round was read from, allows it. `open_files` as for
  // FileReplacement.
  NextRoundFile(Round round, bool has_last, const HeldFiles* open_files,
                const RoundFile* read = nullptr);
  // The same for a round whose list was left in its file (list_on_disk()):
  // a list to be written anew is copied from there, the appended keys and
  // the last key put in, piece by piece; at once, or by CopyList when
  // `copy_now` is false (so that the copy can go on in a thread of its own
  // while the question file is read).
  NextRoundFile(const RoundFile& read, bool has_last, const HeldFiles* open_files,
                bool copy_now = true);
  // The copy of the list of `read`, the file given to the constructor; once,
  // before Commit, and only when the constructor was told not to. For a
  // file appended to, only its keys_sum is taken, once it is checked.
  void CopyList(const RoundFile& read);

  // `key` was asked in the round begun, or in a new round `number` whose
  // first question it is (the list then empty), and is shown by the
  // question bulletin of mark `shown_mark` (ShownMark). Appends to the file
  // or renames the new one over it, flushed, with the mark set; a full disk
  // is 61 with the old round in place.
  void Commit(uint64_t key, uint64_t shown_mark);
  void CommitNewRound(uint32_t number, uint64_t key, uint64_t shown_mark);
  // The first half of Commit when it appends: the last run's key written
  // past the end of the round the file holds, and flushed, so that it can
  // be done while the question file is read. The file stays the old round
  // until Commit's header counts it; a new round leaves it unused. Does
  // nothing when Commit will not append, or with no last key to put in.
  void AppendLastKey();
  // The records not deleted that this run found reading the whole question
  // file, kept in the file by Commit; without it, the count read is kept.
  void SawRecords(int64_t count);
  // Once the bulletins are in place: clears the mark. A failure is left to
  // the next run, which finds the bulletin the mark was set for.
  void MarkShown() noexcept;

  // The questions asked in the round so far, ascending: the list the file
  // holds after Commit. Empty when the list was left in the old file.
  const std::vector<uint64_t>& asked() const { return listed_; }
  // Whether Commit appends to the file read rather than replacing it.
  bool appends() const { return append_file_.valid(); }

 private:
  void OpenForAppend(const RoundFile& read);
  void Append(uint64_t key, uint64_t shown_mark);
  void Finish(uint32_t number, uint64_t key, uint64_t shown_mark);

  uint32_t number_;
  bool has_last_ = false;
  uint64_t last_key_ = 0;  // of the file read
  uint32_t records_seen_ = 0;
  std::vector<uint64_t> listed_;
  std::vector<uint64_t> appended_;  // of a list left in its file
  uint64_t list_count_ = 0;  // the keys the new file lists in order
  uint64_t keys_sum_ = 0;    // their KeySetTerm added up (the file read's when appending)
  FileReplacement replacement_;
  // The file read, open for writing, when Commit appends to it: it holds
  // ordered_count_ keys in order and appended_count_ after them.
  UniqueFd append_file_;
  uint64_t ordered_count_ = 0;
  uint64_t appended_count_ = 0;
  bool last_key_appended_ = false;  // by AppendLastKey
  UniqueFd renamed_file_;  // the file under the name, for MarkShown
};

}  // namespace quizday
