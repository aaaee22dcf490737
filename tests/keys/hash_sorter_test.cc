#include "keys/hash_sorter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <random>
#include <tuple>
#include <utility>
#include <vector>

namespace quizday {
namespace {

using Entry = HashSorter::Entry;

using Triple = std::tuple<uint64_t, uint32_t, uint32_t>;

std::vector<Triple> Repeated(HashSorter& sorter) {
  std::vector<Triple> out;
  sorter.FinishRepeated([&](const Entry& e) { out.emplace_back(e.hash, e.first_record, e.count); });
  return out;
}

// The entries whose hash covers more than one record, sorted.
std::vector<Triple> RepeatedOf(std::vector<Triple> entries) {
  std::sort(entries.begin(), entries.end());
  std::map<uint64_t, uint64_t> records;
  for (const auto& [hash, first, count] : entries) records[hash] += count;
  std::erase_if(entries, [&](const Triple& t) { return records[std::get<0>(t)] < 2; });
  return entries;
}

// With a buffer of a few entries the sorter spills to its parts and takes
// each part in ranges of the buffer's size: the result is the same as
// sorting every entry and keeping the hashes of more than one record.
TEST(HashSorterTest, SpilledPartsGiveOneSortedList) {
  std::mt19937_64 random(7);
  for (const size_t buffer : {size_t{4}, size_t{97}, size_t{1} << 12}) {
    HashSorter sorter(buffer);
    std::vector<std::tuple<uint64_t, uint32_t, uint32_t>> expected;
    uint64_t last = 1;
    for (uint32_t record = 1; record <= 20000; ++record) {
      // Distinct hashes spread over the top bits, about half of them met
      // twice or more, though none next to its like, which would join the
      // entry before.
      const uint64_t hash = (random() % 30000) * 0x9E3779B97F4A7C15ull;
      if (hash == last) continue;
      last = hash;
      sorter.Add(hash, record);
      expected.emplace_back(hash, record, 1);
    }
    EXPECT_TRUE(sorter.complete());
    EXPECT_EQ(Repeated(sorter), RepeatedOf(expected)) << buffer;
  }
}

// Entries shared out among several sorters, as CHECK's threads fill one
// each, give the list one sorter gives, held in memory or spilled, the
// sorting done by one thread or by four, alone or beside other work (the
// sorters' room given back as the parts are taken).
TEST(HashSorterTest, SeveralSortersGiveTheListOfOne) {
  std::mt19937_64 random(5);
  std::vector<Triple> entries;
  uint64_t last = 1;
  for (uint32_t record = 1; record <= 20000; ++record) {
    const uint64_t hash = (random() % 30000) * 0x9E3779B97F4A7C15ull;
    if (hash == last) continue;
    last = hash;
    entries.emplace_back(hash, record, 1);
  }
  for (const size_t buffer : {size_t{97}, size_t{1} << 10, size_t{1} << 12, size_t{1} << 16}) {
    for (const auto& [threads, beside] : {std::pair{1, false}, {4, false}, {4, true}}) {
      std::deque<HashSorter> sorters;
      std::vector<HashSorter*> each;
      for (int s = 0; s < 3; ++s) each.push_back(&sorters.emplace_back(buffer));
      // Runs of records to each in turn, as pieces of a file are taken.
      for (size_t i = 0; i < entries.size(); ++i) {
        const auto& [hash, record, count] = entries[i];
        each[(i / 50) % each.size()]->Add(hash, record, count);
      }
      std::vector<Triple> out;
      HashSorter::FinishRepeated(
          each, [&](const Entry& e) { out.emplace_back(e.hash, e.first_record, e.count); },
          threads, beside);
      EXPECT_EQ(out, RepeatedOf(entries)) << buffer << " " << threads << " " << beside;
    }
  }
}

// Every path of the sort (small buckets, buckets finished through the
// scratch array, buckets too large for it, hashes that agree in many bits)
// gives the order a plain sort gives.
TEST(HashSorterTest, SortEntriesOrdersAsAPlainSort) {
  std::mt19937_64 random(11);
  const std::vector<std::function<uint64_t()>> kinds = {
      [&] { return random(); },
      [&] { return random() % 5000; },  // all in the lowest bucket
      [&] { return (random() % 3) << 60 | (random() % 7000) << 20; },
      [&] { return uint64_t{0xAB} << 56 | random() % 50; },  // many equal
  };
  for (size_t kind = 0; kind < kinds.size(); ++kind) {
    std::vector<Entry> entries;
    for (uint32_t record = 1; record <= 300000; ++record) {
      entries.push_back({kinds[kind](), record, 1});
    }
    std::vector<Entry> expected = entries;
    std::sort(expected.begin(), expected.end(), [](const Entry& a, const Entry& b) {
      return std::tie(a.hash, a.first_record) < std::tie(b.hash, b.first_record);
    });
    SortEntries(entries);
    bool same = true;
    for (size_t i = 0; i < entries.size() && same; ++i) {
      same = entries[i].hash == expected[i].hash &&
             entries[i].first_record == expected[i].first_record;
    }
    EXPECT_TRUE(same) << kind;
  }
}

TEST(HashSorterTest, EqualRecordsInARowBecomeOneEntry) {
  HashSorter sorter(4);
  sorter.Add(5, 1);
  sorter.Add(5, 2);
  sorter.Add(5, 3, 1000);  // a run of equal records counted at once
  sorter.Add(9, 1003);
  sorter.Add(5, 1004);  // not next to the run: an entry of its own
  EXPECT_EQ(sorter.entries(), 3u);
  // Hash 9 stands for one record only.
  EXPECT_EQ(Repeated(sorter), (std::vector<Triple>{{5, 1, 1002}, {5, 1004, 1}}));
}

// When a part's room is full and no work file can be made, the entries
// kept so far still take part, and the sorter says why the rest did not.
TEST(HashSorterTest, NoWorkFileLeavesTheFirstEntriesAndSaysWhy) {
  ::setenv("TMPDIR", "/nonexistent-folder", 1);
  HashSorter sorter(2 * 64);  // two entries of each part wait in memory
  sorter.Add(7, 1);
  sorter.Add(7, 3);  // not next to record 1: an entry of its own
  sorter.Add(9, 4);  // fills the part of hash 7, which cannot be written out
  sorter.Add(7, 5);
  ::unsetenv("TMPDIR");
  EXPECT_FALSE(sorter.complete());
  EXPECT_NE(sorter.problem().find("work file"), std::string::npos) << sorter.problem();
  EXPECT_EQ(sorter.entries(), 2u);
  EXPECT_EQ(Repeated(sorter), (std::vector<Triple>{{7, 1, 1}, {7, 3, 1}}));
}

}  // namespace
}  // namespace quizday
