#include "fs/disk.h"

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quizday {
namespace {

// ::openat and ::fallocate take variable or 64-bit arguments that do not
// match a plain pointer in every C library; these wrap them.
int SystemOpenAt(int folder, const char* name, int flags, mode_t mode) {
  return ::openat(folder, name, flags, mode);
}
ssize_t SystemCopyFileRange(int from, off64_t* from_offset, int to,
                            off64_t* to_offset, size_t size, unsigned flags) {
  return ::copy_file_range(from, from_offset, to, to_offset, size, flags);
}
int SystemSyncFileRange(int fd, off64_t offset, off64_t size, unsigned flags) {
  return ::sync_file_range(fd, offset, size, flags);
}
int SystemFallocate(int fd, int mode, off_t offset, off_t size) {
  return ::fallocate(fd, mode, offset, size);
}

const DiskCalls kSystemDisk = {
    SystemOpenAt,        ::write,     ::pwrite,    ::pwritev,
    SystemCopyFileRange, ::fsync,     ::fdatasync, SystemSyncFileRange,
    ::renameat,          ::unlinkat,  ::fchown,    ::fchmod,
    ::ftruncate,         SystemFallocate,
};

const DiskCalls* in_force = &kSystemDisk;

}  // namespace

const DiskCalls& Disk() { return *in_force; }

const DiskCalls& SystemDisk() { return kSystemDisk; }

DiskCallsOverride::DiskCallsOverride(const DiskCalls& calls) : before_(in_force) {
  in_force = &calls;
}

DiskCallsOverride::~DiskCallsOverride() { in_force = before_; }

}  // namespace quizday
