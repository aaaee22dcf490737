#include "round/round_scan.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "console/errors.h"
#include "gtest/gtest.h"
#include "test_support.h"

namespace quizday {
namespace {

using testing::Record;
using testing::ScopedTempDir;
using testing::WriteFile;

struct Expected {
  int64_t asked = 0, unasked = 0;
  // The records of least priority: not asked, not the last key, the last key.
  int64_t unasked_number = 0, not_last_number = 0, last_number = 0;
};

// The draw by its definition: every whole record not deleted, looked up in
// a set.
Expected Reference(const std::string& dbf, const std::set<uint64_t>& asked,
                   uint64_t last_key, uint64_t seed) {
  Expected expected;
  uint64_t unasked_least = UINT64_MAX, not_last_least = UINT64_MAX, last_least = UINT64_MAX;
  auto offer = [](int64_t& number, uint64_t& least, int64_t n, uint64_t priority) {
    if (priority < least) {
      least = priority;
      number = n;
    }
  };
  for (size_t at = 0; at + kRecordSize <= dbf.size(); at += kRecordSize) {
    if (dbf[at] == ' ') continue;
    const auto number = static_cast<int64_t>(at / kRecordSize) + 1;
    const uint64_t key = QuestionKey(dbf.data() + at);
    const uint64_t priority = RecordPriority(seed, number);
    if (key == last_key) {
      offer(expected.last_number, last_least, number, priority);
    } else {
      offer(expected.not_last_number, not_last_least, number, priority);
    }
    if (asked.count(key)) {
      ++expected.asked;
    } else {
      ++expected.unasked;
      offer(expected.unasked_number, unasked_least, number, priority);
    }
  }
  return expected;
}

// Sees the blocks of a scan, and tells whether they were the file's blocks,
// each once.
class BlocksSeen final : public BlockWatcher {
 public:
  BlocksSeen(const std::string& dbf, int64_t whole) : dbf_(dbf), whole_(whole) {}

  void Watch(int, int64_t first, int64_t wanted, std::span<const char> block) override {
    const std::lock_guard<std::mutex> hold(lock_);
    const bool bytes_right =
        dbf_.compare(static_cast<size_t>(first) * kRecordSize, block.size(),
                     block.data(), block.size()) == 0;
    seen_.push_back({first, wanted, std::ssize(block) / kRecordSize, bytes_right});
  }
  void Abandon() noexcept override { abandoned_ = true; }
  void AllWatched() override {
    const std::lock_guard<std::mutex> hold(lock_);
    seen_when_all_watched_.push_back(std::ssize(seen_));
  }

  // `joined`: the list was joined through scratch files, which the
  // watcher is told of once, after the last block.
  void ExpectEachBlockOnce(const std::string& way, bool joined) {
    EXPECT_EQ(seen_when_all_watched_,
              joined ? std::vector<int64_t>{std::ssize(seen_)} : std::vector<int64_t>{})
        << way;
    std::sort(seen_.begin(), seen_.end());
    int64_t next = 0;
    for (const Seen& block : seen_) {
      EXPECT_EQ(block.first, next) << way;
      EXPECT_EQ(block.first % kScanRecords, 0) << way;
      EXPECT_EQ(block.wanted, std::min(kScanRecords, whole_ - block.first)) << way;
      EXPECT_EQ(block.got, block.wanted) << way;
      EXPECT_TRUE(block.bytes_right) << way;
      next = block.first + block.got;
    }
    EXPECT_EQ(next, whole_) << way;
    EXPECT_FALSE(abandoned_) << way;
  }

