#include "storage/blob/error.hpp"

#include <fmt/format.h>

#include <array>

#include "core/quote.hpp"

namespace didiz::storage::blob {

namespace {
constexpr std::array<std::string_view, 9> kOperationTexts = {"health", "open",   "head", "write",      "commit",
                                                             "delete", "verify", "list", "materialize"};
constexpr std::array<std::string_view, 9> kOperationNames = {"Health", "Open",   "Head", "Write",      "Commit",
                                                             "Delete", "Verify", "List", "Materialize"};

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
}  // namespace

std::string_view operation_text(BlobOperation op) { return kOperationTexts[static_cast<std::size_t>(op)]; }
std::string_view operation_name(BlobOperation op) { return kOperationNames[static_cast<std::size_t>(op)]; }

std::string BlobErrorContext::to_string() const {
  std::string out = fmt::format("{} blob backend {}", backend, operation_text(operation));
  if (digest) fmt::format_to(std::back_inserter(out), " for {}", *digest);
  return out;
}

BlobError BlobError::from_io_error(IoError error, std::string_view digest) {
  if (error.kind() == IoErrorKind::NotFound) return not_found(digest);
  return io(std::move(error));
}

BlobError BlobError::digest_mismatch(std::string_view expected, std::string_view actual) {
  return BlobError(detail::DigestMismatch{std::string(expected), std::string(actual)});
}

BlobError BlobError::with_context(std::string_view backend, BlobOperation op,
                                  std::optional<std::string_view> digest) && {
  context_ = BlobErrorContext{backend, op, digest ? std::optional<std::string>(std::string(*digest)) : std::nullopt};
  return std::move(*this);
}

const IoError* BlobError::cause() const {
  if (const auto* io = std::get_if<detail::Io>(&detail_)) return &io->error;
  return nullptr;
}

std::string BlobError::detail_text() const {
  return std::visit(Overloaded{
                        [](const detail::Io&) { return std::string("I/O error"); },
                        [](const detail::NotFound& d) { return fmt::format("blob {} not found", d.digest); },
                        [](const detail::DigestMismatch& d) {
                          return fmt::format("digest mismatch: expected {}, got {}", d.expected, d.actual);
                        },
                        [](const detail::SizeMismatch& d) {
                          return fmt::format("size mismatch: expected {} bytes, got {}", d.expected, d.actual);
                        },
                        [](const detail::InvalidRange& d) {
                          return fmt::format("range {}..{} exceeds {} bytes", d.start, d.end, d.bytes);
                        },
                        [](const detail::LimitExceeded& d) {
                          return fmt::format("blob size {} exceeds {} byte limit", d.actual, d.limit);
                        },
                        [](const detail::Unsupported& d) { return fmt::format("{} is unsupported", d.text); },
                        [](const detail::InvalidCursor&) { return std::string("invalid listing cursor"); },
                    },
                    detail_);
}

std::string BlobError::to_string() const {
  if (!context_) return detail_text();
  return context_->to_string() + ": " + detail_text();
}

std::string BlobError::debug_string() const {
  using core::debug_quote;
  std::string ctx = "None";
  if (context_) {
    ctx = fmt::format("Some(BlobErrorContext {{ backend: {}, operation: {}, digest: {} }})",
                      debug_quote(context_->backend), operation_name(context_->operation),
                      context_->digest ? "Some(" + debug_quote(*context_->digest) + ")" : std::string("None"));
  }
  std::string det =
      std::visit(Overloaded{
                     [](const detail::Io& d) { return fmt::format("Io({})", debug_quote(d.error.message())); },
                     [](const detail::NotFound& d) { return fmt::format("NotFound({})", debug_quote(d.digest)); },
                     [](const detail::DigestMismatch& d) {
                       return fmt::format("DigestMismatch {{ expected: {}, actual: {} }}", debug_quote(d.expected),
                                          debug_quote(d.actual));
                     },
                     [](const detail::SizeMismatch& d) {
                       return fmt::format("SizeMismatch {{ expected: {}, actual: {} }}", d.expected, d.actual);
                     },
                     [](const detail::InvalidRange& d) {
                       return fmt::format("InvalidRange {{ start: {}, end: {}, bytes: {} }}", d.start, d.end, d.bytes);
                     },
                     [](const detail::LimitExceeded& d) {
                       return fmt::format("LimitExceeded {{ limit: {}, actual: {} }}", d.limit, d.actual);
                     },
                     [](const detail::Unsupported& d) { return fmt::format("Unsupported({})", debug_quote(d.text)); },
                     [](const detail::InvalidCursor&) { return std::string("InvalidCursor"); },
                 },
                 detail_);
  return fmt::format("BlobError {{ context: {}, detail: {} }}", ctx, det);
}

std::string_view BlobError::kind_name() const {
  constexpr std::array<std::string_view, 8> kNames = {"blob.io",
                                                      "blob.not_found",
                                                      "blob.digest_mismatch",
                                                      "blob.size_mismatch",
                                                      "blob.invalid_range",
                                                      "blob.limit_exceeded",
                                                      "blob.unsupported",
                                                      "blob.invalid_cursor"};
  return kNames[detail_.index()];
}

core::Error BlobError::to_error() const {
  if (const IoError* io = cause()) return core::Error(to_string(), io->to_error(), std::string(kind_name()));
  return core::Error(to_string(), std::string(kind_name()));
}

}  // namespace didiz::storage::blob
