#include "driver/state/serving_core.hpp"

#include <openssl/crypto.h>

namespace didiz::driver::state {

namespace {
void wipe(std::string& s) {
  s.resize(s.capacity());
  OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}
}  // namespace

void wipe_token_realm(identity::TokenRealm& realm) {
  // The realm's key is its own buffer; overwrite those bytes before the
  // string frees them.
  std::string_view key = realm.key();
  if (!key.empty()) OPENSSL_cleanse(const_cast<char*>(key.data()), key.size());
}

TokenRealmHolder::~TokenRealmHolder() { wipe_token_realm(realm_); }

SessionSealer::~SessionSealer() {
  wipe(keys_.session_payload);
  wipe(keys_.login_payload);
}

std::int64_t ServingCore::now_unix() const {
  if (clock) return clock();
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace didiz::driver::state