 private:
  struct Seen {
    int64_t first, wanted, got;
    bool bytes_right;
    auto operator<=>(const Seen&) const = default;
  };
  const std::string& dbf_;
  const int64_t whole_;
  std::mutex lock_;
  std::vector<Seen> seen_;
  std::vector<int64_t> seen_when_all_watched_;
  bool abandoned_ = false;
};

// Held in memory or left in the round file and joined through scratch
// files in lots of any size, or scanned late in the round's way with few or
// many records read again, the round tells the same records asked and draws
// the same one, as its definition does; repeated and deleted records among
// them, the last key anywhere in the list. Probed, it draws that one too.
TEST(RoundScanTest, HeldOrJoinedFromTheFileTheDrawIsTheSame) {
  ScopedTempDir dir;
  std::string dbf;
  std::vector<uint64_t> keys;
  for (int n = 1; n <= 3000; ++n) {
    const std::string record =
        n % 7 == 0 ? Record("", "")
                   : Record("Question " + std::to_string(n % 2200), "Answer");
    dbf += record;
    if (record[0] != ' ') keys.push_back(QuestionKey(record.data()));
  }
  dbf += "a piece";
  WriteFile(kQuestionFileName, dbf);
  const int fd = open(kQuestionFileName, O_RDONLY);
  const int64_t whole = 3000;

  uint64_t state = 12345;
  auto next = [&] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return state >> 11;
  };
  // Of the file's questions none, a few, about half, all but a few, all;
  // with keys of no record.
  for (const uint64_t per_thousand : {0u, 3u, 500u, 997u, 1000u}) {
    std::set<uint64_t> asked;
    for (uint64_t key : keys) {
      if (next() % 1000 < per_thousand) asked.insert(key);
    }
    for (int i = 0; i < 50; ++i) asked.insert(next());
    Round round;
    round.number = 2;
    auto last = asked.begin();
    std::advance(last, static_cast<long>(next() % asked.size()));
    round.last_key = *last;
    // A tenth of them appended after the list, newest first.
    std::vector<uint64_t> appended;
    for (uint64_t key : asked) {
      if (key == round.last_key) continue;
      if (next() % 10 == 0) {
        appended.insert(appended.begin(), key);
      } else {
        round.listed.push_back(key);
      }
    }
    WriteFile(kRoundFileName, EncodeRound(round, appended));
    const RoundFile file = ReadRoundFile(0);
    ASSERT_TRUE(file.list_on_disk());
    ASSERT_EQ(file.list_count + file.appended.size(), asked.size() - 1);
    ASSERT_FALSE(file.appended.empty());
    const std::vector<uint64_t> held(asked.begin(), asked.end());
    AskedSet in_memory;
    in_memory.last = round.last_key;
    in_memory.keys = &held;
    AskedSet on_disk;
    on_disk.last = round.last_key;
    on_disk.list_fd = file.list_file.get();
    on_disk.list_count = file.list_count;
    on_disk.list_offset = file.list_offset;
    on_disk.appended = file.appended;

    for (uint64_t seed = 1; seed <= 3; ++seed) {
      const Expected expected = Reference(dbf, asked, round.last_key, seed);
      // Bytes come with every choice but one made among records written out.
      auto check = [&](const RoundDraw& draw, const std::string& way, bool on_disk_way) {
        EXPECT_EQ(draw.asked, expected.asked) << way;
        EXPECT_EQ(draw.unasked, expected.unasked) << way;
        for (const auto& [choice, number, bytes_expected] :
             {std::tuple{&draw.unasked_choice, expected.unasked_number, !on_disk_way},
              std::tuple{&draw.not_last, expected.not_last_number, true},
              std::tuple{&draw.last, expected.last_number, true}}) {
          EXPECT_EQ(choice->number, number) << way;
          if (number == 0) continue;
          const std::string record =
              dbf.substr(static_cast<size_t>(number - 1) * kRecordSize, kRecordSize);
          EXPECT_EQ(choice->key, QuestionKey(record.data())) << way;
          EXPECT_EQ(choice->has_bytes, bytes_expected) << way;
          if (choice->has_bytes) {
            EXPECT_EQ(std::string(choice->bytes, kRecordSize), record) << way;
          }
        }
      };
      // Taken in the order of their priorities, among few or many, the
      // records give the same choice, with its bytes, or none; always one
      // while much is unasked, and none when nothing is. Records the file
      // no longer holds (it was cut short) are passed over.
      for (const AskedSet* way : {&in_memory, &on_disk}) {
        for (const int64_t probe_records : {int64_t{1}, int64_t{16}, int64_t{1024}}) {
          for (const int64_t records : {whole, whole + 100}) {
            RoundLimits limits;
            limits.probe_records = probe_records;
            limits.threads = probe_records == 16 ? 3 : 1;
            const std::string how = std::string(way == &on_disk ? "on disk" : "held") +
                                    ", " + std::to_string(probe_records) + " probed of " +
                                    std::to_string(records);
            const std::optional<RecordChoice> found =
                ProbeUnasked(fd, records, *way, seed, limits);
            if (per_thousand <= 500 && probe_records == 1024) {
              EXPECT_TRUE(found.has_value()) << how;
            }
            if (expected.unasked == 0) {
              EXPECT_FALSE(found.has_value()) << how;
            }
            if (!found) continue;
            const std::string record = dbf.substr(
                static_cast<size_t>(expected.unasked_number - 1) * kRecordSize, kRecordSize);
            EXPECT_EQ(found->number, expected.unasked_number) << how;
            EXPECT_EQ(found->key, QuestionKey(record.data())) << how;
            EXPECT_EQ(found->priority, RecordPriority(seed, found->number)) << how;
            EXPECT_TRUE(found->has_bytes) << how;
            EXPECT_EQ(std::string(found->bytes, kRecordSize), record) << how;
          }
        }
      }
      // One thread or the file split among several. A watcher sees each
      // block once, whichever way, even where the file is read twice.
      auto scan = [&](const AskedSet& way, const RoundLimits& limits,
                      const std::string& how, bool on_disk_way, bool joined) {
        check(ScanRound(fd, whole, way, seed, limits), how, on_disk_way);
        BlocksSeen seen(dbf, whole);
        check(ScanRound(fd, whole, way, seed, limits, nullptr, &seen), how + ", watched",
              on_disk_way);
        seen.ExpectEachBlockOnce(how, joined);
      };
      for (const int threads : {1, 2, 3}) {
        const std::string split = ", " + std::to_string(threads) + " threads";
        RoundLimits held_limits;
        held_limits.threads = threads;
        scan(in_memory, held_limits, "held" + split, false, false);
        for (const size_t join_keys : {size_t{1}, size_t{7}, size_t{1} << 18}) {
          RoundLimits limits{0, join_keys, join_keys == 1 ? size_t{1} : size_t{5}, threads};
          limits.late_rereads = 0;
          scan(on_disk, limits, "joined in lots of " + std::to_string(join_keys) + split,
               true, true);
        }
        // Late: every record read again, or too many, and the usual scan.
        for (const size_t rereads : {size_t{1} << 17, size_t{40}}) {
          RoundLimits limits;
          limits.threads = threads;
          limits.late_rereads = rereads;
          limits.late_unasked = UINT64_MAX;
          scan(on_disk, limits, "late, " + std::to_string(rereads) + " read again" + split,
               true, false);
        }
      }
    }
  }
  close(fd);
  // The scratch files have no names: nothing is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."),
                          std::filesystem::directory_iterator()),
            2);
}

