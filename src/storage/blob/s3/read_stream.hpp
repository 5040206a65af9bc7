#pragma once
// BlobReadStream: the body of an S3 read, held to the length of its range.
//
// It passes the chunks of an S3 body on unchanged (never split or merged) and
// counts them: a body that yields more than end - start bytes fails as soon
// as the count passes the declared length ("blob stream declared N bytes but
// yielded at least M"), one that ends early fails at its end ("blob stream
// declared N bytes but yielded M"). Failures of the body arrive converted,
// without a digest, and carry the context backend "s3", operation open and
// the digest. After a failure or the end it yields nothing more.
//
// Thread-safety: owned by one reader.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "storage/blob/error.hpp"
#include "storage/blob/s3/client.hpp"

namespace didiz::storage::blob::s3 {

class BlobReadStream {
 public:
  BlobReadStream(S3BodyStream body, std::uint64_t declared, std::string digest)
      : body_(std::move(body)), declared_(declared), digest_(std::move(digest)) {}

  // The next chunk, nothing at the end, or the failure.
  boost::asio::awaitable<BlobResult<std::optional<std::string>>> next();

  std::uint64_t declared() const { return declared_; }
  std::uint64_t seen() const { return seen_; }

 private:
  BlobError fail(BlobError e) const;
  S3BodyStream body_;
  std::uint64_t declared_;
  std::uint64_t seen_ = 0;
  std::string digest_;
  bool done_ = false;
};

}  // namespace didiz::storage::blob::s3
