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
// What a message quotes of a token or a value: a 100 MB number must not put
// 100 MB into the line that tells of it (and into cron's mail).
constexpr size_t kQuotedBytes = 60;

std::string Quoted(std::string_view text) {
  if (text.size() <= kQuotedBytes) return std::string(text);
  return std::string(text.substr(0, kQuotedBytes)) + "... (" +
         std::to_string(text.size()) + " bytes)";
}

// The parser's message without the library's prefix and position, each text
// it quotes ("last read: '...'", a number it could not hold) cut to its
// first bytes.
std::string ParserMessage(std::string what) {
  // "[json.exception.parse_error.101] parse error at line 1, column 3: ..."
  if (what.starts_with("[json.exception.")) {
    if (const size_t end = what.find("] "); end != std::string::npos) {
      what.erase(0, end + 2);
    }
  }
  if (what.starts_with("parse error")) {
    if (const size_t colon = what.find(": "); colon != std::string::npos) {
      what.erase(0, colon + 2);
    }
  }
  std::string told;
  for (size_t at = 0;;) {
    const size_t open = what.find('\'', at);
    const size_t close = open == std::string::npos ? open : what.find('\'', open + 1);
    if (close == std::string::npos) {
      told += what.substr(at);
      return told;
    }
    told += what.substr(at, open + 1 - at);
    told += Quoted(std::string_view(what).substr(open + 1, close - open - 1));
    told += '\'';
    at = close + 1;
  }
}

// What a question's field held.
struct JsonField {
  enum class Kind { kMissing, kText, kNumber, kNull, kList, kObject };
  Kind kind = Kind::kMissing;
  std::string text;  // a text's, or a number's as written
};