// Late in a round most parts' records are counted asked from their keys'
// sums: the draw is still its definition's when every record is asked, when
// one is not, when a key of no record takes that one's place in its part
// (as many keys, other ones), and when a record is repeated or the list has
// a key of no record; scanned the late way too, where a part's counts then
// differ in one small range of keys, in two, or in none, and where a part
// has both a range whose count differs and one of as many other keys.
TEST(RoundScanTest, PartsWhoseKeysAddUpAlikeAreAllAsked) {
  ScopedTempDir dir;
  std::string dbf;
  std::vector<uint64_t> keys;
  for (int n = 1; n <= 2000; ++n) {
    const std::string record = n % 9 == 0 ? Record("", "")
                                          : Record("Question " + std::to_string(n), "Answer");
    dbf += record;
    if (record[0] != ' ') keys.push_back(QuestionKey(record.data()));
  }
  const uint64_t missing = keys[700];
  const std::string repeated = dbf + dbf.substr(5 * kRecordSize, kRecordSize);
  struct Case {
    const char* name;
    const std::string* file;
    std::set<uint64_t> asked;
  };
  std::set<uint64_t> all(keys.begin(), keys.end());
  std::set<uint64_t> but_one = all;
  but_one.erase(missing);
  std::set<uint64_t> swapped = but_one;
  swapped.insert(missing ^ 1);
  std::set<uint64_t> stale = all;
  stale.insert(missing ^ 1);
  // Another bit of the top 16 than the top 8: the same part, another range.
  std::set<uint64_t> stale_beside = but_one;
  stale_beside.insert(missing ^ (uint64_t{1} << 50));
  // A key of the missing one's part in another range, swapped for another.
  uint64_t other = 0;
  for (uint64_t key : keys) {
    if (key >> 56 == missing >> 56 && key >> 48 != missing >> 48) other = key;
  }
  ASSERT_NE(other, 0u);
  std::set<uint64_t> hidden_swap = but_one;
  hidden_swap.erase(other);
  hidden_swap.insert(other ^ 1);
  const std::vector<Case> cases = {{"every one asked", &dbf, all},
                                   {"one not asked", &dbf, but_one},
                                   {"a key of no record in its place", &dbf, swapped},
                                   {"a record repeated", &repeated, all},
                                   {"a key of no record besides", &dbf, stale},
                                   {"a key of no record beside the one", &dbf, stale_beside},
                                   {"and a swap in its part", &dbf, hidden_swap}};
  for (const Case& c : cases) {
    WriteFile(kQuestionFileName, *c.file);
    Round round;
    round.number = 3;
    round.last_key = keys[3];
    for (uint64_t key : c.asked) {
      if (key != round.last_key) round.listed.push_back(key);
    }
    WriteFile(kRoundFileName, EncodeRound(round));
    const RoundFile file = ReadRoundFile(0);
    ASSERT_TRUE(file.list_on_disk());
    AskedSet on_disk;
    on_disk.last = round.last_key;
    on_disk.list_fd = file.list_file.get();
    on_disk.list_count = file.list_count;
    on_disk.list_offset = file.list_offset;
    const int fd = open(kQuestionFileName, O_RDONLY);
    const auto whole = static_cast<int64_t>(c.file->size() / kRecordSize);
    const Expected expected = Reference(*c.file, c.asked, round.last_key, 7);
    // The usual way; late, with room to keep every entry of the parts that
    // differ while they are counted; late, with room for two, so that those
    // to read again are found in the scratch file.
    for (const size_t rereads : {size_t{0}, size_t{1} << 17, size_t{2}}) {
      for (const size_t join_keys : {size_t{1}, size_t{1} << 18}) {
        for (const int threads : {1, 3}) {
          RoundLimits limits{0, join_keys, 5, threads};
          limits.late_rereads = rereads;
          const RoundDraw draw = ScanRound(fd, whole, on_disk, 7, limits);
          const std::string how =
              std::string(c.name) + (rereads != 0 ? ", late, room " + std::to_string(rereads) : "");
          EXPECT_EQ(draw.asked, expected.asked) << how;
          EXPECT_EQ(draw.unasked, expected.unasked) << how;
          EXPECT_EQ(draw.unasked_choice.number, expected.unasked_number) << how;
          EXPECT_EQ(draw.not_last.number, expected.not_last_number) << how;
        }
      }
    }
    close(fd);
  }
}

