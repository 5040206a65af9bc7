#pragma once
// Password verifiers: Argon2id hashes written as PHC strings.
//
// The store keeps only verifiers, never passwords. hash_password_phc makes a
// verifier under a policy; verify_password_hash checks a presented password and
// says whether the verifier still follows the policy (Outdated ones are replaced
// after a successful sign-in); hash_password spends one derivation and keeps
// nothing, so that a sign-in for an unknown name costs what a real one costs.
//
// All three burn CPU time and the policy's memory (19 MiB under the system
// policy) for the duration of the call: run them on the blocking pool behind
// the password worker's permits, never on an I/O thread. They hold no shared
// state and may run on several threads at once.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "identity/error.hpp"

namespace didiz::identity {

// Argon2 costs. Construct through make(), which refuses what Argon2 would.
class PasswordPolicy {
 public:
  // The system's policy: 19456 KiB, 2 passes, 1 lane. There is no setting for it.
  static PasswordPolicy system();

  // Valid when memory_kib >= 8, 1 <= parallelism <= 0xFFFFFF,
  // memory_kib >= 8 * parallelism and iterations >= 1; else kCostOutOfRange.
  static IdentityResult<PasswordPolicy> make(std::uint32_t memory_kib, std::uint32_t iterations,
                                             std::uint32_t parallelism);

  std::uint32_t memory_kib() const { return memory_kib_; }
  std::uint32_t iterations() const { return iterations_; }
  std::uint32_t parallelism() const { return parallelism_; }

 private:
  PasswordPolicy(std::uint32_t m, std::uint32_t t, std::uint32_t p) : memory_kib_(m), iterations_(t), parallelism_(p) {}
  std::uint32_t memory_kib_;
  std::uint32_t iterations_;
  std::uint32_t parallelism_;
};

enum class PasswordVerification : std::uint8_t {
  kCurrent,   // matches, and the verifier follows the policy exactly
  kOutdated,  // matches, but was made with other settings; may be replaced
  kMismatch,  // does not match, or the stored text is not a usable verifier
};

// A new verifier: "$argon2id$v=19$m=<m>,t=<t>,p=<p>$<salt>$<hash>" with a fresh
// 16-byte salt and a 32-byte hash. kHashingFailed when the random source or the
// derivation fails. The password bytes are used as given: no trimming or limit.
IdentityResult<std::string> hash_password_phc(const PasswordPolicy& policy, std::string_view password);

// One derivation under the policy with a fresh salt; the result is discarded.
void hash_password(const PasswordPolicy& policy, std::string_view password);

// Checks `password` against the stored `verifier`. Never fails: anything that is
// not a usable argon2id/argon2i/argon2d verifier (version 16 or 19, or none,
// which reads as 19; costs m, t and p present; a salt and a hash of at most 64
// bytes) is a mismatch.
PasswordVerification verify_password_hash(const PasswordPolicy& policy, std::string_view verifier,
                                          std::string_view password);

// Bounds of a new password, counted in Unicode scalar values.
inline constexpr std::size_t kMinNewPasswordChars = 15;
inline constexpr std::size_t kMaxNewPasswordChars = 1024;

enum class NewPasswordLength : std::uint8_t { kAcceptable, kTooShort, kTooLong };

// Whether a new password's length lies within the bounds. Passwords presented
// for checking are never length-checked.
NewPasswordLength check_new_password_length(std::string_view password);

}  // namespace didiz::identity
