// The search's first pass over a block of records: it finds, with vector
// compares over the whole block, the few records whose joined text could hold
// the search text, so that only those go through the exact per-record
// comparison and its screen writes. It may name a record that does not hold
// the text; it never leaves out one that does.
//
// How: the search text's rarest byte (folded with the upper-case table) is
// looked for first, 64 bytes at a time. Only where it occurs are the rest of
// the tests made: the rare byte beside its neighbour in the search text, as
// in a field's own bytes; or, for a text that could run across the join, the
// last non-blank byte of the question and the first of the answer being that
// pair. Every match either holds that pair inside one field or has it
// exactly at the join, so no record that holds the text is passed over.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quizday {

class SearchFilter {
 public:
  // Bytes that Scan may read before the block's first byte and after its last.
  static constexpr size_t kPadding = 64;

  // The search text already upper-cased; it must not be empty.
  explicit SearchFilter(std::string_view upper_search);

  // Sets candidates[i] to 1 for each record i of the block (whole 300-byte
  // records, `records` of them) that may hold the text, to 0 for the others.
  // The kPadding bytes on either side of the block are read and must be
  // readable; what they hold does not matter.
  void Scan(const char* block, size_t records,
            std::vector<uint8_t>& candidates) const;
  // The same a byte at a time: what Scan does where there are no vector
  // instructions (and what the tests hold the vector code to).
  void ScanEachByte(const char* block, size_t records,
                    std::vector<uint8_t>& candidates) const;

 private:
  // A folded byte's sources: every byte the upper-case table maps onto it.
  struct ByteSet {
    uint8_t folded = 0;
    bool by_case_bit = false;   // both folded and folded ^ 0x20 belong
    uint8_t case_value = 0;     // folded | 0x20, when by_case_bit
    std::vector<uint8_t> others;
  };

  // For 64 bytes from group: whether the rare byte is among them; the bit
  // of each rare byte, and of each byte whose neighbour on the partner's side
  // is the partner.
  bool AnyRare(const uint8_t* group) const;
  void GroupMasks(const uint8_t* group, uint64_t& rare, uint64_t& partner) const;
  bool AnyRareEachByte(const uint8_t* group) const;
  void GroupMasksEachByte(const uint8_t* group, uint64_t& rare,
                          uint64_t& partner) const;
  template <bool (SearchFilter::*any_rare)(const uint8_t*) const,
            void (SearchFilter::*group_masks)(const uint8_t*, uint64_t&,
                                              uint64_t&) const>
  void ScanWith(const char* block, size_t records,
                std::vector<uint8_t>& candidates) const;
  bool JoinHoldsPair(const uint8_t* record) const;

  std::string text_;
  const std::array<unsigned char, 256>& upper_;
  size_t rare_index_ = 0;
  int partner_offset_ = 0;  // -1 or +1 from the rare byte; 0 for one byte
  ByteSet rare_;
  ByteSet partner_;
  uint8_t pair_first_ = 0;  // the pair in the text's order, folded
  uint8_t pair_second_ = 0;
};

}  // namespace quizday
