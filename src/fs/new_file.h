// Files made only where none stands: an existing file, folder or link of the
// name (a dangling one too) is never opened, changed or replaced.
#pragma once

#include <string>
#include <string_view>

namespace quizday {

enum class NewFile { kMade, kAlreadyThere };

// Creates `name` holding `content` and flushes it to disk. A failure after
// the file was created removes it again, so the name holds the whole content
// or nothing this run made; it then raises its error naming the file.
NewFile MakeFileIfMissing(const std::string& name, std::string_view content);

}  // namespace quizday