// What the public trivia databases' response_code says of a reply.
std::string ResponseCodeMeaning(const std::string& code) {
  if (code == "1") return "too few questions for the query asked";
  if (code == "2") return "the query was not valid";
  if (code == "3" || code == "4") return "the session token is unknown or used up";
  if (code == "5") return "too many requests: ask again after a few seconds";
  return "";
}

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

  using Kind = JsonField::Kind;

  bool null() { return Value(Kind::kNull, {}); }
  bool boolean(bool value) { return Value(Kind::kText, value ? "True" : "False"); }
  bool number_integer(json::number_integer_t value) {
    return Value(Kind::kNumber, std::to_string(value));
  }
  bool number_unsigned(json::number_unsigned_t value) {
    return Value(Kind::kNumber, std::to_string(value));
  }
  bool number_float(json::number_float_t, const json::string_t& text) {
    return Value(Kind::kNumber, text);
  }
  bool string(json::string_t& value) { return Value(Kind::kText, std::move(value)); }
  bool binary(json::binary_t&) { return Value(Kind::kNull, {}); }

  bool start_object(size_t) {
    if (InItems() && stack_.size() == items_depth_) {
      StartItem();
    } else if (InItem() && stack_.size() == items_depth_ + 1) {
      MarkField(Kind::kObject);
    } else if (joining_ != nullptr) {
      join_ok_ = false;  // an object inside an answer's list
    }
    return Push('o');
  }

  // The end of the input, read whole: a "results" list without a question is
  // a trivia database's reply that gave none.
  void Finish() {
    if (shape_ != JsonShape::kResults || items_ > 0) return;
    RawRow row = NewRow();
    std::string told = "the \"results\" list is empty: the trivia database gave no questions";
    if (!response_code_.empty()) {
      told += " (response_code " + Quoted(response_code_);
      const std::string meaning = ResponseCodeMeaning(response_code_);
      told += meaning.empty() ? ")" : ": " + meaning + ")";
    }
    row.faults.push_back(told);
    row.ends_input = true;
    emit_(row);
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
    } else if (InItem() && stack_.size() == items_depth_ + 1) {
      if (SameKey(item_key_, "incorrect_answers")) in_incorrect_ = true;
      if (SameKey(item_key_, "incorrect_answers") || SameKey(item_key_, "choices") ||
          SameKey(item_key_, "options") || SameKey(item_key_, "answers")) {
        has_choices_ = true;
      }
      MarkField(Kind::kList);
      // An answer given as a list of texts is its alternates (" / ").
      joining_ = SameKey(item_key_, "answer") || SameKey(item_key_, "correct_answer")
                     ? FieldNamed(item_key_)
                     : nullptr;
      joined_.clear();
      join_ok_ = true;
    } else if (joining_ != nullptr) {
      join_ok_ = false;  // a list inside the list
    }
    return Push('a');
  }
  bool end_array() {
    stack_.pop_back();
    if (InItem() && stack_.size() == items_depth_ + 1) {
      in_incorrect_ = false;
      if (joining_ != nullptr && join_ok_ && !joined_.empty()) {
        *joining_ = {Kind::kText, std::move(joined_)};
      }
      joining_ = nullptr;
    }
    if (InItems() && stack_.size() + 1 == items_depth_) items_done_ = true;
    return true;
  }
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception& error) {
    RawRow row = NewRow();
    row.faults.push_back("the JSON is not valid: " + ParserMessage(error.what()));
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

  // The item's place in its list, as a path names it: "results[2]", "[2]".
  std::string ItemPlace(int64_t index) const {
    return (shape_ == JsonShape::kResults ? "results[" : "[") + std::to_string(index) +
           "]";
  }

  void StartItem() {
    in_item_ = true;
    item_line_ = line_;
    question_ = answer_ = correct_ = JsonField{};
    incorrect_.clear();
    has_choices_ = false;
    item_key_.clear();
    ++items_;
  }

  void NotAnObject() {
    RawRow row = NewRow();
    row.where = ItemPlace(items_++);
    row.faults.push_back("an item that is not an object");
    emit_(row);
  }

  JsonField* FieldNamed(const std::string& key) {
    if (SameKey(key, "question")) return &question_;
    if (SameKey(key, "answer")) return &answer_;
    if (SameKey(key, "correct_answer")) return &correct_;
    return nullptr;
  }

  // A list or an object as the value of the item's key.
  void MarkField(Kind kind) {
    if (JsonField* field = FieldNamed(item_key_)) *field = {kind, {}};
  }

  bool Value(Kind kind, std::string text) {
    if (InItems() && stack_.size() == items_depth_) {
      NotAnObject();
    } else if (InItem() && stack_.size() == items_depth_ + 1) {
      if (JsonField* field = FieldNamed(item_key_)) *field = {kind, std::move(text)};
    } else if (InItem() && joining_ != nullptr && stack_.size() == items_depth_ + 2) {
      if (kind != Kind::kText || text.empty()) join_ok_ = false;
      joined_ += (joined_.empty() ? "" : " / ") + text;
    } else if (InItem() && in_incorrect_ && stack_.size() == items_depth_ + 2 &&
               kind != Kind::kNull) {
      incorrect_.push_back(std::move(text));
    } else if (stack_.size() == 1 && SameKey(top_key_, "response_code")) {
      response_code_ = std::move(text);
    }
    return true;
  }

  // Why a field cannot be imported; empty when it can.
  std::string FieldFault(const JsonField& field, const char* name) const {
    const std::string quoted = std::string("\"") + name + "\"";
    switch (field.kind) {
      case Kind::kText:
        return "";
      case Kind::kMissing:
        return "";  // told by the caller, which knows the other names
      case Kind::kNull:
        return quoted + " is null";
      case Kind::kList:
        return quoted + " is a list, not a text";
      case Kind::kObject:
        return quoted + " is an object, not a text";
      case Kind::kNumber:
        if (has_choices_ && std::string_view(name) != "question") {
          return quoted + " is the number " + Quoted(field.text) +
                 ", which in an item with a list of choices may be an index "
                 "into it: give the answer's text";
        }
        return quoted + " is the number " + Quoted(field.text) +
               ", not a text: write it in quotes to import it as one";
    }
    return "";
  }

  void EndItem() {
    in_item_ = false;
    RawRow row = NewRow();
    row.line = item_line_;
    row.where = ItemPlace(items_ - 1);
    const char* answer_name = "answer";
    if (answer_.kind == Kind::kMissing) {
      answer_ = std::move(correct_);
      answer_name = "correct_answer";
    }
    if (question_.kind == Kind::kMissing) {
      row.faults.push_back("no \"question\" in the item");
    }
    if (answer_.kind == Kind::kMissing) {
      row.faults.push_back("no \"answer\" (or \"correct_answer\") in the item");
    }
    for (const std::string& fault :
         {FieldFault(question_, "question"), FieldFault(answer_, answer_name)}) {
      if (!fault.empty()) row.faults.push_back(fault);
    }
    if (row.faults.empty()) {
      row.question = std::move(question_.text);
      row.answer = std::move(answer_.text);
    }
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

  int64_t items_ = 0;  // the list's items begun so far
  std::string response_code_;

  bool in_item_ = false;
  int64_t item_line_ = 0;
  std::string item_key_;
  bool in_incorrect_ = false;
  bool has_choices_ = false;  // the item has a list of choices
  // An answer's list being read: the field it fills, its texts so far, and
  // whether each was a text.
  JsonField* joining_ = nullptr;
  std::string joined_;
  bool join_ok_ = true;
  JsonField question_, answer_, correct_;
  std::vector<std::string> incorrect_;
};

}  // namespace

JsonShape ReadQuestionJson(ByteInput& input, const JsonOptions& options,
                           const std::function<void(RawRow&)>& row) {
  int64_t line = 1;
  QuestionEvents events(options, line, row);
  const bool complete = nlohmann::json::sax_parse(
      InputIterator(&input, &line), InputIterator(), &events);
  if (complete) events.Finish();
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
