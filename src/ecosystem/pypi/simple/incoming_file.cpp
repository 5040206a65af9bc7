#include "ecosystem/pypi/simple/incoming_file.hpp"

namespace didiz::pypi {

namespace codec = core::codec;

const MetadataMarker& IncomingFile::effective_metadata() const {
  return core_metadata.kind != MetadataMarker::Kind::NotAvailable ? core_metadata : dist_info_metadata;
}

void normalize_sha256_digest(DigestMap& hashes) {
  auto it = hashes.find("sha256");
  if (it == hashes.end()) return;
  std::string& digest = it->second;
  bool hex = digest.size() == 64;
  for (std::size_t i = 0; hex && i < digest.size(); ++i) {
    const char c = digest[i];
    hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  }
  if (!hex) {
    hashes.erase(it);
    return;
  }
  for (char& c : digest) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
}

void normalize_file_digests(IncomingFile& file) {
  normalize_sha256_digest(file.hashes);
  if (file.core_metadata.kind == MetadataMarker::Kind::AvailableWithHashes) {
    normalize_sha256_digest(file.core_metadata.hashes);
  }
  if (file.dist_info_metadata.kind == MetadataMarker::Kind::AvailableWithHashes) {
    normalize_sha256_digest(file.dist_info_metadata.hashes);
  }
}

codec::DecodeResult<IncomingFile> read_incoming_file(std::string_view json) {
  return codec::read_json<IncomingFile>(json);
}

void write_yank_state_member(codec::JsonWriter& w, const YankState& state) {
  w.key("yanked");
  codec::Codec<YankState>::write(w, state);
}

void write_metadata_marker_member(codec::JsonWriter& w, std::string_view key, const MetadataMarker& marker) {
  w.key(key);
  codec::Codec<MetadataMarker>::write(w, marker);
}

void write_incoming_file(codec::JsonWriter& w, const IncomingFile& f) {
  w.begin_object();
  w.key("filename");
  w.string(f.filename);
  w.key("url");
  w.string(f.url);
  w.key("hashes");
  codec::Codec<DigestMap>::write(w, f.hashes);
  if (f.requires_python) {
    w.key("requires-python");
    w.string(*f.requires_python);
  }
  if (f.size) {
    w.key("size");
    w.unsigned_integer(*f.size);
  }
  if (f.upload_time) {
    w.key("upload-time");
    w.string(*f.upload_time);
  }
  write_yank_state_member(w, f.yanked);
  const MetadataMarker& marker = f.effective_metadata();
  write_metadata_marker_member(w, "core-metadata", marker);
  if (marker.kind != MetadataMarker::Kind::NotAvailable) write_metadata_marker_member(w, "dist-info-metadata", marker);
  if (f.gpg_sig) {
    w.key("gpg-sig");
    w.boolean(*f.gpg_sig);
  }
  if (f.provenance.kind != ProvenanceLink::Kind::Absent) {
    w.key("provenance");
    codec::Codec<ProvenanceLink>::write(w, f.provenance);
  }
  w.end_object();
}

std::string write_incoming_file(const IncomingFile& file) {
  std::string out;
  codec::JsonWriter w(out);
  write_incoming_file(w, file);
  return out;
}

}  // namespace didiz::pypi

namespace didiz::core::codec {

namespace {

// A value read from the one event that starts it.
template <class T, bool (*Read)(Decoder&, const Event&, T*)>
class OneEventSink final : public Sink {
 public:
  explicit OneEventSink(T* target) : target_(target) {}
  bool on_event(Decoder& d, const Event& e) override {
    if (!Read(d, e, target_)) return false;
    return d.finish();
  }

