// The search's first pass over a block of records: it finds, with vector
// compares over the whole block, the few records whose joined text holds the
// search text, so that only those go through the per-record comparison that
// shows each match, and its screen writes.
//
// How: the search text's rarest byte (folded with the upper-case table) is
// looked for first, 64 bytes at a time. Only where it occurs are the other
// tests made. A match inside one field has the rare byte and a second byte of
// the text (its partner, within 63 places of it) at their distance in the
// text; a record where they stand so is then compared whole. A match that
// runs across the join is checked at the join itself (the question's last
// non-blank bytes against the text's start, the answer's first against its
// end), and only where the rare byte stands close enough to the join for one.
//
// Which byte is rare, and which partner lines up with it least often, is
// counted in a sample of the file itself (its first block), so that a text
// of common letters in a file of like records still passes over nearly every
// record; with no sample, a table of English letter frequencies decides.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quizday {

class SearchFilter {
 public:
  // Bytes that Scan may read before the block's first byte and after its last.
  static constexpr size_t kPadding = 128;

  // The search text already upper-cased; it must not be empty. `sample`
  // holds whole records of the file to be searched, or nothing.
  explicit SearchFilter(std::string_view upper_search,
                        std::span<const char> sample = {});

  // Sets found[i] to 1 for each record i of the block (whole 300-byte
  // records, `records` of them) whose joined text holds the text, to 0 for
  // the others.
  // The kPadding bytes on either side of the block are read and must be
  // readable; what they hold does not matter.
  void Scan(const char* block, size_t records,
            std::vector<uint8_t>& found) const;
  // The same a byte at a time: what Scan does where there are no vector
  // instructions (and what the tests hold the vector code to).
  void ScanEachByte(const char* block, size_t records,
                    std::vector<uint8_t>& found) const;

 private:
  // A folded byte's sources: every byte the upper-case table maps onto it.
  struct ByteSet {
    uint8_t folded = 0;
    bool by_case_bit = false;   // both folded and folded ^ 0x20 belong
    uint8_t case_value = 0;     // folded | 0x20, when by_case_bit
    std::vector<uint8_t> others;
  };

  // The first group of 64 bytes from `group` on (below `size`) that holds
  // the rare byte, or `size` or more; for 64 bytes from group, the bit of
  // each rare byte, and of each byte whose partner_offset_ away is the
  // partner.
  size_t SkipToRare(const uint8_t* bytes, size_t group, size_t size) const;
  void GroupMasks(const uint8_t* group, uint64_t& rare, uint64_t& partner) const;
  // The same with 32-byte loads, on processors that have them.
  size_t SkipToRareWide(const uint8_t* bytes, size_t group, size_t size) const;
  void GroupMasksWide(const uint8_t* group, uint64_t& rare,
                      uint64_t& partner) const;
  size_t SkipToRareEachByte(const uint8_t* bytes, size_t group, size_t size) const;
  void GroupMasksEachByte(const uint8_t* group, uint64_t& rare,
                          uint64_t& partner) const;
  template <size_t (SearchFilter::*skip_to_rare)(const uint8_t*, size_t, size_t) const,
            void (SearchFilter::*group_masks)(const uint8_t*, uint64_t&,
                                              uint64_t&) const>
  void ScanWith(const char* block, size_t records,
                std::vector<uint8_t>& found) const;
  // Whether a rare byte at `at` in the record (not paired with its partner)
  // stands where a match across the join could hold it: nothing but blanks
  // between it and the join beyond what the text itself would put there.
  bool NearTheJoin(const uint8_t* record, size_t at) const;
  // Whether the record's joined text holds the text: across the join; at all.
  bool JoinHoldsText(const uint8_t* record) const;
  bool Holds(const uint8_t* record) const;

  bool wide_ = false;  // the processor has 32-byte compares
  std::string text_;
  const std::array<unsigned char, 256>& upper_;
  size_t rare_index_ = 0;
  int partner_offset_ = 0;  // from the rare byte, -63 to 63; 0 for one byte
  ByteSet rare_;
  ByteSet partner_;
  // For each folded byte, the places k (1 to size - 1) where the text could
  // be cut between the question and the answer with that byte before the cut.
  std::array<std::vector<uint8_t>, 256> cuts_after_;
};

}  // namespace quizday
