#include "console/errors.h"

#include <cerrno>
#include <cstdio>

#include "console/format.h"

namespace quizday {

int ErrorNumberFromErrno(int error) {
  switch (error) {
    case ENOENT:
      return kFileNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
    case EBUSY:
      return kPathFileAccessError;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kDiskFull;
    case EMFILE:
    case ENFILE:
      return kTooManyFiles;
    case EEXIST:
    case ENOTEMPTY:
      return kFileAlreadyExists;
    case EXDEV:
      return kRenameAcrossDisks;
    case ENOTDIR:
    case ELOOP:
      return kPathNotFound;
    case ENAMETOOLONG:
      return kBadFileName;
    case EIO:
      return kDeviceIoError;
    case EAGAIN:
    case ENOLCK:
      return kPermissionDenied;
    case ENOMEM:
      return kOutOfMemory;
    case ENXIO:
    case ENODEV:
      return kDeviceUnavailable;
    case EBADF:
      return kBadFileNumber;
    default:
      return kPathFileAccessError;
  }
}

const char* const kErrorMessageTable[43] = {
    "02 Syntax Error",
    "03 Return WithOut Gosub",
    "04 Out of DATA",
    "05 Illegal Function Call",
    "06 Overflow ",
    "07 Out Of Memory",
    "09 Subscript Out Of Range",
    "10 Duplicate Definition",
    "11 Division By Zero",
    "13 TYPE MisMatch",
    "14 Out Of String Space",
    "16 String Formula Too Complex",
    "19 No Resume",
    "20 RESUME Without Error",
    "24 Device Timeout",
    "25 Device Fault",
    "27 Out Of Paper",
    "39 CASE ELSE Expected",
    "40 Variable Required",
    "50 FIELD Overflow",
    "51 Internal Error",
    "52 Bad File Name Or Number",
    "53 File NOT Found",
    "54 Bad File Mode",
    "55 File Already Open",
    "56 Field Statement Active",
    "57 Device l/O Error",
    "58 File Already Exists",
    "59 Bad Record Length",
    "61 Disk Full",
    "62 Input Past End Of File",
    "63 Bad Record Number",
    "64 Bad File Name",
    "67 Too Many Files",
    "68 Device UnAvailable",
    "69 Communications-Buffer Overflow",
    "70 Permission Denied",
    "71 Disk NOT Ready",
    "72 Disk-Media Error",
    "73 Advanced Feature UnAvailable",
    "74 Rename Across Disks",
    "75 Path/File Access Error",
    "76 Path NOT Found",
};

std::string ErrorMessage(int error_number) {
  for (const char* entry : kErrorMessageTable) {
    if (TextToNumber(std::string_view(entry, 2)) == error_number) return entry;
  }
  return {};
}

void ReportError(std::string_view text) {
  std::fprintf(stderr, "quizday: %.*s\n", static_cast<int>(text.size()),
               text.data());
}

std::string ErrorReportText(int error_number) {
  std::string message = ErrorMessage(error_number);
  if (message.empty()) message = "error " + std::to_string(error_number);
  return message;
}

std::string ErrorReportText(const QuizdayError& error) {
  std::string text;
  if (!error.file.empty()) text = error.file + ": ";
  text += ErrorReportText(error.number);
  if (!error.advice.empty()) text += " (" + error.advice + ")";
  return text;
}

}  // namespace quizday