 private:
  T* target_;
};

class MetadataMarkerSink final : public Sink {
 public:
  explicit MetadataMarkerSink(pypi::MetadataMarker* target) : target_(target) {}
  bool on_event(Decoder& d, const Event& e) override {
    using Kind = pypi::MetadataMarker::Kind;
    if (e.kind == EventKind::kBool) {
      *target_ = e.b ? pypi::MetadataMarker::available() : pypi::MetadataMarker::not_available();
      return d.finish();
    }
    if (e.kind == EventKind::kBeginObject) {
      target_->kind = Kind::AvailableWithHashes;
      target_->hashes.clear();
      return Codec<pypi::DigestMap>::push(d, &target_->hashes)->on_event(d, e);
    }
    return detail::fail_invalid_type(d, e, "a boolean or a hashes object");
  }
  bool child_done(Decoder& d) override { return d.finish(); }

 private:
  pypi::MetadataMarker* target_;
};

class IncomingFileSink final : public Sink {
 public:
  explicit IncomingFileSink(pypi::IncomingFile* target) : target_(target) {}
  bool on_event(Decoder& d, const Event& e) override {
    return detail::push_record(d, target_, &detail::record_table<pypi::IncomingFile>())->on_event(d, e);
  }
  bool child_done(Decoder& d) override {
    pypi::normalize_file_digests(*target_);
    return d.finish();
  }

 private:
  pypi::IncomingFile* target_;
};

}  // namespace

bool Codec<pypi::YankState>::read_scalar(Decoder& d, const Event& e, pypi::YankState* t) {
  if (e.kind == EventKind::kBool) {
    *t = e.b ? pypi::YankState::yanked() : pypi::YankState::not_yanked();
    return true;
  }
  if (e.kind == EventKind::kString) {
    *t = pypi::YankState::with_reason(std::string(e.s));
    return true;
  }
  return detail::fail_invalid_type(d, e, "a boolean or a reason string");
}

Sink* Codec<pypi::YankState>::push(Decoder& d, pypi::YankState* t) {
  return d.push<OneEventSink<pypi::YankState, &Codec<pypi::YankState>::read_scalar>>(t);
}

void Codec<pypi::YankState>::write(JsonWriter& w, const pypi::YankState& v) {
  switch (v.kind) {
    case pypi::YankState::Kind::NotYanked:
      w.boolean(false);
      break;
    case pypi::YankState::Kind::Yanked:
      w.boolean(true);
      break;
    case pypi::YankState::Kind::YankedWithReason:
      w.string(v.reason);
      break;
  }
}

Sink* Codec<pypi::MetadataMarker>::push(Decoder& d, pypi::MetadataMarker* t) { return d.push<MetadataMarkerSink>(t); }

void Codec<pypi::MetadataMarker>::write(JsonWriter& w, const pypi::MetadataMarker& v) {
  switch (v.kind) {
    case pypi::MetadataMarker::Kind::NotAvailable:
      w.boolean(false);
      break;
    case pypi::MetadataMarker::Kind::Available:
      w.boolean(true);
      break;
    case pypi::MetadataMarker::Kind::AvailableWithHashes:
      Codec<pypi::DigestMap>::write(w, v.hashes);
      break;
  }
}

bool Codec<pypi::ProvenanceLink>::read_scalar(Decoder& d, const Event& e, pypi::ProvenanceLink* t) {
  if (e.kind == EventKind::kNull) {
    *t = pypi::ProvenanceLink::null();
    return true;
  }
  if (e.kind == EventKind::kString) {
    *t = pypi::ProvenanceLink::of(std::string(e.s));
    return true;
  }
  return detail::fail_invalid_type(d, e, "a string");
}

Sink* Codec<pypi::ProvenanceLink>::push(Decoder& d, pypi::ProvenanceLink* t) {
  return d.push<OneEventSink<pypi::ProvenanceLink, &Codec<pypi::ProvenanceLink>::read_scalar>>(t);
}

void Codec<pypi::ProvenanceLink>::write(JsonWriter& w, const pypi::ProvenanceLink& v) {
  if (v.kind == pypi::ProvenanceLink::Kind::Url) {
    w.string(v.url);
  } else {
    w.null();
  }
}

Sink* Codec<pypi::IncomingFile>::push(Decoder& d, pypi::IncomingFile* t) { return d.push<IncomingFileSink>(t); }

}  // namespace didiz::core::codec
