#include "driver/state/serving_core.hpp"

#include <openssl/crypto.h>

namespace didiz::driver::state {


void wipe_token_realm(identity::TokenRealm& realm) {
  // The realm's key is its own buffer; overwrite those bytes before the
  // string frees them.
  std::string_view key = realm.key();
  if (!key.empty()) OPENSSL_cleanse(const_cast<char*>(key.data()), key.size());
}

TokenRealmHolder::~TokenRealmHolder() { wipe_token_realm(realm_); }

SessionSealerHolder::~SessionSealerHolder() {
  // The sealer is two plain key arrays.
  OPENSSL_cleanse(&sealer_, sizeof(sealer_));
}

std::int64_t ServingCore::now_unix() const {
  if (clock) return clock();
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace didiz::driver::state
