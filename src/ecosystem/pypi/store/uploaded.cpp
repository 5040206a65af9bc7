#include "ecosystem/pypi/store/uploaded.hpp"

namespace didiz::pypi {

std::string serialize_uploaded(const Uploaded& record) { return core::codec::write_json(record); }

core::codec::DecodeResult<Uploaded> deserialize_uploaded(std::string_view bytes) {
  return core::codec::read_json<Uploaded>(bytes);
}

}  // namespace didiz::pypi

namespace didiz::core::codec {

namespace {
class PresenceSink final : public Sink {
 public:
  explicit PresenceSink(pypi::PresenceMarker* target) : target_(target) {}
  bool on_event(Decoder& d, const Event& e) override {
    if (e.kind == EventKind::kNull) {
      target_->present = false;
      return d.finish();
    }
    target_->present = true;
    return d.push<IgnoreSink>()->on_event(d, e);
  }
  bool child_done(Decoder& d) override { return d.finish(); }

 private:
  pypi::PresenceMarker* target_;
};
}  // namespace

Sink* Codec<pypi::PresenceMarker>::push(Decoder& d, pypi::PresenceMarker* t) { return d.push<PresenceSink>(t); }

}  // namespace didiz::core::codec
