#pragma once
// The push interface under the typed readers.
//
// Every input (the JSON text through a SAX parser, a TOML tree, a buffered
// Value) is turned into a stream of Events delivered to a stack of Sinks held by
// a Decoder. The sink on top receives each event; a container sink (a record, a
// list, a map) pushes a sink for each member or element it expects and, when
// that child finishes, is told so through child_done(). Nothing is built in
// between: a JSON document is read straight into the record.
//
// Most code never touches this header: declaring a record (core/codec/describe.hpp)
// gives its sinks. Write a Sink only for a value whose reading rule is not a
// record, a list, a map, an enumeration or a string form.
//
// Sinks are allocated on the Decoder's stack arena and destroyed when popped.
//
// Thread-safety: a Decoder and its sinks belong to one read on one thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/codec/toml_value.hpp"

namespace didiz::core::codec {

enum class EventKind : std::uint8_t {
  kNull,
  kBool,
  kSigned,      // i: a negative integer (JSON) or any integer within i64 (TOML)
  kUnsigned,    // u: a non-negative integer within u64
  kBigInteger,  // big: an integer outside both 64-bit ranges (TOML only)
  kFloat,       // f
  kString,      // s
  kDateTime,    // TOML date-time (dt)
  kBeginArray,  // size: element count when the input knows it, else kUnknownSize
  kEndArray,
  kBeginObject, // size: member count when the input knows it, else kUnknownSize
  kKey,         // s
  kEndObject,
};

inline constexpr std::size_t kUnknownSize = static_cast<std::size_t>(-1);

struct Event {
  EventKind kind = EventKind::kNull;
  bool b = false;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double f = 0;
  std::size_t size = kUnknownSize;
  std::string_view s;
  // kString and kKey from JSON text: `s` is the input's own bytes between the
  // quotation marks (the text was written without escapes), so a view of it
  // lives as long as the input.
  bool in_place = false;
  const TomlInteger* big = nullptr;
  const TomlValue* toml = nullptr;  // the TOML value behind the event, when reading a tree

  // True for the events that begin a value (a scalar or an opening bracket).
  bool starts_value() const {
    return kind != EventKind::kEndArray && kind != EventKind::kEndObject &&
           kind != EventKind::kKey;
  }
};

// Which input the events come from; decides the texts and alternative forms
// where the JSON and TOML readers differ.
enum class Dialect : std::uint8_t { kJson, kToml };

class Decoder;

class Sink {
 public:
  virtual ~Sink() = default;
  // Handles one event. Returns false after calling Decoder::fail (or when a
  // child failed).
  virtual bool on_event(Decoder& d, const Event& e) = 0;
  // The child this sink pushed has read its whole value and been popped.
  virtual bool child_done(Decoder& d) { return true; }
};

// Holds the sink stack, the error text and the reading state.
class Decoder {
 public:
  explicit Decoder(Dialect dialect);
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  Dialect dialect() const { return dialect_; }
  // True while replaying a buffered value (an internally tagged enumeration):
  // enumeration readers then also take a variant's position as an integer.
  bool buffered() const { return buffered_ > 0; }
  void set_buffered(bool on) { buffered_ += on ? 1 : -1; }
  // True when the events come from a whole tree (a TOML tree or a Value) rather
  // than from text: a record's array form then reports its whole length.
  bool tree_input() const { return tree_input_; }
  void set_tree_input(bool on) { tree_input_ = on; }

  // Tree input: a sink that has already read a member of the table being
  // walked (an internally tagged enumeration's tag) asks the walker to pass it
  // over, so the rest of the table streams into the chosen variant with every
  // member keeping its own position. Marks nest with the tables.
  void skip_member(const TomlEntry* entry) { skips_.push_back(entry); }
  std::size_t skip_mark() const { return skips_.size(); }
  bool skipped_since(std::size_t mark, const TomlEntry* entry) const {
    for (std::size_t k = mark; k < skips_.size(); ++k) {
      if (skips_[k] == entry) return true;
    }
    return false;
  }
  void drop_skips(std::size_t mark) { skips_.resize(mark); }
  // Tree input: the failure is the value of this member of the table being
  // walked rather than where the walker stands. Only the first failure's
  // member is kept.
  void blame(const TomlEntry* entry) {
    if (blamed_ == nullptr) blamed_ = entry;
  }
  const TomlEntry* blamed() const { return blamed_; }

  // Constructs a sink on the arena and pushes it. The sink receives the next event.
  template <class S, class... A>
  S* push(A&&... args) {
    const std::size_t block = block_, used = used_;
    void* mem = allocate(sizeof(S), alignof(S));
    S* s = new (mem) S(std::forward<A>(args)...);
    stack_.push_back(Frame{s, block, used});
    started_ = true;
    return s;
  }
  // Pushes a sink and hands it the event that starts its value.
  template <class S, class... A>
  bool push_and_deliver(const Event& e, A&&... args) {
    S* s = push<S>(std::forward<A>(args)...);
    return s->on_event(*this, e);
  }

  // The top sink has read its whole value: pops it and tells the new top.
  bool finish();

  // Records a failure; always returns false. The first failure stands.
  bool fail(std::string message);
  bool failed() const { return failed_; }
  const std::string& error_message() const { return error_; }

  // Delivers an event to the top sink. REQUIRES: !done().
  bool deliver(const Event& e);
  // True once the root sink has finished.
  bool done() const { return stack_.empty() && started_; }

  // Nesting of arrays and objects; the readers refuse past kMaxDepth.
  static constexpr int kMaxDepth = 127;

 private:
  struct Frame {
    Sink* sink;
    std::size_t block;  // arena mark before the sink was allocated
    std::size_t used;
  };
  struct Block {
    std::unique_ptr<std::byte[]> data;
    std::size_t capacity;
  };
  void* allocate(std::size_t size, std::size_t align);

  Dialect dialect_;
  int buffered_ = 0;
  bool failed_ = false;
  bool started_ = false;
  bool tree_input_ = false;
  int depth_ = 0;
  std::string error_;
  std::vector<Frame> stack_;
  std::vector<const TomlEntry*> skips_;
  const TomlEntry* blamed_ = nullptr;
  // Stack arena: blocks never move, so sinks keep their addresses.
  std::vector<Block> blocks_;
  std::size_t block_ = 0;
  std::size_t used_ = 0;
};

// A sink that swallows one whole value (an unknown member's).
class IgnoreSink final : public Sink {
 public:
  bool on_event(Decoder& d, const Event& e) override;

 private:
  int depth_ = 0;
};

}  // namespace didiz::core::codec
