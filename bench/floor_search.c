/* The floor for the search: the same matching rule as the editor's search,
   done plainly. For each whole 300-byte record of the file, the question
   without its blanks at both ends is joined to the answer without its
   blanks at both ends, the joined text is case-folded with the program's
   upper-case table, and the folded search text is looked for in it with
   memmem (every position). Reads 1 MiB blocks; prints the number of
   records that hold the text.

   usage: floor_search TEXT FILE */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

enum { kRecord = 300, kField = 150, kBlock = (1 << 20) / kRecord * kRecord };

static unsigned char block[kBlock];
static unsigned char upper[256];

static const unsigned char kPairs[][2] = {
#include "console/upper_case_pairs.inc"
};

static void MakeTable(void) {
  for (int i = 0; i < 256; ++i) upper[i] = (unsigned char)i;
  for (int c = 'a'; c <= 'z'; ++c) upper[c] = (unsigned char)(c - 32);
  for (size_t i = 0; i < sizeof kPairs / sizeof kPairs[0]; ++i) {
    upper[kPairs[i][0]] = kPairs[i][1];
  }
}

/* Appends the field's bytes between its first and last non-blank, folded. */
static size_t AppendTrimmed(unsigned char* out, const unsigned char* field) {
  size_t start = 0;
  size_t end = kField;
  while (start < end && field[start] == ' ') ++start;
  while (end > start && field[end - 1] == ' ') --end;
  for (size_t i = start; i < end; ++i) *out++ = upper[field[i]];
  return end - start;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: floor_search TEXT FILE\n");
    return 2;
  }
  MakeTable();
  unsigned char needle[256];
  const size_t needle_size = strlen(argv[1]);
  if (needle_size == 0 || needle_size > sizeof needle) return 2;
  for (size_t i = 0; i < needle_size; ++i) {
    needle[i] = upper[(unsigned char)argv[1][i]];
  }
  const int fd = open(argv[2], O_RDONLY);
  if (fd < 0) {
    perror(argv[2]);
    return 1;
  }
  long found = 0;
  unsigned char joined[kRecord];
  for (;;) {
    size_t got = 0;
    while (got < sizeof block) {
      const ssize_t done = read(fd, block + got, sizeof block - got);
      if (done <= 0) break;
      got += (size_t)done;
    }
    for (size_t at = 0; at + kRecord <= got; at += kRecord) {
      size_t size = AppendTrimmed(joined, block + at);
      size += AppendTrimmed(joined + size, block + at + kField);
      if (memmem(joined, size, needle, needle_size) != NULL) ++found;
    }
    if (got < sizeof block) break;
  }
  printf("%ld\n", found);
  return 0;
}
