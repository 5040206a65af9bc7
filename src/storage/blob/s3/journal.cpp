// The multipart journal (one file per digest in `s3-multipart`, holding the
// upload id) and the start-up sweep of uploads a dead process left open.
#include "storage/blob/s3/backend.hpp"

// g++ 12 mistakes Asio's recycled coroutine-frame allocator for a mismatched
// new/delete pair in every coroutine here; the pairing is Asio's own.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <variant>

#include "core/text/hex.hpp"
#include "core/text/utf8.hpp"
#include "core/try.hpp"
#include "log/log.hpp"

namespace didiz::storage::blob::s3 {

namespace asio = boost::asio;

namespace {

struct JournalAbsent {};
struct JournalInvalid {};
using JournalContent = std::variant<JournalAbsent, JournalInvalid, std::string, IoError>;

bool valid_utf8(std::string_view s) { return core::text::is_valid_utf8(s); }

JournalContent read_journal_blocking(const std::filesystem::path& path) {
  auto fd = fs::open_read(path);
  if (!fd) {
    if (fd.error().kind() == IoErrorKind::NotFound) return JournalAbsent{};
    return std::move(fd.error());
  }
  std::string content(kMaxJournalBytes + 1, '\0');
  std::size_t filled = 0;
  while (filled < content.size()) {
    auto n = fs::read_some(fd->get(), std::span<char>(content.data() + filled, content.size() - filled));
    if (!n) return std::move(n.error());
    if (*n == 0) break;
    filled += *n;
  }
  content.resize(filled);
  if (content.empty() || content.size() > kMaxJournalBytes || !valid_utf8(content)) return JournalInvalid{};
  return content;
}

IoStatus remove_journal_blocking(const std::filesystem::path& path) {
  auto r = fs::remove_file(path);
  if (!r && r.error().kind() == IoErrorKind::NotFound) return {};
  return r;
}

// Writes `id` into a file of a fresh temporary directory beside the journal,
// syncs it and renames it to the journal's name only if that name is free; the
// name therefore never holds a partial journal.
IoStatus persist_journal_blocking(const std::filesystem::path& path, const std::string& id) {
  const auto dir = path.parent_path();
  if (auto made = fs::create_directories(dir); !made) return made;
  std::string tmpl = (dir / ".atomicwrite-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) return std::unexpected(IoError::from_errno(errno));
  const std::filesystem::path tmp_dir(tmpl);
  const auto tmp_file = tmp_dir / "tmpfile.tmp";
  auto result = [&]() -> IoStatus {
    auto fd = DIDIZ_TRY(fs::open_file(tmp_file, O_WRONLY | O_CREAT | O_EXCL, 0644));
    if (auto w = fs::write_all(fd.get(), id); !w) return w;
    if (auto s = fs::sync_file(fd.get()); !s) return s;
    fd.reset();
    if (auto r = fs::rename_noreplace(tmp_file, path); !r) return r;
    return fs::sync_directory(dir);
  }();
  std::error_code ec;
  std::filesystem::remove_all(tmp_dir, ec);  // clean-up failures are ignored
  return result;
}

std::string io_text(const IoError& e) { return e.message(); }

}  // namespace

asio::awaitable<S3Status> S3Backend::remove_multipart_journal(std::filesystem::path path) {
  auto job = [path]() -> IoResult<std::monostate> {
    DIDIZ_TRY_VOID(remove_journal_blocking(path));
    return std::monostate{};
  };
  auto removed = co_await blocking<std::monostate>(std::move(job));
  if (!removed) co_return std::unexpected(S3ErrorKind::other(io_text(removed.error())));
  co_return S3Status{};
}

asio::awaitable<S3Result<std::optional<std::string>>> S3Backend::read_multipart_journal(std::filesystem::path path) {
  auto job = [path]() -> IoResult<JournalContent> { return read_journal_blocking(path); };
  auto read = co_await blocking<JournalContent>(std::move(job));
  if (!read) co_return std::unexpected(S3ErrorKind::other(io_text(read.error())));
  if (std::holds_alternative<JournalAbsent>(*read)) co_return std::optional<std::string>();
  if (auto* e = std::get_if<IoError>(&*read)) co_return std::unexpected(S3ErrorKind::other(io_text(*e)));
  if (std::holds_alternative<JournalInvalid>(*read)) {
    auto removed = co_await remove_multipart_journal(path);
    DIDIZ_CO_TRY_VOID(std::move(removed));
    co_return std::optional<std::string>();
  }
  co_return std::optional<std::string>(std::get<std::string>(std::move(*read)));
}

asio::awaitable<IoStatus> S3Backend::persist_multipart_journal(std::filesystem::path path, std::string upload_id) {
  auto job = [path, upload_id]() -> IoResult<std::monostate> {
    DIDIZ_TRY_VOID(persist_journal_blocking(path, upload_id));
    return std::monostate{};
  };
  auto written = co_await blocking<std::monostate>(std::move(job));
  DIDIZ_CO_TRY_VOID(std::move(written));
  DIDIZ_DEBUG(kJournalTarget, "persisted multipart upload journal", {"path", path.string()});
  co_return IoStatus{};
}

asio::awaitable<BlobResult<std::uint64_t>> S3Backend::sweep_abandoned_multipart_uploads() {
  const auto dir = journal_dir();
  auto list_job = [dir]() -> IoResult<std::optional<std::vector<std::string>>> {
    auto names = fs::list_directory(dir);
    if (!names) {
      if (names.error().kind() == IoErrorKind::NotFound) return std::optional<std::vector<std::string>>();
      return std::unexpected(std::move(names.error()));
    }
    return std::optional<std::vector<std::string>>(std::move(*names));
  };
  auto listed = co_await blocking<std::optional<std::vector<std::string>>>(std::move(list_job));
  if (!listed) {
    co_return blob_fail(BlobError::io(std::move(listed.error())).with_context(kS3Backend, BlobOperation::Delete));
  }
  if (!*listed) co_return std::uint64_t{0};
  std::uint64_t aborted = 0;
  for (const auto& name : **listed) {
    const auto path = dir / name;
    if (name.size() != 64 || !core::text::is_lowercase_hex(name)) {
      DIDIZ_WARN(kS3Target, "ignored a multipart journal not named for a digest", {"path", path.string()});
      continue;
    }
    if (staging_->registry()->is_owned(path)) continue;
    std::optional<S3ErrorKind> failure;
    auto read_job = [path]() -> IoResult<JournalContent> { return read_journal_blocking(path); };
    auto read = co_await blocking<JournalContent>(std::move(read_job));
    if (!read) {
      failure = S3ErrorKind::other(io_text(read.error()));
    } else if (std::holds_alternative<JournalAbsent>(*read)) {
      continue;
    } else if (auto* e = std::get_if<IoError>(&*read)) {
      failure = S3ErrorKind::other(io_text(*e));
    } else if (std::holds_alternative<JournalInvalid>(*read)) {
      auto removed = co_await remove_multipart_journal(path);
      if (removed) continue;
      failure = std::move(removed.error());
    } else {
      auto done = co_await client_->abort_multipart_upload(object_key(name), std::get<std::string>(*read));
      if (done || done.error().tag() == S3ErrorKind::Tag::UploadGone) {
        auto removed = co_await remove_multipart_journal(path);
        if (removed) {
          ++aborted;
          continue;
        }
        failure = std::move(removed.error());
      } else {
        failure = std::move(done.error());
      }
    }
    DIDIZ_WARN(kS3Target, "retained a multipart journal whose abort failed", {"error", failure->to_string()},
               {"digest", name});
  }
  if (aborted > 0) DIDIZ_INFO(kS3Target, "aborted abandoned s3 multipart uploads", {"aborted", aborted});
  co_return aborted;
}

}  // namespace didiz::storage::blob::s3
