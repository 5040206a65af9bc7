#pragma once
// One file entry of a simple-API JSON project page, and the value forms it
// shares with other records.
//
// The same written form is what upstream pages carry, what clients receive and
// what uploaded-file records store, so the writer is exact: members in a fixed
// order, "hashes" always (sorted), "yanked" and "core-metadata" always,
// "dist-info-metadata" only beside a metadata marker that is not false, null and
// absence collapsed for "requires-python", "size", "upload-time" and "gpg-sig"
// but kept apart for "provenance". Every entry read goes through
// normalize_file_digests, so a "sha256" digest is lower-case hexadecimal or
// gone.
//
// Values; safe to share between threads once built.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/codec/codec.hpp"

namespace didiz::pypi {

// Hash name -> digest, iterated (and written) in ascending byte order of names.
using DigestMap = std::map<std::string, std::string>;

struct YankState {
  enum class Kind : std::uint8_t { NotYanked, Yanked, YankedWithReason };
  Kind kind = Kind::NotYanked;
  std::string reason;  // YankedWithReason only; may be empty

  static YankState not_yanked() { return {}; }
  static YankState yanked() { return {Kind::Yanked, {}}; }
  static YankState with_reason(std::string r) { return {Kind::YankedWithReason, std::move(r)}; }
  bool is_yanked() const { return kind != Kind::NotYanked; }
  friend bool operator==(const YankState&, const YankState&) = default;
};

struct MetadataMarker {
  enum class Kind : std::uint8_t { NotAvailable, Available, AvailableWithHashes };
  Kind kind = Kind::NotAvailable;
  DigestMap hashes;  // AvailableWithHashes only

  static MetadataMarker not_available() { return {}; }
  static MetadataMarker available() { return {Kind::Available, {}}; }
  static MetadataMarker with_hashes(DigestMap h) { return {Kind::AvailableWithHashes, std::move(h)}; }
  friend bool operator==(const MetadataMarker&, const MetadataMarker&) = default;
};

struct ProvenanceLink {
  enum class Kind : std::uint8_t { Absent, Null, Url };
  Kind kind = Kind::Absent;
  std::string url;  // Url only

  static ProvenanceLink absent() { return {}; }
  static ProvenanceLink null() { return {Kind::Null, {}}; }
  static ProvenanceLink of(std::string u) { return {Kind::Url, std::move(u)}; }
  friend bool operator==(const ProvenanceLink&, const ProvenanceLink&) = default;
};

struct IncomingFile {
  std::string filename;
  std::string url;  // as given: absolute or relative to the page
  DigestMap hashes;
  std::optional<std::string> requires_python;
  std::optional<std::uint64_t> size;
  std::optional<std::string> upload_time;  // verbatim
  YankState yanked;
  MetadataMarker core_metadata;
  MetadataMarker dist_info_metadata;
  std::optional<bool> gpg_sig;
  ProvenanceLink provenance;

  // The "core-metadata" marker unless it is NotAvailable, else the
  // "dist-info-metadata" one: what both keys are written with.
  const MetadataMarker& effective_metadata() const;

  friend bool operator==(const IncomingFile&, const IncomingFile&) = default;
};

// Lower-cases a "sha256" entry of 64 hexadecimal characters; removes one of any
// other form. Other names are left alone ("SHA256" is another name).
void normalize_sha256_digest(DigestMap& hashes);
// normalize_sha256_digest on "hashes", then on each marker with hashes
// ("core-metadata" first).
void normalize_file_digests(IncomingFile& file);

// Reads one entry from JSON text (only whitespace may follow); the result is
// normalised. Errors carry the position.
core::codec::DecodeResult<IncomingFile> read_incoming_file(std::string_view json);
// Appends the written form of `file` to `w`'s output.
void write_incoming_file(core::codec::JsonWriter& w, const IncomingFile& file);
std::string write_incoming_file(const IncomingFile& file);
// Writes the member "yanked" (key and value) into an open object: false, true
// or the reason. File overrides write their member with it too.
void write_yank_state_member(core::codec::JsonWriter& w, const YankState& state);
void write_metadata_marker_member(core::codec::JsonWriter& w, std::string_view key, const MetadataMarker& marker);

constexpr auto describe(core::codec::Tag<IncomingFile>) {
  using R = IncomingFile;
  namespace c = core::codec;
  return c::record<R>(
      "IncomingFile", c::field("filename", &R::filename), c::field("url", &R::url),
      c::field("hashes", &R::hashes).defaulted(), c::field("requires-python", &R::requires_python).defaulted(),
      c::field("size", &R::size).defaulted(), c::field("upload-time", &R::upload_time).defaulted(),
      c::field("yanked", &R::yanked).defaulted(), c::field("core-metadata", &R::core_metadata).defaulted(),
      c::field("dist-info-metadata", &R::dist_info_metadata).defaulted(), c::field("gpg-sig", &R::gpg_sig).defaulted(),
      c::field("provenance", &R::provenance).defaulted());
}

}  // namespace didiz::pypi

namespace didiz::core::codec {

// false / true / a reason string; "a boolean or a reason string" otherwise.
template <>
struct Codec<pypi::YankState> {
  static bool read_scalar(Decoder& d, const Event& e, pypi::YankState* t);
  static Sink* push(Decoder& d, pypi::YankState* t);
  static void write(JsonWriter& w, const pypi::YankState& v);
};

// false / true / an object of string digests; "a boolean or a hashes object" otherwise.
template <>
struct Codec<pypi::MetadataMarker> {
  static Sink* push(Decoder& d, pypi::MetadataMarker* t);
  static void write(JsonWriter& w, const pypi::MetadataMarker& v);
};

// null / a string (absence is the field's default).
template <>
struct Codec<pypi::ProvenanceLink> {
  static bool read_scalar(Decoder& d, const Event& e, pypi::ProvenanceLink* t);
  static Sink* push(Decoder& d, pypi::ProvenanceLink* t);
  static void write(JsonWriter& w, const pypi::ProvenanceLink& v);
};

// Reads by the record description, then normalises the digests; writes the
// exact form of write_incoming_file.
template <>
struct Codec<pypi::IncomingFile> {
  static Sink* push(Decoder& d, pypi::IncomingFile* t);
  static void write(JsonWriter& w, const pypi::IncomingFile& v) { pypi::write_incoming_file(w, v); }
};

}  // namespace didiz::core::codec
