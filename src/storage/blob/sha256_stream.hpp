#pragma once
// A running SHA-256 over bytes fed a part at a time, for content hashed while
// it is written or read rather than held whole.
//
// Thread-safety: one owner at a time; movable, not copyable.

#include <memory>
#include <string>
#include <string_view>

namespace didiz::storage::blob {

class Sha256Stream {
 public:
  Sha256Stream();
  Sha256Stream(Sha256Stream&&) noexcept;
  Sha256Stream& operator=(Sha256Stream&&) noexcept;
  ~Sha256Stream();

  void update(std::string_view bytes);
  // The digest of everything fed so far as 64 lowercase hexadecimal characters.
  // Ends the stream: REQUIRES no further update().
  std::string finish_hex();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace didiz::storage::blob
