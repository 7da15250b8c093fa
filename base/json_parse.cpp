#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/json.hpp"

namespace halvane::json {
namespace {

constexpr std::size_t kMaxDepth = 128;
constexpr int kNumberOverflow = 406;  // nlohmann's out_of_range.406: a number beyond a double

// Builds the document from nlohmann's SAX events and refuses what the stock parser lets through:
// repeated keys and deep nesting. Stops at the first error.
class StrictBuilder {
 public:
  StrictBuilder(std::string_view text, Value& root) : text_(text), root_(root) {}

  const std::optional<std::string>& error() const { return error_; }

  bool null() { return put(nullptr); }
  bool boolean(bool value) { return put(value); }
  bool number_integer(Value::number_integer_t value) { return put(value); }
  bool number_unsigned(Value::number_unsigned_t value) { return put(value); }
  bool number_float(Value::number_float_t value, const std::string& /*text*/) { return put(value); }
  bool string(std::string& value) { return put(std::move(value)); }
  bool binary(Value::binary_t& /*value*/) { return refuse("binary value"); }  // only in binary formats
  bool start_object(std::size_t /*size*/) { return open(Value::object()); }
  bool end_object() { return close(); }
  bool start_array(std::size_t /*size*/) { return open(Value::array()); }
  bool end_array() { return close(); }

  bool key(std::string& key) {
    Frame& frame = frames_.back();
    if (!frame.keys.insert(key).second) {
      return refuse(fmt::format("duplicate key {} at {}", dump_compact(Value(key)), path()));
    }
    frame.key = std::move(key);
    return true;
  }

  bool parse_error(std::size_t position, const std::string& last_token, const Value::exception& ex) {
    const auto [line, column] = line_and_column(position);
    if (complete_) return refuse(fmt::format("trailing characters at line {} column {}", line, column));
    if (ex.id == kNumberOverflow) return refuse(fmt::format("number out of range at {}", path()));
    return refuse(fmt::format("syntax error at line {} column {}: {}", line, column, reason(ex, last_token)));
  }

 private:
  struct Frame {
    Value* container;
    std::string key;                       // the member being read, in an object
    std::unordered_set<std::string> keys;  // the members read so far, in an object
  };

  // Adds a value to the innermost container (or makes it the root) and returns where it landed.
  Value* insert(Value value) {
    if (frames_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Value& container = *frames_.back().container;
    if (container.is_array()) {
      container.push_back(std::move(value));
      return &container.back();
    }
    // The key is known to be new: append without the linear search of ordered_map::emplace.
    auto& members = container.get_ref<Value::object_t&>();
    members.emplace_back(frames_.back().key, std::move(value));
    return &members.back().second;
  }

  template <class T>
  bool put(T&& value) {
    insert(Value(std::forward<T>(value)));
    complete_ = frames_.empty();
    return true;
  }

  bool open(Value container) {
    if (frames_.size() == kMaxDepth) {
      return refuse(fmt::format("nesting deeper than {} at {}", kMaxDepth, path()));
    }
    frames_.push_back(Frame{insert(std::move(container)), {}, {}});
    return true;
  }

  bool close() {
    frames_.pop_back();
    complete_ = frames_.empty();
    return true;
  }

  bool refuse(std::string error) {
    if (!error_) error_ = replace_invalid_utf8(error);
    return false;
  }

  // The path of the innermost open container.
  std::string path() const {
    std::string path = "$";
    for (std::size_t i = 0; i + 1 < frames_.size(); ++i) {
      const Frame& frame = frames_[i];
      path = frame.container->is_array() ? element_path(path, frame.container->size() - 1)
                                         : member_path(path, frame.key);
    }
    return path;
  }

  // Line and column (both from 1) of the last byte the parser read; `position` counts the bytes read.
  std::pair<std::size_t, std::size_t> line_and_column(std::size_t position) const {
    const std::size_t last = position == 0 ? 0 : position - 1;
    const std::string_view before = text_.substr(0, std::min(last, text_.size()));
    const std::size_t newline = before.rfind('\n');
    const std::size_t line_start = newline == std::string_view::npos ? 0 : newline + 1;
    return {1 + std::count(before.begin(), before.end(), '\n'), last - line_start + 1};
  }

  // nlohmann's message without its position prefix and without the text of the offending token,
  // which may be part of a secret.
  static std::string reason(const Value::exception& ex, const std::string& last_token) {
    std::string message = ex.what();
    if (const auto colon = message.find(": "); colon != std::string::npos) message.erase(0, colon + 2);
    const std::string token = "; last read: '" + last_token + "'";
    if (const auto at = message.find(token); at != std::string::npos) message.erase(at, token.size());
    constexpr std::string_view kKind = "syntax error ";
    if (message.starts_with(kKind)) message.erase(0, kKind.size());
    return message;
  }

  std::string_view text_;
  Value& root_;
  std::vector<Frame> frames_;
  bool complete_ = false;
  std::optional<std::string> error_;
};

}  // namespace

Result<Value> parse(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) return fail("Invalid JSON", "byte order mark at line 1 column 1");
  Value root;
  StrictBuilder builder(text, root);
  if (!Value::sax_parse(text.begin(), text.end(), &builder)) {
    return fail("Invalid JSON", builder.error().value_or("syntax error"));
  }
  return root;
}

Result<ObjectReader> read_object(std::string_view text) {
  auto value = parse(text);
  if (!value) return std::unexpected(std::move(value.error()));
  return ObjectReader::from(std::move(*value));
}

}  // namespace halvane::json
