#pragma once
// The bounded worker on which every password derivation runs.
//
// An Argon2id derivation under the system policy takes 19 MiB and tens of
// milliseconds of CPU, so derivations are kept off the I/O threads and bounded
// twice: admission (8 at once, refused at once beyond that with "password
// derivation capacity exhausted", never queued) and workers (4 running at once
// on the blocking pool; an admitted derivation waits its turn). The password is
// copied into the job and the copy is wiped when the job ends.
//
// Thread-safety: copies share both bounds and may be used from any thread.

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>

#include "core/async/blocking_pool.hpp"
#include "core/async/semaphore.hpp"
#include "core/error.hpp"
#include "identity/password.hpp"

namespace didiz::app::operator_commands {

inline constexpr std::size_t kPasswordDerivationCapacity = 8;
inline constexpr std::size_t kPasswordWorkers = 4;

// Overwrites every byte the string's buffer holds, inline ones included, so that
// a password does not outlive its use in memory that is later reused.
void wipe_secret(std::string& text);

class PasswordWorker {
 public:
  // `pool` must outlive every derivation started through this worker.
  explicit PasswordWorker(core::async::BlockingPool& pool,
                          identity::PasswordPolicy policy = identity::PasswordPolicy::system());

  // A new PHC verifier for `password`: "password derivation capacity
  // exhausted" when 8 derivations are already admitted; the hashing failure
  // otherwise.
  boost::asio::awaitable<core::Result<std::string>> hash_password(std::string password) const;

 private:
  core::async::BlockingPool* pool_;
  identity::PasswordPolicy policy_;
  core::async::Semaphore capacity_;
  core::async::Semaphore workers_;
};

}  // namespace didiz::app::operator_commands
