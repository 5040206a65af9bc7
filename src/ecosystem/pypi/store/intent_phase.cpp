#include "ecosystem/pypi/store/intent_phase.hpp"

namespace didiz::pypi {

void write_intent_phase(core::codec::JsonWriter& w, storage::meta::content::IntentPhase phase) {
  using storage::meta::content::IntentPhase;
  w.key("phase");
  switch (phase) {
    case IntentPhase::Pending:
      w.string("pending");
      break;
    case IntentPhase::Admitted:
      w.string("admitted");
      break;
    case IntentPhase::Expired:
      w.string("expired");
      break;
  }
}

}  // namespace didiz::pypi
