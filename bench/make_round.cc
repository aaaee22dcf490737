// Writes QUIZDAY.RND for the question file in the current folder as if a
// SHUFFLE round had asked the given share of its questions: `make_round
// last` leaves one question unasked (the last run of a round), `make_round
// half` leaves half. Which questions count as asked is chosen by key, so the
// asked ones lie all over the file, as they do in a real round; and the file
// is one that runs have appended to for a while.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "keys/key_hash.h"
#include "round/round_file.h"
#include "store/question_record.h"

int main(int argc, char** argv) {
  using namespace quizday;
  const std::string share = argc == 2 ? argv[1] : "";
  if (share != "last" && share != "half") {
    std::fprintf(stderr, "usage: make_round last|half\n");
    return 2;
  }
  const int fd = open("QUIZDAY.DBF", O_RDONLY);
  if (fd < 0) {
    std::perror("QUIZDAY.DBF");
    return 1;
  }
  std::vector<uint64_t> keys;
  uint32_t records_seen = 0;
  std::vector<char> block(4096 * kRecordSize);
  std::vector<uint64_t> block_keys(4096);
  for (;;) {
    size_t got = 0;
    while (got < block.size()) {
      const ssize_t n = read(fd, block.data() + got, block.size() - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    const size_t records = got / kRecordSize;
    RecordKeys(block.data(), records, block_keys.data());
    for (size_t i = 0; i < records; ++i) {
      if (block[i * kRecordSize] != ' ') {
        keys.push_back(block_keys[i]);
        ++records_seen;
      }
    }
    if (got < block.size()) break;
  }
  close(fd);
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  if (keys.size() < 2) {
    std::fprintf(stderr, "make_round: fewer than two questions\n");
    return 1;
  }
  Round round;
  // Keys are hashes: every other one in key order is a share spread evenly
  // over the file.
  for (size_t i = 0; i < keys.size(); ++i) {
    if (share == "last" ? i + 1 < keys.size() : i % 2 == 0) round.listed.push_back(keys[i]);
  }
  round.last_key = round.listed.back();
  round.listed.pop_back();
  // As the run before found the file, reading it whole.
  round.records_seen = records_seen;
  // A run finds the file halfway between two rewrites in order: half as
  // many keys appended as may be.
  std::vector<uint64_t> appended;
  const size_t every = std::max<size_t>(round.listed.size() / (kMostAppended / 2), 2);
  std::vector<uint64_t> ordered;
  for (size_t i = 0; i < round.listed.size(); ++i) {
    (i % every == every - 1 && appended.size() < kMostAppended / 2 ? appended : ordered)
        .push_back(round.listed[i]);
  }
  round.listed = std::move(ordered);
  const std::string bytes = EncodeRound(round, appended);
  FILE* out = std::fopen("QUIZDAY.RND", "wb");
  if (out == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() ||
      std::fclose(out) != 0) {
    std::perror("QUIZDAY.RND");
    return 1;
  }
  return 0;
}
