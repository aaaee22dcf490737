#include "transfer/question_json.h"

#include <algorithm>
#include <iterator>
#include <nlohmann/json.hpp>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace quizday {
namespace {

// The input as the parser reads it, counting lines on the way.
class InputIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = char;

  InputIterator() = default;
  InputIterator(ByteInput* input, int64_t* line) : input_(input), line_(line) {}

  char operator*() const { return static_cast<char>(input_->Peek()); }
  InputIterator& operator++() {
    if (input_->Get() == '\n') ++*line_;
    return *this;
  }
  bool operator==(const InputIterator& other) const {
    return at_end() == other.at_end();
  }
  bool operator!=(const InputIterator& other) const { return !(*this == other); }

 private:
  bool at_end() const { return input_ == nullptr || input_->Peek() < 0; }
  ByteInput* input_ = nullptr;
  int64_t* line_ = nullptr;
};

constexpr size_t kMaxDepth = 256;

bool SameKey(const std::string& key, std::string_view name) {
  if (key.size() != name.size()) return false;
  for (size_t i = 0; i < key.size(); ++i) {
    char c = key[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != name[i]) return false;
  }
  return true;
}

class QuestionEvents {
 public:
  using json = nlohmann::json;

  QuestionEvents(const JsonOptions& options, const int64_t& line,
                 const std::function<void(RawRow&)>& emit)
      : options_(options), line_(line), emit_(emit), random_(options.seed) {}

  JsonShape shape() const { return shape_; }

  bool null() { return Value(std::nullopt); }
  bool boolean(bool value) { return Value(value ? "True" : "False"); }
  bool number_integer(json::number_integer_t value) {
    return Value(std::to_string(value));
  }
  bool number_unsigned(json::number_unsigned_t value) {
    return Value(std::to_string(value));
  }
  bool number_float(json::number_float_t, const json::string_t& text) {
    return Value(text);
  }
  bool string(json::string_t& value) { return Value(std::move(value)); }
  bool binary(json::binary_t&) { return Value(std::nullopt); }

