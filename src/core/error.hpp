#pragma once
// Error chain shared by every component.
//
// An Error is a display text ("message") with an optional machine-readable kind
// and an optional cause, itself an Error. Call sites wrap a failure with a short
// imperative phrase through context(), so that a failed command can report the
// outermost phrase first and every cause under "Caused by:".
//
// Components keep their own error kinds (enumerations whose values carry the
// exact operator-facing texts) and convert into Error at their boundary; the
// kind string lets callers test for a specific failure without parsing text.
//
// Thread-safety: Error is an immutable value once built; copies share the cause
// chain, which is never mutated.

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace didiz::core {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message, std::string kind = {})
      : kind_(std::move(kind)), message_(std::move(message)) {}

  // A new error whose cause is `cause`.
  Error(std::string message, Error cause, std::string kind = {})
      : kind_(std::move(kind)),
        message_(std::move(message)),
        cause_(std::make_shared<const Error>(std::move(cause))) {}

  const std::string& message() const { return message_; }
  const std::string& kind() const { return kind_; }
  // The direct cause, or nullptr.
  const Error* cause() const { return cause_.get(); }

  // Wraps this error under a context phrase: the phrase becomes the outer message.
  Error context(std::string phrase) const& { return Error(std::move(phrase), *this); }
  Error context(std::string phrase) && { return Error(std::move(phrase), std::move(*this)); }

  // True when this error or any of its causes has the given kind.
  bool chain_has_kind(std::string_view kind) const;
  // Messages from the outermost to the innermost.
  std::vector<std::string> chain() const;

 private:
  std::string kind_;
  std::string message_;
  std::shared_ptr<const Error> cause_;
};

template <class T>
using Result = std::expected<T, Error>;

using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message, std::string kind = {}) {
  return std::unexpected<Error>(Error(std::move(message), std::move(kind)));
}

// Wraps the error of a failed result under `phrase`; passes a success through.
template <class T>
Result<T> with_context(Result<T>&& r, std::string_view phrase) {
  if (r) return std::move(r);
  return std::unexpected<Error>(std::move(r.error()).context(std::string(phrase)));
}

// The report of a failed command: "Error: <message>", and when there are causes a
// blank line, "Caused by:" and the causes, one indented four spaces when there is
// exactly one, otherwise numbered from 0 and right-aligned in five columns. The
// later lines of a multi-line cause stand under its first line (four or seven
// spaces in); the outermost message is written as it is.
// The text ends with a line feed.
std::string render_error_report(const Error& error);

}  // namespace didiz::core
