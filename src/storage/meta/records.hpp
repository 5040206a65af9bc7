#pragma once
// Records the store engine keeps in its own tables, with their JSON codecs.
//
// Writers emit compact JSON with the keys in field order; readers follow the
// conventions of record_json.hpp and fail with MetaError::Decode.
//
// Thread-safety: plain values.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "storage/meta/error.hpp"

namespace didiz::storage::meta {

// One change of an ecosystem row: a put of `value` under `key`, or its deletion.
struct DriverMutation {
  enum class Operation { Put, Delete };
  Operation operation = Operation::Put;
  std::string key;
  std::string value;  // bytes; empty for a delete

  static DriverMutation put(std::string key, std::string value) {
    return {Operation::Put, std::move(key), std::move(value)};
  }
  static DriverMutation remove(std::string key) { return {Operation::Delete, std::move(key), {}}; }
  bool operator==(const DriverMutation&) const = default;

  // A JSON array of mutations; the value bytes are written as an array of numbers.
  static std::string serialize_list(const std::vector<DriverMutation>& list);
  static MetaResult<std::vector<DriverMutation>> deserialize_list(std::string_view bytes);
};

// A blob a journalled change references.
struct DriverBlobReference {
  std::string sha256;  // 64 lowercase hexadecimal characters
  std::uint64_t size = 0;

  auto operator<=>(const DriverBlobReference&) const = default;
  static std::string serialize_list(const std::vector<DriverBlobReference>& list);
  static MetaResult<std::vector<DriverBlobReference>> deserialize(std::string_view bytes);
};

// A revoked artifact digest, as journalled and checkpointed.
struct DigestRevocation {
  struct Lifted {
    std::string lifted_by;
    std::int64_t lifted_at_unix = 0;
    bool operator==(const Lifted&) const = default;
  };
  std::string sha256;  // the revoked digest
  std::string reason;
  std::string created_by;
  std::int64_t created_at_unix = 0;
  std::optional<Lifted> lifted;  // none while the revocation is active
  std::uint64_t revision = 0;

  bool operator==(const DigestRevocation&) const = default;
  // The key of the revocation tables: "sha256:" and the digest.
  std::string key() const { return "sha256:" + sha256; }
  std::string to_json() const;
  // Reads the record and applies validate(): a stored record is trusted no
  // further than a new one.
  static MetaResult<DigestRevocation> from_json(std::string_view bytes);
  // The digest is 64 lowercase hex characters; the reason is not blank and at
  // most 2048 bytes. MetaError::Decode with the rule's text otherwise.
  MetaStatus validate() const;
};

struct CheckpointIdentity {
  std::string source;
  std::uint16_t protocol_version = 0;
  std::uint32_t schema_version = 0;
  bool operator==(const CheckpointIdentity&) const = default;
};

// What a published checkpoint holds and how to verify it.
struct CheckpointManifest {
  std::uint64_t generation = 0;
  CheckpointIdentity identity;
  std::uint64_t serial = 0;
  std::uint64_t rows = 0;
  std::uint64_t revocations = 0;
  std::uint64_t blobs = 0;
  std::uint64_t bytes = 0;
  std::string digest;

  bool operator==(const CheckpointManifest&) const = default;
  std::string to_json() const;
  static MetaResult<CheckpointManifest> from_json(std::string_view bytes);
};

// The generation a peer is transferring, and until when.
struct CheckpointPin {
  std::uint64_t generation = 0;
  std::int64_t started_at = 0;
  std::int64_t expires_at = 0;

  bool operator==(const CheckpointPin&) const = default;
  std::string to_json() const;
  static MetaResult<CheckpointPin> from_json(std::string_view bytes);
};

// A server-wide change that replicas must apply; the only one is a digest
// revocation's new state. Tagged by the member "server-op".
struct ServerMutation {
  DigestRevocation record;

  std::string to_json() const;
  // None when the bytes are not a server mutation at all (another family's
  // record, or not JSON); an error when they claim to be one and cannot be read.
  static MetaResult<std::optional<ServerMutation>> deserialize(std::string_view bytes);
};

}  // namespace didiz::storage::meta
