#include "driver/index_description.hpp"

#include <algorithm>

#include "upstream/url_helpers.hpp"

namespace didiz::driver {
namespace {

using config::resolve::ResolvedIndex;

bool grants_write(const ResolvedIndex& index, std::int64_t now) {
  return std::any_of(index.tokens.begin(), index.tokens.end(), [&](const auto& token) {
    const bool live = !token.expires_at_unix || now < *token.expires_at_unix;
    return live && std::find(token.actions.begin(), token.actions.end(), config::model::TokenAction::kWrite) !=
                       token.actions.end();
  });
}

}  // namespace

std::vector<IndexDescription> describe_indexes(std::span<const ResolvedIndex> indexes, std::int64_t now_unix) {
  std::vector<IndexDescription> out;
  for (const auto& index : indexes) {
    IndexDescription d{index.name, index.route, index.ecosystem, {}, false, {}, std::nullopt, false, std::nullopt, {}, {}};
    if (const auto* cached = std::get_if<config::resolve::UpstreamBackedIndex>(&index.kind)) {
      d.kind = "cached";
      d.upstream_status = "configured";
      if (!cached->upstreams.empty()) d.upstream = upstream::redact_upstream_url(cached->upstreams.front().url);
      d.offline = cached->offline;
    } else if (std::holds_alternative<config::resolve::HostedIndex>(index.kind)) {
      d.kind = "hosted";
      d.uploads = grants_write(index, now_unix);
    } else {
      const auto& v = std::get<config::resolve::VirtualIndex>(index.kind);
      d.kind = "virtual";
      d.layers = v.layers;
      if (v.write_target) {
        d.upload_to = *v.write_target;
        const auto target = std::find_if(indexes.begin(), indexes.end(),
                                         [&](const auto& i) { return i.name == *v.write_target; });
        d.uploads = target != indexes.end() && grants_write(*target, now_unix);
      }
    }
    out.push_back(std::move(d));
  }
  return out;
}

}  // namespace didiz::driver
