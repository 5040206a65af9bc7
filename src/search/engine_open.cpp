#include "search/engine_open.hpp"

#include <xapian.h>

#include <system_error>
#include <variant>
#include <utility>

#include "core/try.hpp"
#include "log/log.hpp"

namespace didiz::search {
namespace {

constexpr const char* kSchemaKey = "didiz.schema";

std::unexpected<SearchError> io_error(std::string_view what, const std::filesystem::path& path,
                                      const std::error_code& ec) {
  return std::unexpected(SearchError(SearchError::Kind::kIo, std::string(what) + " " + path.string() + ": " +
                                                                 ec.message()));
}

std::expected<void, SearchError> recreate_directory(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  if (ec) return io_error("remove", dir, ec);
  std::filesystem::create_directories(dir, ec);
  if (ec) return io_error("create", dir, ec);
  return {};
}

// The library's answer to a stored schema other than ours.
struct SchemaMismatch {};

// Opens or creates the index; a fresh index gets the schema tag.
std::expected<Xapian::WritableDatabase, std::variant<SchemaMismatch, SearchError>> open_search_index(
    const std::filesystem::path& dir, const std::string& tag) {
  try {
    Xapian::WritableDatabase db(dir.string(), Xapian::DB_CREATE_OR_OPEN);
    const std::string stored = db.get_metadata(kSchemaKey);
    if (stored.empty() && db.get_doccount() == 0) {
      db.set_metadata(kSchemaKey, tag);
      db.commit();
    } else if (stored != tag) {
      return std::unexpected(SchemaMismatch{});
    }
    return db;
  } catch (const Xapian::Error& e) {
    return std::unexpected(SearchError(SearchError::Kind::kLibrary, e.get_description()));
  }
}

}  // namespace

const std::array<SearchField, 12>& search_schema() {
  static const std::array<SearchField, 12> kFields{{
      {"key", true, true, false, false},
      {"route", true, true, false, false},
      {"normalized", true, true, false, false},
      {"display", false, true, false, false},
      {"source", true, true, false, false},
      {"available", true, true, false, false},
      {"index", false, true, false, false},
      {"ecosystem", false, true, false, false},
      {"summary", false, true, false, false},
      {"sort", true, true, true, false},
      {"search", false, false, false, true},
      {"verify", false, false, true, false},
  }};
  return kFields;
}

std::string search_schema_tag() {
  std::string tag = "v1";
  for (const SearchField& f : search_schema()) {
    tag += ';';
    tag += f.name;
    tag += ':';
    tag += f.exact_term ? 'x' : '-';
    tag += f.stored ? 's' : '-';
    tag += f.fast ? 'f' : '-';
    tag += f.substring ? "+didiz_substring" : "";
  }
  return tag;
}

std::filesystem::path rebuild_marker_path(const std::filesystem::path& dir) {
  std::filesystem::path marker = dir;
  // "search-v1/" names the same directory as "search-v1".
  if (!marker.has_filename()) marker = marker.parent_path();
  return marker.replace_extension("rebuilding");
}

struct SearchEngine::Parts {
  Xapian::WritableDatabase index;
  Xapian::Database reader;
  std::filesystem::path dir;
  Opened opened = Opened::kAsIs;
};

SearchEngine::SearchEngine(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
SearchEngine::SearchEngine(SearchEngine&&) noexcept = default;
SearchEngine& SearchEngine::operator=(SearchEngine&&) noexcept = default;
SearchEngine::~SearchEngine() = default;

Xapian::WritableDatabase& SearchEngine::index() { return parts_->index; }
Xapian::Database& SearchEngine::reader() { return parts_->reader; }
const std::filesystem::path& SearchEngine::dir() const { return parts_->dir; }
SearchEngine::Opened SearchEngine::opened() const { return parts_->opened; }

std::expected<SearchEngine, SearchError> SearchEngine::open(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return io_error("create", dir, ec);

  Opened opened = Opened::kAsIs;
  const std::filesystem::path marker = rebuild_marker_path(dir);
  if (std::filesystem::symlink_status(marker, ec).type() != std::filesystem::file_type::not_found && !ec) {
    DIDIZ_WARN(kSearchLogTarget, kRebuildInterruptedText, {"path", dir.string()});
    DIDIZ_TRY_VOID(recreate_directory(dir));
    // Deleted only once the directory is fresh: a stop before this point
    // leaves the marker, and the next start discards again.
    std::filesystem::remove(marker, ec);
    if (ec) return io_error("remove", marker, ec);
    opened = Opened::kDiscardedInterruptedRebuild;
  }

  const std::string tag = search_schema_tag();
  auto index = open_search_index(dir, tag);
  if (!index && std::holds_alternative<SchemaMismatch>(index.error())) {
    DIDIZ_WARN(kSearchLogTarget, kSchemaChangedText, {"path", dir.string()});
    DIDIZ_TRY_VOID(recreate_directory(dir));
    index = open_search_index(dir, tag);
    if (!index && std::holds_alternative<SchemaMismatch>(index.error())) {
      return std::unexpected(SearchError(SearchError::Kind::kLibrary, "a fresh search index reports another schema"));
    }
    opened = Opened::kRecreatedForSchema;
  }
  if (!index) return std::unexpected(std::get<SearchError>(index.error()));

  auto parts = std::make_unique<Parts>();
  parts->index = std::move(*index);
  parts->dir = dir;
  parts->opened = opened;
  try {
    parts->reader = Xapian::Database(dir.string());
  } catch (const Xapian::Error& e) {
    return std::unexpected(SearchError(SearchError::Kind::kLibrary, e.get_description()));
  }
  return SearchEngine(std::move(parts));
}

}  // namespace didiz::search
