#pragma once
// Opening the full-text search index at start-up (SearchEngine::open).
//
// The index lives in a directory of its own (`search-v1` in the data
// directory). Beside it, a rebuild marker (the directory's name with the
// extension "rebuilding") exists while a rebuild writes a fresh index; found
// at start-up it means the rebuild was cut short, and the partial index is
// discarded. The document schema (twelve fields in a fixed order) is kept as
// a tag in the database's metadata and compared on every open: an index of
// another schema is recreated empty. Neither case refills the index; the
// search rebuild job does that.
//
// Thread-safety: open() runs once before the engine is shared. The engine's
// handles are the library's: one writer, readers reopened by their owner
// (the reader never reloads by itself).

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace Xapian {
class Database;
class WritableDatabase;
}  // namespace Xapian

namespace didiz::search {

inline constexpr std::string_view kSearchLogTarget = "didiz_search::engine";
inline constexpr std::string_view kRebuildInterruptedText =
    "search index rebuild was interrupted; discarding the partial index";
inline constexpr std::string_view kSchemaChangedText = "search index schema changed; rebuilding it";

// One field of the document schema.
struct SearchField {
  std::string_view name;
  bool exact_term = false;  // indexed as one untokenized term, document ids only, with norms
  bool stored = false;
  bool fast = false;        // columnar, untokenized
  bool substring = false;   // tokenized by the substring tokenizer, document ids only, no norms
};

// The fields in schema order: their positions are the field numbers 0 to 11.
const std::array<SearchField, 12>& search_schema();
// The schema as the text tag kept in the index's metadata.
std::string search_schema_tag();

// The marker beside `dir`: its name with the extension replaced by "rebuilding".
std::filesystem::path rebuild_marker_path(const std::filesystem::path& dir);

class SearchError {
 public:
  enum class Kind : std::uint8_t { kIo, kLibrary };
  SearchError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  core::Error to_error() const { return core::Error(message_, kind_ == Kind::kIo ? "io" : "search.library"); }

 private:
  Kind kind_;
  std::string message_;
};

inline core::Error didiz_convert_error(SearchError&& e, std::type_identity<core::Error>) { return e.to_error(); }

class SearchEngine {
 public:
  // What the open found.
  enum class Opened : std::uint8_t { kAsIs, kDiscardedInterruptedRebuild, kRecreatedForSchema };

  // Prepares `dir`, discards an interrupted rebuild, opens or creates the
  // index with the schema (recreating it once when the stored schema
  // differs) and opens a reader. Any other failure is returned unchanged.
  static std::expected<SearchEngine, SearchError> open(const std::filesystem::path& dir);

  SearchEngine(SearchEngine&&) noexcept;
  SearchEngine& operator=(SearchEngine&&) noexcept;
  ~SearchEngine();

  Xapian::WritableDatabase& index();
  Xapian::Database& reader();
  const std::filesystem::path& dir() const;
  Opened opened() const;

 private:
  struct Parts;
  explicit SearchEngine(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> parts_;
};

}  // namespace didiz::search
