// Turning a field of imported text (UTF-8, as spreadsheets and question sets
// write it) into the code page 437 bytes a record stores.
//
// On the way: HTML character references (&quot; &#039; &eacute; ...) are
// decoded; characters code page 437 has are stored as they are (é, £, the
// no-break space as byte 255); characters it lacks but has a plain look-alike
// for are mapped (’ → ', “ → ", – → -, … → ..., À → A); anything else is a
// fault of the field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "transfer/look_alikes.h"

namespace quizday {

// The faults of one field, each kind once, with the first place it shows.
struct FieldFaults {
  std::optional<unsigned char> bad_byte;  // not UTF-8
  bool line_end = false;
  bool tab = false;
  std::optional<char32_t> control;
  std::optional<char32_t> lacking;  // neither in the code page nor mapped
  size_t length = 0;  // in code page 437 characters, faulty ones counted too

  bool any(size_t limit) const {
    return bad_byte || line_end || tab || control || lacking || length > limit;
  }
};

// Converts one field. `out` receives the bytes; each character that was
// mapped to a look-alike is added to `mapped`.
void ConvertField(std::string_view utf8, std::string& out, FieldFaults& faults,
                  std::vector<char32_t>& mapped);

// The reasons for a field's faults, in the words the import report uses
// ("the question holds € (U+20AC), which code page 437 lacks").
void DescribeFaults(const FieldFaults& faults, std::string_view field_name,
                    size_t limit, std::vector<std::string>& reasons);

}  // namespace quizday
