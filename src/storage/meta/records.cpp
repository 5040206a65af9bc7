#include "storage/meta/records.hpp"

#include "core/codec/codec.hpp"
#include "core/try.hpp"
#include "storage/meta/content/stored_json.hpp"
#include "identity/revocation_reason.hpp"

namespace didiz::storage::meta {

namespace {

namespace codec = core::codec;
using codec::alt;
using codec::field;
using codec::record;
using codec::Tag;
using codec::variant_enum;

// ---- wire forms: the stored JSON shapes, described once for reading and writing ----

struct PutWire {
  std::string key;
  std::vector<std::uint8_t> value;
};
constexpr auto describe(Tag<PutWire>) {
  return record<PutWire>("Put", field("key", &PutWire::key), field("value", &PutWire::value));
}
struct DeleteWire {
  std::string key;
};
constexpr auto describe(Tag<DeleteWire>) { return record<DeleteWire>("Delete", field("key", &DeleteWire::key)); }
using MutationWire = std::variant<PutWire, DeleteWire>;
constexpr auto describe(Tag<MutationWire>) {
  return variant_enum<MutationWire>("DriverMutation", alt("put").named("Put"), alt("delete").named("Delete"))
      .internally_tagged("operation");
}

struct ActiveWire {};
using LiftedWire = DigestRevocation::Lifted;
}  // namespace

constexpr auto describe(Tag<DriverBlobReference>) {
  using R = DriverBlobReference;
  return record<R>("DriverBlobReference", field("sha256", &R::sha256), field("size", &R::size));
}

constexpr auto describe(Tag<DigestRevocation::Lifted>) {
  using R = DigestRevocation::Lifted;
  return record<R>("Lifted", field("lifted_by", &R::lifted_by), field("lifted_at_unix", &R::lifted_at_unix));
}

namespace {
using StateWire = std::variant<ActiveWire, LiftedWire>;
constexpr auto describe(Tag<StateWire>) {
  return variant_enum<StateWire>("DigestRevocationState", alt("active"), alt("lifted").named("Lifted"))
      .internally_tagged("status")
      .tag_by_position();
}
struct RevocationWire {
  content::DigestSet digest;
  std::string reason;
  std::string created_by;
  std::int64_t created_at_unix = 0;
  StateWire state;
  std::uint64_t revision = 0;
};
constexpr auto describe(Tag<RevocationWire>) {
  using R = RevocationWire;
  return record<R>("DigestRevocation", field("digest", &R::digest), field("reason", &R::reason),
                   field("created_by", &R::created_by), field("created_at_unix", &R::created_at_unix),
                   field("state", &R::state), field("revision", &R::revision));
}

struct RevocationOpWire {
  RevocationWire record;
};
constexpr auto describe(Tag<RevocationOpWire>) {
  return record<RevocationOpWire>("DigestRevocation", field("record", &RevocationOpWire::record));
}
using ServerMutationWire = std::variant<RevocationOpWire>;
constexpr auto describe(Tag<ServerMutationWire>) {
  return variant_enum<ServerMutationWire>("ServerMutation", alt("digest-revocation").named("DigestRevocation"))
      .internally_tagged("server-op");
}
}  // namespace

constexpr auto describe(Tag<CheckpointIdentity>) {
  using R = CheckpointIdentity;
  return record<R>("CheckpointIdentity", field("source", &R::source),
                   field("protocol_version", &R::protocol_version), field("schema_version", &R::schema_version));
}

constexpr auto describe(Tag<CheckpointManifest>) {
  using R = CheckpointManifest;
  return record<R>("CheckpointManifest", field("generation", &R::generation).defaulted(),
                   field("identity", &R::identity), field("serial", &R::serial), field("rows", &R::rows),
                   field("revocations", &R::revocations), field("blobs", &R::blobs), field("bytes", &R::bytes),
                   field("digest", &R::digest));
}

constexpr auto describe(Tag<CheckpointPin>) {
  using R = CheckpointPin;
  return record<R>("CheckpointPin", field("generation", &R::generation), field("started_at", &R::started_at),
                   field("expires_at", &R::expires_at));
}

namespace {

template <class T>
MetaResult<T> read(std::string_view bytes) {
  auto r = codec::read_json<T>(bytes);
  if (!r) return std::unexpected(MetaError::decode(r.error().display()));
  return std::move(*r);
}

RevocationWire to_wire(const DigestRevocation& r) {
  RevocationWire w{content::DigestSet{content::Sha256Hex{r.sha256}}, r.reason, r.created_by, r.created_at_unix,
                   ActiveWire{}, r.revision};
  if (r.lifted) w.state = *r.lifted;
  return w;
}

MetaResult<DigestRevocation> from_wire(RevocationWire w) {
  DigestRevocation r{std::move(w.digest.sha256.text), std::move(w.reason), std::move(w.created_by),
                     w.created_at_unix, std::nullopt, w.revision};
  if (auto* lifted = std::get_if<LiftedWire>(&w.state)) r.lifted = std::move(*lifted);
  DIDIZ_TRY_VOID(r.validate());
  return r;
}

}  // namespace

std::string DriverMutation::serialize_list(const std::vector<DriverMutation>& list) {
  std::vector<MutationWire> wire;
  wire.reserve(list.size());
  for (const auto& m : list) {
    if (m.operation == Operation::Put) {
      wire.emplace_back(PutWire{m.key, std::vector<std::uint8_t>(m.value.begin(), m.value.end())});
    } else {
      wire.emplace_back(DeleteWire{m.key});
    }
  }
  return codec::write_json(wire);
}

MetaResult<std::vector<DriverMutation>> DriverMutation::deserialize_list(std::string_view bytes) {
  auto wire = DIDIZ_TRY(read<std::vector<MutationWire>>(bytes));
  std::vector<DriverMutation> out;
  out.reserve(wire.size());
  for (auto& w : wire) {
    if (auto* put = std::get_if<PutWire>(&w)) {
      out.push_back(DriverMutation::put(std::move(put->key), std::string(put->value.begin(), put->value.end())));
    } else {
      out.push_back(DriverMutation::remove(std::move(std::get<DeleteWire>(w).key)));
    }
  }
  return out;
}

std::string DriverBlobReference::serialize_list(const std::vector<DriverBlobReference>& list) {
  return codec::write_json(list);
}

MetaResult<std::vector<DriverBlobReference>> DriverBlobReference::deserialize(std::string_view bytes) {
  return read<std::vector<DriverBlobReference>>(bytes);
}

std::string DigestRevocation::to_json() const { return codec::write_json(to_wire(*this)); }

MetaResult<DigestRevocation> DigestRevocation::from_json(std::string_view bytes) {
  auto wire = DIDIZ_TRY(read<RevocationWire>(bytes));
  return from_wire(std::move(wire));
}

MetaStatus DigestRevocation::validate() const {
  // The same rule the stored digest object is read with.
  if (auto digest = content::parse_sha256_hex(sha256); !digest) {
    return std::unexpected(MetaError::decode(digest.error().message()));
  }
  if (auto r = identity::validate_revocation_reason(reason); !r) {
    return std::unexpected(MetaError::decode(std::string(identity::message(r.error()))));
  }
  return {};
}

std::string CheckpointManifest::to_json() const { return codec::write_json(*this); }

MetaResult<CheckpointManifest> CheckpointManifest::from_json(std::string_view bytes) {
  return read<CheckpointManifest>(bytes);
}

std::string CheckpointPin::to_json() const { return codec::write_json(*this); }

MetaResult<CheckpointPin> CheckpointPin::from_json(std::string_view bytes) { return read<CheckpointPin>(bytes); }

std::string ServerMutation::to_json() const {
  return codec::write_json(ServerMutationWire{RevocationOpWire{to_wire(record)}});
}

MetaResult<std::optional<ServerMutation>> ServerMutation::deserialize(std::string_view bytes) {
  // Records of the other families ("pypi-op", "oci-op"), and bytes that are not
  // one JSON value, are simply not server mutations.
  auto value = codec::read_json<codec::Value>(bytes);
  if (!value || value->kind() != codec::Value::Kind::kObject || value->find("server-op") == nullptr) {
    return std::nullopt;
  }
  auto wire = DIDIZ_TRY(read<ServerMutationWire>(bytes));
  auto record = DIDIZ_TRY(from_wire(std::move(std::get<RevocationOpWire>(wire).record)));
  return ServerMutation{std::move(record)};
}

}  // namespace didiz::storage::meta
