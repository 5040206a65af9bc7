// Fuzzes the streaming rewrite of upstream JSON project pages. The first byte
// picks where the page is cut in two; the rest is the page. Whatever the
// bytes, the rewrite keeps its promises: the page fed whole, cut in two and
// (for small pages) fed one byte at a time gives the same verdict, and on
// success the same output and summary; a page that succeeds comes out as one
// well-formed JSON object; every record has a 64-digit lower-case sha256.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "core/text/hex.hpp"
#include "core/url/url.hpp"
#include "ecosystem/pypi/simple/page_json_checker.hpp"
#include "ecosystem/pypi/simple/page_stream.hpp"

namespace pypi = didiz::pypi;

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

const pypi::PageTransformContext& context() {
  static const pypi::PageTransformContext c = [] {
    pypi::PageTransformContext ctx;
    ctx.route = "team/catalog";
    ctx.project = "demo";
    ctx.base_url = *didiz::core::url::Url::parse("https://up.example/simple/demo/");
    pypi::IncomingFile hosted;
    hosted.filename = "demo-9.0.tar.gz";
    hosted.url = "/team/catalog/files/" + std::string(64, 'b') + "/demo-9.0.tar.gz";
    hosted.hashes = {{"sha256", std::string(64, 'b')}};
    ctx.hosted_files = {hosted};
    ctx.extra_versions = {"9.0", "not-a-version"};
    ctx.withheld_upstream_names = {"demo-9.0.tar.gz", "demo-hidden.tar.gz"};
    ctx.yanked_overrides = {{"demo-1.0.tar.gz", pypi::YankState::with_reason("override")}};
    ctx.known_metadata_digests = {{std::string(64, 'a'), std::string(64, 'c')}};
    ctx.policy.settings["pypi.allow-versions"] = ">=0.5";
    ctx.policy.settings["pypi.remote-metadata-mode"] = "proxy";
    ctx.policy.max_artifact_size_bytes = 1 << 20;
    return ctx;
  }();
  return c;
}

struct Run {
  std::string output;
  std::optional<pypi::TransformedPageSummary> summary;
  std::string error;
};

template <class Feed>
Run run(Feed&& feed) {
  pypi::SimpleJsonTransformer t(context(), std::nullopt, std::nullopt, false, pypi::PageStatusState::kUnknown);
  Run r;
  if (!feed(t, r.output)) {
    r.error = "fed";
    return r;
  }
  auto done = pypi::finish_simple_json_stream(std::move(t));
  if (done) {
    r.summary = std::move(*done);
  } else {
    r.error = done.error().message();
  }
  return r;
}

void require_same(const Run& a, const Run& b) {
  require(a.summary.has_value() == b.summary.has_value());
  if (a.summary) {
    require(*a.summary == *b.summary);
    require(a.output == b.output);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view page(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t cut = page.empty() ? 0 : data[0] % (page.size() + 1);

  std::string error_whole;
  const Run whole = run([&](pypi::SimpleJsonTransformer& t, std::string& out) {
    auto fed = pypi::transform_simple_json_stream(t, page, out);
    if (!fed) error_whole = fed.error().message();
    return fed.has_value();
  });
  std::string error_split;
  const Run split = run([&](pypi::SimpleJsonTransformer& t, std::string& out) {
    auto first = pypi::transform_simple_json_stream(t, page.substr(0, cut), out);
    if (!first) {
      error_split = first.error().message();
      return false;
    }
    auto second = pypi::transform_simple_json_stream(t, page.substr(cut), out);
    if (!second) error_split = second.error().message();
    return second.has_value();
  });
  require_same(whole, split);
  require(error_whole + whole.error == error_split + split.error);

  if (page.size() <= 4096) {
    std::string error_bytes;
    const Run bytes = run([&](pypi::SimpleJsonTransformer& t, std::string& out) {
      for (char b : page) {
        auto fed = pypi::transform_simple_json_stream(t, std::string_view(&b, 1), out);
        if (!fed) {
          error_bytes = fed.error().message();
          return false;
        }
      }
      return true;
    });
    require_same(whole, bytes);
    require(error_whole + whole.error == error_bytes + bytes.error);
  }

  if (whole.summary) {
    pypi::StrictJsonChecker checker;
    checker.feed(whole.output);
    require(checker.complete());
    for (const auto& record : whole.summary->files) {
      require(record.sha256.size() == 64 && didiz::core::text::is_lowercase_hex(record.sha256));
    }
  }
  return 0;
}
