#include "config/toml/parser.hpp"

#include <sys/mman.h>

#include <map>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "config/toml/scalars.hpp"
#include "core/text/utf8.hpp"

namespace didiz::config::toml {
namespace {

// The parse tree keeps, beside each table, how it came to exist: TOML lets a
// header define a table that an earlier header only implied, forbids defining
// any table twice, and freezes inline tables; these states decide that. Only
// tables that headers and dotted keys may still reach, and arrays of tables,
// are nodes: everything written after `=` is closed once read and becomes a
// finished value at once, so that the parse costs no more than the tree.
enum class NodeKind { kArray, kTable };

enum class Origin {
  kImplicit,  // created as a parent of a [header] path
  kHeader,    // defined by its own [header] or [[header]]
  kDotted,    // created by a dotted key (a.b = 1)
  kInline,    // an inline table or anything inside one: closed for extension
  kValue,     // a value written on the right of `=`
};

struct Node;
// A key's value: a node still open to headers or dotted keys, or (node null) a
// finished value.
struct Entry {
  core::codec::ByteRange key_span;
  std::unique_ptr<Node> node;
  core::codec::TomlValue value;
};

struct Node {
  NodeKind kind = NodeKind::kTable;  // kArray: an array of tables
  Origin origin = Origin::kValue;
  core::codec::ByteRange span;
  std::vector<std::unique_ptr<Node>> items;           // kArray
  std::map<std::string, Entry, std::less<>> entries;  // kTable
};

core::codec::TomlValue convert(Node& node);

struct Failure {
  std::string message;
  core::codec::ByteRange span;
};

struct KeyPart {
  std::string name;
  core::codec::ByteRange span;
};

bool is_bare_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

bool is_scalar_char(char c) {
  return is_bare_key_char(c) || c == '+' || c == '.' || c == ':';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A control character that TOML refuses inside strings and comments (tab is
// allowed everywhere text is).
bool is_forbidden_control(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; }

// A fixed run of parsed values in memory mapped from the system, so that it
// goes back to the system as soon as it is released, whatever the allocator's
// thresholds have become.
class MappedChunk {
 public:
  static constexpr std::size_t kCapacity = 8192;  // 256 KiB of values

  MappedChunk() {
    void* p = ::mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    items_ = static_cast<core::codec::TomlValue*>(p);
  }
  MappedChunk(MappedChunk&& other) noexcept
      : items_(std::exchange(other.items_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  MappedChunk(const MappedChunk&) = delete;
  MappedChunk& operator=(const MappedChunk&) = delete;
  MappedChunk& operator=(MappedChunk&&) = delete;
  ~MappedChunk() { release(); }

  bool full() const { return size_ == kCapacity; }
  // REQUIRES: !full().
  void push(core::codec::TomlValue v) { new (items_ + size_++) core::codec::TomlValue(std::move(v)); }
  // Appends the values to `out` in order and gives the memory back.
  void move_into(std::vector<core::codec::TomlValue>& out) {
    for (std::size_t i = 0; i < size_; ++i) out.push_back(std::move(items_[i]));
    release();
  }

 private:
  static constexpr std::size_t kBytes = kCapacity * sizeof(core::codec::TomlValue);

  void release() {
    if (items_ == nullptr) return;
    std::destroy_n(items_, size_);
    ::munmap(items_, kBytes);
    items_ = nullptr;
    size_ = 0;
  }

  core::codec::TomlValue* items_ = nullptr;
  std::size_t size_ = 0;
};

class Parser {
 public:
  explicit Parser(std::string_view src) : src_(src) {
    root_.kind = NodeKind::kTable;
    root_.origin = Origin::kHeader;
    current_ = &root_;
  }

  void run() {
    check_utf8();
    // Editors on some platforms start UTF-8 files with a byte order mark; it is
    // not content.
    if (src_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
    while (!eof()) {
      skip_ws();
      if (eof()) break;
      const char c = peek();
      if (c == '#') {
        skip_comment();
      } else if (c == '\n' || c == '\r') {
        // handled by end_of_line below
      } else if (c == '[') {
        header();
      } else {
        key_value(*current_);
      }
      end_of_line();
    }
  }

  Node& root() { return root_; }

 private:
  [[noreturn]] void fail(std::string message, core::codec::ByteRange span) {
    throw Failure{std::move(message), span};
  }
  [[noreturn]] void fail_here(std::string message) { fail(std::move(message), {pos_, pos_ + 1}); }

  bool eof() const { return pos_ >= src_.size(); }
  char peek(std::size_t ahead = 0) const {
    return pos_ + ahead < src_.size() ? src_[pos_ + ahead] : '\0';
  }
  bool starts_with(std::string_view s) const { return src_.substr(pos_).starts_with(s); }

  void check_utf8() {
    std::string_view rest = src_;
    std::size_t at = 0;
    while (!rest.empty()) {
      if (static_cast<unsigned char>(rest[0]) < 0x80) {
        rest.remove_prefix(1);
        ++at;
        continue;
      }
      auto cp = core::text::decode_utf8(rest);
      if (!cp) fail("invalid UTF-8", {at, at + 1});
      rest.remove_prefix(cp->length);
      at += cp->length;
    }
  }

  void skip_ws() {
    while (!eof() && (peek() == ' ' || peek() == '\t')) ++pos_;
  }

  void skip_comment() {
    ++pos_;  // '#'
    while (!eof() && peek() != '\n') {
      const auto c = static_cast<unsigned char>(peek());
      if (c == '\r' && peek(1) == '\n') break;
      if (is_forbidden_control(c)) fail_here("control characters are not allowed in comments");
      ++pos_;
    }
  }

  // After an expression only white space and a comment may follow on its line.
  void end_of_line() {
    skip_ws();
    if (!eof() && peek() == '#') skip_comment();
    if (eof()) return;
    if (peek() == '\n') {
      ++pos_;
    } else if (peek() == '\r' && peek(1) == '\n') {
      pos_ += 2;
    } else if (peek() == '\r') {
      fail_here("a carriage return must be followed by a line feed");
    } else {
      fail_here("expected newline, `#`");
    }
  }

  // White space, newlines and comments between the elements of an array or
  // (since TOML 1.1) of an inline table.
  void skip_ws_comments_newlines() {
    for (;;) {
      skip_ws();
      if (eof()) return;
      if (peek() == '#') {
        skip_comment();
      } else if (peek() == '\n') {
        ++pos_;
      } else if (peek() == '\r' && peek(1) == '\n') {
        pos_ += 2;
      } else {
        return;
      }
    }
  }

  // ---- keys ----

  std::vector<KeyPart> key() {
    std::vector<KeyPart> parts;
    for (;;) {
      skip_ws();
      const std::size_t start = pos_;
      KeyPart part;
      if (peek() == '"') {
        if (starts_with("\"\"\"")) fail_here("multi-line strings are not allowed as keys");
        part.name = basic_string();
      } else if (peek() == '\'') {
        if (starts_with("'''")) fail_here("multi-line strings are not allowed as keys");
        part.name = literal_string();
      } else {
        while (!eof() && is_bare_key_char(peek())) ++pos_;
        if (pos_ == start) fail_here("invalid key");
        part.name = std::string(src_.substr(start, pos_ - start));
      }
      part.span = {start, pos_};
      parts.push_back(std::move(part));
      if (parts.size() > kMaxNesting) fail("keys nest too deeply", parts.back().span);
      skip_ws();
      if (peek() != '.') return parts;
      ++pos_;
    }
  }

  // ---- expressions ----

  void key_value(Node& table) {
    std::vector<KeyPart> parts = key();
    skip_ws();
    if (peek() != '=') fail_here("expected `.`, `=`");
    ++pos_;
    skip_ws();
    if (eof() || peek() == '\n' || peek() == '\r' || peek() == '#') fail_here("expected a value");
    core::codec::TomlValue value = parse_value();

    Node* t = &table;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      auto it = t->entries.find(parts[i].name);
      if (it == t->entries.end()) {
        auto child = std::make_unique<Node>();
        child->kind = NodeKind::kTable;
        child->origin = Origin::kDotted;
        child->span = parts[i].span;
        it = t->entries.emplace(parts[i].name, Entry{parts[i].span, std::move(child), {}}).first;
      } else if (it->second.node == nullptr || it->second.node->kind != NodeKind::kTable ||
                 it->second.node->origin != Origin::kDotted) {
        // Dotted keys may only extend tables that dotted keys created; a
        // table defined by a header or written inline is closed to them.
        fail("duplicate key", parts[i].span);
      }
      t = it->second.node.get();
    }
    const KeyPart& last = parts.back();
    if (t->entries.contains(last.name)) fail("duplicate key", last.span);
    t->entries.emplace(last.name, Entry{last.span, nullptr, std::move(value)});
  }

  void header() {
    const std::size_t start = pos_;
    const bool array = starts_with("[[");
    pos_ += array ? 2 : 1;
    std::vector<KeyPart> parts = key();
    skip_ws();
    if (array) {
      if (!starts_with("]]")) fail_here("expected `.`, `]]`");
      pos_ += 2;
    } else {
      if (peek() != ']') fail_here("expected `.`, `]`");
      ++pos_;
    }
    const core::codec::ByteRange header_span{start, pos_};

    Node* t = &root_;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      auto it = t->entries.find(parts[i].name);
      if (it == t->entries.end()) {
        auto child = std::make_unique<Node>();
        child->kind = NodeKind::kTable;
        child->origin = Origin::kImplicit;
        child->span = parts[i].span;
        it = t->entries.emplace(parts[i].name, Entry{parts[i].span, std::move(child), {}}).first;
      }
      Node* next = it->second.node.get();
      if (next == nullptr) fail("duplicate key", parts[i].span);  // a value written after `=`
      if (next->kind == NodeKind::kArray) {
        next = next->items.back().get();
      } else if (next->origin == Origin::kInline || next->origin == Origin::kValue) {
        fail("duplicate key", parts[i].span);
      }
      t = next;
    }

    const KeyPart& last = parts.back();
    auto it = t->entries.find(last.name);
    if (array) {
      if (it == t->entries.end()) {
        auto arr = std::make_unique<Node>();
        arr->kind = NodeKind::kArray;
        arr->origin = Origin::kHeader;
        arr->span = header_span;
        it = t->entries.emplace(last.name, Entry{last.span, std::move(arr), {}}).first;
      } else if (it->second.node == nullptr || it->second.node->kind != NodeKind::kArray) {
        fail("duplicate key", last.span);
      }
      auto element = std::make_unique<Node>();
      element->kind = NodeKind::kTable;
      element->origin = Origin::kHeader;
      element->span = header_span;
      current_ = element.get();
      it->second.node->items.push_back(std::move(element));
      return;
    }
    if (it == t->entries.end()) {
      auto table = std::make_unique<Node>();
      table->kind = NodeKind::kTable;
      table->origin = Origin::kHeader;
      table->span = header_span;
      current_ = table.get();
      t->entries.emplace(last.name, Entry{last.span, std::move(table), {}});
      return;
    }
    Node* existing = it->second.node.get();
    if (existing == nullptr || existing->kind != NodeKind::kTable || existing->origin != Origin::kImplicit) {
      fail("duplicate key", last.span);
    }
    existing->origin = Origin::kHeader;
    existing->span = header_span;
    it->second.key_span = last.span;
    current_ = existing;
  }

  // ---- values ----

  core::codec::TomlValue parse_value() {
    using core::codec::TomlValue;
    const std::size_t start = pos_;
    const char c = peek();
    TomlValue value;
    if (c == '"') {
      value = TomlValue::string(starts_with("\"\"\"") ? multiline_basic_string() : basic_string());
    } else if (c == '\'') {
      value = TomlValue::string(starts_with("'''") ? multiline_literal_string() : literal_string());
    } else if (c == '[') {
      value = array();
    } else if (c == '{') {
      Node table;
      inline_table(table);
      table.span = {start, pos_};
      value = convert(table);
    } else if (starts_with("true") && !is_scalar_char(peek(4))) {
      value = TomlValue::boolean(true);
      pos_ += 4;
    } else if (starts_with("false") && !is_scalar_char(peek(5))) {
      value = TomlValue::boolean(false);
      pos_ += 5;
    } else {
      value = scalar();
    }
    value.set_span({start, pos_});
    return value;
  }

  core::codec::TomlValue scalar() {
    const std::size_t start = pos_;
    while (!eof() && is_scalar_char(peek())) ++pos_;
    // A date and a time may be separated by one space instead of `T`.
    if (pos_ - start == 10 && src_[start + 4] == '-' && peek() == ' ' && is_digit(peek(1)) &&
        is_digit(peek(2)) && peek(3) == ':') {
      ++pos_;
      while (!eof() && is_scalar_char(peek())) ++pos_;
    }
    const std::string_view text = src_.substr(start, pos_ - start);
    const core::codec::ByteRange span{start, std::max(pos_, start + 1)};
    if (text.empty()) fail("invalid string, expected `\"`, `'`", span);
    const bool is_date = text.size() >= 5 && is_digit(text[0]) && is_digit(text[1]) &&
                         is_digit(text[2]) && is_digit(text[3]) && text[4] == '-';
    const bool is_time = text.size() >= 3 && is_digit(text[0]) && is_digit(text[1]) && text[2] == ':';
    if (is_date || is_time) {
      auto dt = parse_datetime(text);
      if (!dt) fail(dt.error().message(), span);
      return core::codec::TomlValue::datetime(*dt);
    }
    if (looks_like_float(text)) {
      auto f = parse_float(text);
      if (!f) fail(f.error().message(), span);
      return core::codec::TomlValue::floating(*f);
    }
    auto i = parse_integer(text);
    if (!i) {
      // A word that is no number at all reads better as a bad value.
      const bool numeric = is_digit(text[0]) || text[0] == '+' || text[0] == '-';
      fail(numeric ? i.error().message() : "invalid string, expected `\"`, `'`", span);
    }
    return core::codec::TomlValue::integer(*i);
  }

  // Nesting is bounded so that a hostile document cannot exhaust the stack of
  // the recursive parse and of the readers after it.
  void enter() {
    if (++depth_ > kMaxNesting) fail_here("arrays and inline tables nest too deeply");
  }

  // A long array is gathered in fixed chunks mapped from the system and moved
  // once into a vector of the exact size, unmapping each chunk as it empties:
  // the array never holds the spare half of a doubled vector, and its peak is
  // about one copy of the elements. Short arrays (most of them) stay in the
  // first, ordinary vector.
  core::codec::TomlValue array() {
    using core::codec::TomlValue;
    std::vector<TomlValue> first;
    std::vector<MappedChunk> chunks;
    std::size_t count = 0;
    enter();
    ++pos_;  // '['
    for (;;) {
      skip_ws_comments_newlines();
      if (eof()) fail_here("unclosed array, expected `]`");
      if (peek() == ']') break;
      if (first.size() < MappedChunk::kCapacity) {
        first.push_back(parse_value());
      } else {
        if (chunks.empty() || chunks.back().full()) chunks.emplace_back();
        chunks.back().push(parse_value());
      }
      ++count;
      skip_ws_comments_newlines();
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      if (peek() == ']') break;
      fail_here("expected `,`, `]`");
    }
    ++pos_;
    --depth_;
    core::codec::TomlArray out;
    out.style = core::codec::TomlArrayStyle::kInline;
    if (chunks.empty()) {
      first.shrink_to_fit();
      out.items = std::move(first);
    } else {
      out.items.reserve(count);
      for (auto& item : first) out.items.push_back(std::move(item));
      std::vector<TomlValue>().swap(first);
      for (auto& chunk : chunks) chunk.move_into(out.items);
    }
    return TomlValue::array(std::move(out));
  }

  void inline_table(Node& node) {
    node.kind = NodeKind::kTable;
    node.origin = Origin::kInline;
    enter();
    ++pos_;  // '{'
    bool first = true;
    for (;;) {
      skip_ws_comments_newlines();
      if (eof()) fail_here("unclosed inline table, expected `}`");
      if (peek() == '}') {
        break;
      }
      if (!first && peek() == ',') fail_here("expected key");
      key_value(node);
      first = false;
      skip_ws_comments_newlines();
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      if (peek() == '}') break;
      fail_here("expected `,`, `}`");
    }
    ++pos_;
    --depth_;
    freeze(node);
  }

  // Everything inside an inline table is closed to later headers and keys.
  static void freeze(Node& node) {
    if (node.kind == NodeKind::kTable) {
      if (node.origin != Origin::kValue) node.origin = Origin::kInline;
      for (auto& [name, entry] : node.entries) {
        if (entry.node != nullptr) freeze(*entry.node);
      }
    }
  }

  // ---- strings ----

  void append_escape(std::string& out) {
    const std::size_t at = pos_;
    ++pos_;  // backslash
    if (eof()) fail("invalid escape sequence", {at, pos_});
    const char c = peek();
    ++pos_;
    switch (c) {
      case 'b': out.push_back('\b'); return;
      case 't': out.push_back('\t'); return;
      case 'n': out.push_back('\n'); return;
      case 'f': out.push_back('\f'); return;
      case 'r': out.push_back('\r'); return;
      case 'e': out.push_back('\x1b'); return;
      case '"': out.push_back('"'); return;
      case '\\': out.push_back('\\'); return;
      case 'x':
      case 'u':
      case 'U': {
        const std::size_t n = c == 'x' ? 2 : c == 'u' ? 4 : 8;
        char32_t v = 0;
        for (std::size_t i = 0; i < n; ++i) {
          const char h = peek();
          int d = -1;
          if (h >= '0' && h <= '9') d = h - '0';
          else if (h >= 'a' && h <= 'f') d = h - 'a' + 10;
          else if (h >= 'A' && h <= 'F') d = h - 'A' + 10;
          if (d < 0) fail("invalid unicode escape, expected hexadecimal digits", {at, pos_ + 1});
          v = v * 16 + static_cast<char32_t>(d);
          ++pos_;
        }
        if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) {
          fail("invalid unicode escape, not a Unicode scalar value", {at, pos_});
        }
        core::text::append_utf8(out, v);
        return;
      }
      default:
        fail("invalid escape sequence, expected `b`, `e`, `f`, `n`, `r`, `t`, `x`, `u`, `U`, `\\`, `\"`",
             {at, pos_});
    }
  }

  std::string basic_string() {
    const std::size_t start = pos_;
    ++pos_;  // '"'
    std::string out;
    for (;;) {
      if (eof() || peek() == '\n' || peek() == '\r') fail("invalid basic string, expected `\"`", {start, pos_});
      const char c = peek();
      if (c == '"') {
        ++pos_;
        return out;
      }
      if (c == '\\') {
        append_escape(out);
        continue;
      }
      if (is_forbidden_control(static_cast<unsigned char>(c))) fail_here("control characters are not allowed in strings");
      out.push_back(c);
      ++pos_;
    }
  }

  std::string literal_string() {
    const std::size_t start = pos_;
    ++pos_;  // '\''
    std::string out;
    for (;;) {
      if (eof() || peek() == '\n' || peek() == '\r') fail("invalid literal string, expected `'`", {start, pos_});
      const char c = peek();
      if (c == '\'') {
        ++pos_;
        return out;
      }
      if (is_forbidden_control(static_cast<unsigned char>(c))) fail_here("control characters are not allowed in strings");
      out.push_back(c);
      ++pos_;
    }
  }

  // A newline right after the opening delimiter is not part of the string.
  void skip_first_newline() {
    if (peek() == '\n') ++pos_;
    else if (peek() == '\r' && peek(1) == '\n') pos_ += 2;
  }

  // Up to two quotes may stand right before the closing delimiter and belong to
  // the string.
  bool closing_delimiter(char q, std::string& out) {
    const char delim[] = {q, q, q, '\0'};
    if (!starts_with(delim)) return false;
    std::size_t run = 3;
    while (peek(run) == q) ++run;
    if (run > 5) fail_here("invalid multi-line string, too many quotes");
    out.append(run - 3, q);
    pos_ += run;
    return true;
  }

  void multiline_newline(std::string& out) {
    if (peek() == '\r') {
      if (peek(1) != '\n') fail_here("a carriage return must be followed by a line feed");
      out.append("\r\n");
      pos_ += 2;
    } else {
      out.push_back('\n');
      ++pos_;
    }
  }

  std::string multiline_basic_string() {
    const std::size_t start = pos_;
    pos_ += 3;
    skip_first_newline();
    std::string out;
    for (;;) {
      if (eof()) fail("invalid multiline basic string, expected `\"\"\"`", {start, start + 3});
      const char c = peek();
      if (c == '"' && closing_delimiter('"', out)) return out;
      if (c == '\n' || c == '\r') {
        multiline_newline(out);
        continue;
      }
      if (c == '\\') {
        // A backslash ending a line swallows the newline and the white space
        // (newlines included) up to the next visible character.
        std::size_t look = pos_ + 1;
        while (look < src_.size() && (src_[look] == ' ' || src_[look] == '\t')) ++look;
        if (look < src_.size() && (src_[look] == '\n' || (src_[look] == '\r' && look + 1 < src_.size() &&
                                                          src_[look + 1] == '\n'))) {
          pos_ = look;
          while (!eof() && (peek() == ' ' || peek() == '\t' || peek() == '\n' ||
                            (peek() == '\r' && peek(1) == '\n'))) {
            pos_ += (peek() == '\r') ? 2 : 1;
          }
          continue;
        }
        append_escape(out);
        continue;
      }
      if (is_forbidden_control(static_cast<unsigned char>(c))) fail_here("control characters are not allowed in strings");
      out.push_back(c);
      ++pos_;
    }
  }

  std::string multiline_literal_string() {
    const std::size_t start = pos_;
    pos_ += 3;
    skip_first_newline();
    std::string out;
    for (;;) {
      if (eof()) fail("invalid multiline literal string, expected `'''`", {start, start + 3});
      const char c = peek();
      if (c == '\'' && closing_delimiter('\'', out)) return out;
      if (c == '\n' || c == '\r') {
        multiline_newline(out);
        continue;
      }
      if (is_forbidden_control(static_cast<unsigned char>(c))) fail_here("control characters are not allowed in strings");
      out.push_back(c);
      ++pos_;
    }
  }

  static constexpr std::size_t kMaxNesting = 128;

  std::string_view src_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;
  Node root_;
  Node* current_;
};

core::codec::TomlTableStyle table_style(Origin origin) {
  switch (origin) {
    case Origin::kImplicit: return core::codec::TomlTableStyle::kImplicit;
    case Origin::kDotted: return core::codec::TomlTableStyle::kDotted;
    case Origin::kInline:
    case Origin::kValue: return core::codec::TomlTableStyle::kInline;
    case Origin::kHeader: return core::codec::TomlTableStyle::kHeader;
  }
  return core::codec::TomlTableStyle::kHeader;
}

// Consumes the node: entries are released as they are converted, so that the
// parse tree and the value tree are not both whole at once.
core::codec::TomlValue convert(Node& node) {
  using core::codec::TomlValue;
  if (node.kind == NodeKind::kArray) {
    core::codec::TomlArray array;
    array.style = core::codec::TomlArrayStyle::kArrayOfTables;
    array.items.reserve(node.items.size());
    for (auto& item : node.items) {
      array.items.push_back(convert(*item));
      item.reset();
    }
    return TomlValue::array(std::move(array), node.span);
  }
  core::codec::TomlTable table;
  table.style = table_style(node.origin);
  // std::map already holds the keys in byte order, so appending keeps the
  // table sorted without a search per key.
  auto& entries = table.mutable_entries();
  entries.reserve(node.entries.size());
  while (!node.entries.empty()) {
    auto handle = node.entries.extract(node.entries.begin());
    Entry& entry = handle.mapped();
    TomlValue value = entry.node != nullptr ? convert(*entry.node) : std::move(entry.value);
    entries.push_back(core::codec::TomlEntry{std::move(handle.key()), entry.key_span, std::move(value)});
  }
  return TomlValue::table(std::move(table), node.span);
}

}  // namespace

std::expected<core::codec::TomlValue, core::codec::DecodeError> parse_document(std::string_view text) {
  Parser parser(text);
  try {
    parser.run();
  } catch (Failure& f) {
    core::codec::DecodeError error;
    error.message = std::move(f.message);
    error.span = f.span;
    return std::unexpected(std::move(error));
  }
  core::codec::TomlValue root = convert(parser.root());
  root.as_table().style = core::codec::TomlTableStyle::kRoot;
  root.set_span({0, 0});
  return root;
}
}  // namespace didiz::config::toml
