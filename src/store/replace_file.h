// Replacing a file whole: the new content goes to a temporary file in the same
// directory, is flushed to disk, and is renamed over the old name, so the name
// always holds either the old file or the new one.
#pragma once

#include <string>
#include <string_view>

namespace quizday {

// The path a name finally stands for, following symbolic links, so that a
// replaced link target stays behind its link.
std::string ResolveLinks(std::string_view name);

// Writes content to a fresh temporary file beside target (following links),
// keeps the old file's permission bits, flushes, renames it over the target
// and flushes the directory. Raises 61, 70, 75 ... with the old file whole.
void ReplaceFileContent(std::string_view target, std::string_view content);

// Renames an already written and flushed file over target, then flushes the
// directory. The old file, if any, is gone only once the new one has its name.
void RenameOver(std::string_view from, std::string_view target);

// Flushes the directory holding a path, so a rename in it is on disk.
void SyncDirectoryOf(std::string_view path);

}  // namespace quizday
