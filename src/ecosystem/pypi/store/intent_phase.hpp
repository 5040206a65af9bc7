#pragma once
// The writer of an ingress intent's "phase" member, for the finalize step that
// rewrites a pending intent as admitted. The record itself is read by the
// content store's StagedIntent reader.
//
// Pure function; safe from any thread.

#include "core/codec/json_writer.hpp"
#include "storage/meta/content/ingress_intent.hpp"

namespace didiz::pypi {

// Writes the member "phase" with its wire string ("pending", "admitted",
// "expired") into an open object (a comma first unless it is the first member).
void write_intent_phase(core::codec::JsonWriter& w, storage::meta::content::IntentPhase phase);

}  // namespace didiz::pypi
