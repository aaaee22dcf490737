/* The floor for reading a question file whole: `floor_read THREADS FILE`.
   With one thread, read() into a 1 MiB buffer until the end, as a program
   that reads the file once in order does. With more, each thread takes the
   next 1 MiB chunk from a shared counter and preads it into a buffer of its
   own, as the words that read with threads do; a byte of every record is
   summed so that no read can be skipped. Prints the sum. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

enum { kChunk = 1 << 20, kRecord = 300, kMostThreads = 64 };

static int file;
static off_t file_size;
static atomic_long next_chunk;

static unsigned long SumRecords(const unsigned char* bytes, size_t size) {
  unsigned long sum = 0;
  for (size_t at = 0; at < size; at += kRecord) sum += bytes[at];
  return sum;
}

static void* ReadChunks(void* result) {
  static _Thread_local unsigned char buffer[kChunk];
  unsigned long sum = 0;
  for (;;) {
    const off_t at = (off_t)atomic_fetch_add(&next_chunk, 1) * kChunk;
    if (at >= file_size) break;
    const ssize_t got = pread(file, buffer, kChunk, at);
    if (got < 0) {
      perror("pread");
      exit(1);
    }
    sum += SumRecords(buffer, (size_t)got);
  }
  *(unsigned long*)result = sum;
  return NULL;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: floor_read THREADS FILE\n");
    return 2;
  }
  const int threads = atoi(argv[1]);
  file = open(argv[2], O_RDONLY);
  struct stat about;
  if (file < 0 || fstat(file, &about) != 0) {
    perror(argv[2]);
    return 1;
  }
  file_size = about.st_size;
  unsigned long sum = 0;
  if (threads <= 1) {
    static unsigned char buffer[kChunk];
    for (;;) {
      const ssize_t got = read(file, buffer, kChunk);
      if (got < 0) {
        perror("read");
        return 1;
      }
      if (got == 0) break;
      sum += SumRecords(buffer, (size_t)got);
    }
  } else {
    pthread_t thread[kMostThreads];
    unsigned long sums[kMostThreads];
    const int count = threads < kMostThreads ? threads : kMostThreads;
    for (int i = 0; i < count; ++i) {
      pthread_create(&thread[i], NULL, ReadChunks, &sums[i]);
    }
    for (int i = 0; i < count; ++i) {
      pthread_join(thread[i], NULL);
      sum += sums[i];
    }
  }
  printf("%lu\n", sum);
  return 0;
}
