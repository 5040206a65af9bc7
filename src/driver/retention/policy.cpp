#include "driver/retention/policy.hpp"

namespace didiz::driver::retention {

namespace {

void feed_byte(std::uint64_t& state, std::uint8_t byte) {
  state ^= byte;
  state *= kFnvPrime;
}

void feed_u64(std::uint64_t& state, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) feed_byte(state, static_cast<std::uint8_t>(value >> (8 * i)));
}

void feed_text(std::uint64_t& state, std::string_view text) {
  feed_u64(state, text.size());
  for (char c : text) feed_byte(state, static_cast<std::uint8_t>(c));
}

struct SelectorFeed {
  std::uint64_t& state;
  void operator()(const AgeSelector& s) const { feed_u64(state, s.older_than_seconds); }
  void operator()(const SourceSelector& s) const { feed_text(state, s.name); }
  void operator()(const ResourcePrefixSelector& s) const { feed_text(state, s.prefix); }
  void operator()(const KeepLatestGroupsSelector& s) const { feed_u64(state, s.count); }
  void operator()(const CachedSelector&) const {}
  void operator()(const TrashSelector&) const {}
  void operator()(const OrphanSelector&) const {}
  void operator()(const VisibilitySelector& s) const { feed_byte(state, static_cast<std::uint8_t>(s.state)); }
};

std::vector<RetentionSelector> normalised(const std::vector<RetentionSelector>& list,
                                          const NameNormalizer& normalizer) {
  std::vector<RetentionSelector> out;
  out.reserve(list.size());
  for (const auto& selector : list) {
    const auto* prefix = std::get_if<ResourcePrefixSelector>(&selector);
    if (prefix && normalizer) {
      out.emplace_back(ResourcePrefixSelector{normalizer(prefix->prefix)});
    } else {
      out.push_back(selector);
    }
  }
  return out;
}

}  // namespace

void hash_selector_list(std::uint64_t& state, std::uint8_t side, const std::vector<RetentionSelector>& list) {
  feed_byte(state, side);
  feed_u64(state, list.size());
  for (const auto& selector : list) {
    feed_byte(state, static_cast<std::uint8_t>(selector.index()));
    std::visit(SelectorFeed{state}, selector);
  }
}

RetentionPolicy build_retention_policy(const std::vector<RetentionSelector>& keep,
                                       const std::vector<RetentionSelector>& expire,
                                       const NameNormalizer& normalizer) {
  RetentionPolicy policy{normalised(keep, normalizer), normalised(expire, normalizer), kFnvOffsetBasis};
  hash_selector_list(policy.fingerprint, 0, policy.keep);
  hash_selector_list(policy.fingerprint, 1, policy.expire);
  return policy;
}

}  // namespace didiz::driver::retention