// The chunks cover every record once, whole chunks but for the last, however
// many workers take them; a failure in any thread is raised once every
// thread has ended, and no chunk is taken after it.
TEST(RoundScanTest, ChunksCoverTheFileAndAFailureInAnyThreadIsRaised) {
  for (const int64_t whole : {int64_t{0}, int64_t{5}, 3 * kChunkRecords + 1}) {
    for (const int threads : {1, 2, 4}) {
      std::mutex taken_lock;
      std::vector<std::pair<int64_t, int64_t>> taken;
      ScanInChunks(whole, threads, [&](int, int64_t from, int64_t to) {
        const std::lock_guard<std::mutex> hold(taken_lock);
        taken.emplace_back(from, to);
      });
      std::sort(taken.begin(), taken.end());
      int64_t next = 0;
      for (const auto& [from, to] : taken) {
        EXPECT_EQ(from, next);
        EXPECT_TRUE(to == whole || to - from == kChunkRecords) << to;
        next = to;
      }
      EXPECT_EQ(next, whole);
    }
  }
  for (const int failing : {0, 2}) {
    std::vector<std::atomic<int>> ended(3);
    std::atomic<int> chunks_taken{0};
    EXPECT_THROW(ScanInChunks(100 * kChunkRecords, 3,
                              [&](int thread, int64_t, int64_t) {
                                ++chunks_taken;
                                ended[static_cast<size_t>(thread)] = 1;
                                if (thread == failing) RaiseError(kPathFileAccessError);
                                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                              }),
                 QuizdayError);
    EXPECT_LT(chunks_taken.load(), 100);
  }
}

}  // namespace
}  // namespace quizday