  bool start_object(size_t) {
    if (InItems() && stack_.size() == items_depth_) StartItem();
    return Push('o');
  }
  bool key(json::string_t& key) {
    if (stack_.size() == 1) top_key_ = key;
    if (InItem() && stack_.size() == items_depth_ + 1) item_key_ = key;
    return true;
  }
  bool end_object() {
    stack_.pop_back();
    if (InItems() && stack_.size() == items_depth_) EndItem();
    return true;
  }
  bool start_array(size_t) {
    if (shape_ == JsonShape::kNone) {
      if (stack_.empty()) {
        shape_ = JsonShape::kArray;
        items_depth_ = 1;
      } else if (stack_.size() == 1 && stack_[0] == 'o' &&
                 SameKey(top_key_, "results")) {
        shape_ = JsonShape::kResults;
        items_depth_ = 2;
      }
    } else if (InItems() && stack_.size() == items_depth_) {
      NotAnObject();
    } else if (InItem() && stack_.size() == items_depth_ + 1 &&
               SameKey(item_key_, "incorrect_answers")) {
      in_incorrect_ = true;
    }
    return Push('a');
  }
  bool end_array() {
    stack_.pop_back();
    if (InItem() && stack_.size() == items_depth_ + 1) in_incorrect_ = false;
    if (InItems() && stack_.size() + 1 == items_depth_) items_done_ = true;
    return true;
  }
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception& error) {
    RawRow row = NewRow();
    std::string what = error.what();
    // "[json.exception.parse_error.101] parse error at line 1, column 3:
    // syntax error ..." without the library's prefix and position.
    if (size_t colon = what.find(": "); colon != std::string::npos) {
      what = what.substr(colon + 2);
    }
    row.faults.push_back("the JSON is not valid: " + what);
    row.ends_input = true;
    emit_(row);
    return false;
  }

 private:
  bool InItems() const { return shape_ != JsonShape::kNone && !items_done_; }
  bool InItem() const { return InItems() && in_item_; }

  bool Push(char kind) {
    stack_.push_back(kind);
    if (stack_.size() <= kMaxDepth) return true;
    RawRow row = NewRow();
    row.faults.push_back("the JSON nests deeper than " +
                         std::to_string(kMaxDepth) + " levels");
    row.ends_input = true;
    emit_(row);
    return false;
  }

  RawRow NewRow() const {
    RawRow row;
    row.line = line_;
    row.field_count = 2;
    return row;
  }

  void StartItem() {
    in_item_ = true;
    item_line_ = line_;
    question_.reset();
    answer_.reset();
    correct_.reset();
    incorrect_.clear();
    item_key_.clear();
    faults_.clear();
  }

  void NotAnObject() {
    RawRow row = NewRow();
    row.faults.push_back("an item that is not an object");
    emit_(row);
  }

  bool Value(std::optional<std::string> text) {
    if (InItems() && stack_.size() == items_depth_) {
      NotAnObject();
    } else if (InItem() && stack_.size() == items_depth_ + 1) {
      std::optional<std::string>* field = nullptr;
      if (SameKey(item_key_, "question")) field = &question_;
      if (SameKey(item_key_, "answer")) field = &answer_;
      if (SameKey(item_key_, "correct_answer")) field = &correct_;
      if (field != nullptr) *field = std::move(text);
    } else if (InItem() && in_incorrect_ && stack_.size() == items_depth_ + 2 &&
               text) {
      incorrect_.push_back(std::move(*text));
    }
    return true;
  }

  void EndItem() {
    in_item_ = false;
    RawRow row = NewRow();
    row.line = item_line_;
    if (!answer_) answer_ = std::move(correct_);
    if (!question_) row.faults.push_back("no \"question\" in the item");
    if (!answer_) {
      row.faults.push_back(
          "no \"answer\" (or \"correct_answer\") in the item");
    }
    if (question_) row.question = std::move(*question_);
    if (answer_) row.answer = std::move(*answer_);
    if (options_.choices && row.faults.empty() && !incorrect_.empty()) {
      AppendChoices(row);
    }
    emit_(row);
  }

  // "(A) Rome (B) Paris (C) Oslo" after the question; "(B) Paris" as the
  // answer.
  void AppendChoices(RawRow& row) {
    std::vector<std::string*> choices = {&row.answer};
    for (std::string& wrong : incorrect_) choices.push_back(&wrong);
    if (choices.size() > 26) return;
    std::shuffle(choices.begin(), choices.end(), random_);
    std::string answer;
    for (size_t k = 0; k < choices.size(); ++k) {
      const std::string letter =
          std::string("(") + static_cast<char>('A' + k) + ") ";
      row.question += " " + letter + *choices[k];
      if (choices[k] == &row.answer) answer = letter + row.answer;
    }
    row.answer = std::move(answer);
  }

  const JsonOptions& options_;
  const int64_t& line_;
  const std::function<void(RawRow&)>& emit_;
  std::mt19937_64 random_;

  JsonShape shape_ = JsonShape::kNone;
  std::vector<char> stack_;
  std::string top_key_;
  size_t items_depth_ = 0;  // the stack's depth inside the list of items
  bool items_done_ = false;

  bool in_item_ = false;
  int64_t item_line_ = 0;
  std::string item_key_;
  bool in_incorrect_ = false;
  std::optional<std::string> question_, answer_, correct_;
  std::vector<std::string> incorrect_;
  std::vector<std::string> faults_;
};

}  // namespace

JsonShape ReadQuestionJson(ByteInput& input, const JsonOptions& options,
                           const std::function<void(RawRow&)>& row) {
  int64_t line = 1;
  QuestionEvents events(options, line, row);
  const bool complete = nlohmann::json::sax_parse(
      InputIterator(&input, &line), InputIterator(), &events);
  if (complete && events.shape() == JsonShape::kNone) {
    RawRow bad;
    bad.line = 1;
    bad.field_count = 2;
    bad.faults.push_back(
        "neither an array of questions nor an object with a \"results\" "
        "list of them");
    bad.ends_input = true;
    row(bad);
  }
  return events.shape();
}

}  // namespace quizday
