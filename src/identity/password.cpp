#include "identity/password.hpp"

#include <argon2.h>
#include <openssl/rand.h>

#include <array>
#include <limits>
#include <optional>
#include <span>

#include "core/text/constant_time.hpp"
#include "identity/phc.hpp"

namespace didiz::identity {
namespace {

constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;
constexpr std::size_t kMaxStoredHashBytes = 64;

struct Derivation {
  argon2_type type = Argon2_id;
  std::uint32_t version = ARGON2_VERSION_13;
  std::uint32_t memory_kib = 0;
  std::uint32_t iterations = 0;
  std::uint32_t parallelism = 0;
};

// Runs one Argon2 derivation into `out`; false when Argon2 refuses the inputs.
bool derive(const Derivation& d, std::string_view password, std::string_view salt, std::span<std::uint8_t> out) {
  if (password.size() > std::numeric_limits<std::uint32_t>::max()) return false;
  argon2_context ctx{};
  ctx.out = out.data();
  ctx.outlen = static_cast<std::uint32_t>(out.size());
  // Argon2 reads but never writes the password and salt without the clearing flags.
  ctx.pwd = reinterpret_cast<std::uint8_t*>(const_cast<char*>(password.data()));
  ctx.pwdlen = static_cast<std::uint32_t>(password.size());
  ctx.salt = reinterpret_cast<std::uint8_t*>(const_cast<char*>(salt.data()));
  ctx.saltlen = static_cast<std::uint32_t>(salt.size());
  ctx.t_cost = d.iterations;
  ctx.m_cost = d.memory_kib;
  ctx.lanes = d.parallelism;
  ctx.threads = 1;  // the caller's pool thread does the work; no threads of our own
  ctx.version = d.version;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  return argon2_ctx(&ctx, d.type) == ARGON2_OK;
}

Derivation policy_derivation(const PasswordPolicy& policy) {
  return Derivation{Argon2_id, ARGON2_VERSION_13, policy.memory_kib(), policy.iterations(), policy.parallelism()};
}

// The verifier's derivation settings; nothing when they are not usable.
std::optional<Derivation> stored_derivation(const PhcString& phc) {
  Derivation d;
  if (phc.id == "argon2id") {
    d.type = Argon2_id;
  } else if (phc.id == "argon2i") {
    d.type = Argon2_i;
  } else if (phc.id == "argon2d") {
    d.type = Argon2_d;
  } else {
    return std::nullopt;
  }
  d.version = phc.version.value_or(ARGON2_VERSION_13);
  if (d.version != ARGON2_VERSION_10 && d.version != ARGON2_VERSION_13) return std::nullopt;
  // Only the three costs are meaningful here; a key id or associated data would
  // need inputs this system never has.
  for (const auto& [name, value] : phc.params) {
    if (name != "m" && name != "t" && name != "p") return std::nullopt;
  }
  auto m = phc.param("m");
  auto t = phc.param("t");
  auto p = phc.param("p");
  if (!m || !t || !p) return std::nullopt;
  auto mv = parse_phc_decimal(*m);
  auto tv = parse_phc_decimal(*t);
  auto pv = parse_phc_decimal(*p);
  if (!mv || !tv || !pv) return std::nullopt;
  d.memory_kib = *mv;
  d.iterations = *tv;
  d.parallelism = *pv;
  return d;
}

}  // namespace

PasswordPolicy PasswordPolicy::system() { return PasswordPolicy(19456, 2, 1); }

IdentityResult<PasswordPolicy> PasswordPolicy::make(std::uint32_t memory_kib, std::uint32_t iterations,
                                                    std::uint32_t parallelism) {
  bool valid = memory_kib >= 8 && parallelism >= 1 && parallelism <= 0xFFFFFF &&
               static_cast<std::uint64_t>(memory_kib) >= 8ull * parallelism && iterations >= 1;
  if (!valid) return std::unexpected(IdentityError::kCostOutOfRange);
  return PasswordPolicy(memory_kib, iterations, parallelism);
}

IdentityResult<std::string> hash_password_phc(const PasswordPolicy& policy, std::string_view password) {
  std::array<std::uint8_t, kSaltBytes> salt{};
  if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) {
    return std::unexpected(IdentityError::kHashingFailed);
  }
  std::string_view salt_bytes(reinterpret_cast<const char*>(salt.data()), salt.size());
  std::array<std::uint8_t, kHashBytes> hash{};
  if (!derive(policy_derivation(policy), password, salt_bytes, hash)) {
    return std::unexpected(IdentityError::kHashingFailed);
  }
  std::string out = "$argon2id$v=19$m=" + std::to_string(policy.memory_kib()) +
                    ",t=" + std::to_string(policy.iterations()) + ",p=" + std::to_string(policy.parallelism()) +
                    "$" + phc_b64_encode(salt_bytes) + "$" +
                    phc_b64_encode(std::string_view(reinterpret_cast<const char*>(hash.data()), hash.size()));
  return out;
}

void hash_password(const PasswordPolicy& policy, std::string_view password) {
  std::array<std::uint8_t, kSaltBytes> salt{};
  // Whatever the random source reports, the derivation must still cost its time.
  (void)RAND_bytes(salt.data(), static_cast<int>(salt.size()));
  std::array<std::uint8_t, kHashBytes> hash{};
  (void)derive(policy_derivation(policy),
               password, std::string_view(reinterpret_cast<const char*>(salt.data()), salt.size()), hash);
}

PasswordVerification verify_password_hash(const PasswordPolicy& policy, std::string_view verifier,
                                          std::string_view password) {
  auto phc = parse_phc(verifier);
  if (!phc || !phc->salt || !phc->hash) return PasswordVerification::kMismatch;
  auto derivation = stored_derivation(*phc);
  if (!derivation) return PasswordVerification::kMismatch;
  auto salt = phc_b64_decode(*phc->salt);
  auto stored = phc_b64_decode(*phc->hash);
  if (!salt || !stored || stored->empty() || stored->size() > kMaxStoredHashBytes) {
    return PasswordVerification::kMismatch;
  }
  std::array<std::uint8_t, kMaxStoredHashBytes> computed{};
  std::span<std::uint8_t> out(computed.data(), stored->size());
  if (!derive(*derivation, password, *salt, out)) return PasswordVerification::kMismatch;
  std::string_view computed_view(reinterpret_cast<const char*>(out.data()), out.size());
  if (!core::text::constant_time_equals(computed_view, *stored)) return PasswordVerification::kMismatch;

  bool current = phc->id == "argon2id" && phc->version == ARGON2_VERSION_13 &&
                 derivation->memory_kib == policy.memory_kib() && derivation->iterations == policy.iterations() &&
                 derivation->parallelism == policy.parallelism() && stored->size() == kHashBytes;
  return current ? PasswordVerification::kCurrent : PasswordVerification::kOutdated;
}

NewPasswordLength check_new_password_length(std::string_view password) {
  // Scalar values: every byte that does not continue a UTF-8 sequence starts one.
  std::size_t chars = 0;
  for (unsigned char c : password) {
    if ((c & 0xC0) != 0x80) ++chars;
  }
  if (chars < kMinNewPasswordChars) return NewPasswordLength::kTooShort;
  if (chars > kMaxNewPasswordChars) return NewPasswordLength::kTooLong;
  return NewPasswordLength::kAcceptable;
}

}  // namespace didiz::identity
