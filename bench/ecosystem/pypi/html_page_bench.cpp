// Reads a 20 MB upstream HTML project page (PEP 503) with the index's own
// streaming tokenizer and with gumbo, a full HTML5 parser, doing the same
// work on each anchor (href resolved against the page URL, the data
// attributes read), and prints the throughput ratio (above 1: ours is
// faster).

#include <benchmark/benchmark.h>
#include <gumbo.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../../ratio_reporter.hpp"
#include "core/url/url.hpp"
#include "ecosystem/pypi/upstream/html_page.hpp"

namespace {

namespace pypi = didiz::pypi;
using didiz::core::url::Url;

const std::string& page_text() {
  static const std::string text = [] {
    std::string out =
        "<!DOCTYPE html>\n<html>\n<head>\n<meta name=\"pypi:repository-version\" content=\"1.0\">\n"
        "<title>Links for bench</title>\n</head>\n<body>\n<h1>Links for bench</h1>\n";
    out.reserve(21'000'000);
    for (std::size_t i = 0; out.size() < 20'000'000; ++i) {
      const std::string version = std::to_string(i / 3) + "." + std::to_string(i % 3);
      const std::string filename = "bench-" + version + (i % 2 ? ".tar.gz" : "-py3-none-any.whl");
      std::string sha(64, "0123456789abcdef"[i % 16]);
      out += "<a href=\"../../packages/" + sha.substr(0, 2) + "/" + filename + "#sha256=" + sha +
             "\" data-requires-python=\"&gt;=3.8\"";
      if (i % 2 == 0) out += " data-dist-info-metadata=\"sha256=" + sha + "\" data-core-metadata=\"sha256=" + sha + "\"";
      if (i % 40 == 0) out += " data-yanked=\"broken &amp; old\"";
      out += ">" + filename + "</a><br />\n";
    }
    out += "</body>\n</html>\n";
    return out;
  }();
  return text;
}

const Url& page_url() {
  static const Url url = *Url::parse("https://files.example/simple/bench/");
  return url;
}

void BM_OurReader(benchmark::State& state) {
  const std::string& page = page_text();
  for (auto _ : state) {
    auto detail = pypi::parse_html_project_page("bench", page, page_url());
    if (!detail) {
      state.SkipWithError("the page did not read");
      return;
    }
    benchmark::DoNotOptimize(detail);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}

struct GumboFile {
  std::string url;
  std::string requires_python;
  std::string metadata;
  std::string yanked;
  std::string text;
};

const char* attribute(const GumboElement& e, const char* name) {
  const GumboAttribute* a = gumbo_get_attribute(&e.attributes, name);
  return a != nullptr ? a->value : nullptr;
}

void collect(const GumboNode* node, std::vector<GumboFile>& files) {
  if (node->type != GUMBO_NODE_ELEMENT) return;
  const GumboElement& e = node->v.element;
  if (e.tag == GUMBO_TAG_A) {
    GumboFile f;
    if (const char* href = attribute(e, "href")) {
      if (auto url = Url::parse(href, page_url())) f.url = url->href();
    }
    if (const char* v = attribute(e, "data-requires-python")) f.requires_python = v;
    if (const char* v = attribute(e, "data-dist-info-metadata")) f.metadata = v;
    if (const char* v = attribute(e, "data-yanked")) f.yanked = v;
    if (e.children.length > 0) {
      const auto* child = static_cast<const GumboNode*>(e.children.data[0]);
      if (child->type == GUMBO_NODE_TEXT) f.text = child->v.text.text;
    }
    files.push_back(std::move(f));
  }
  for (unsigned i = 0; i < e.children.length; ++i) collect(static_cast<const GumboNode*>(e.children.data[i]), files);
}

void BM_Gumbo(benchmark::State& state) {
  const std::string& page = page_text();
  for (auto _ : state) {
    GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, page.data(), page.size());
    std::vector<GumboFile> files;
    collect(output->root, files);
    benchmark::DoNotOptimize(files);
    gumbo_destroy_output(&kGumboDefaultOptions, output);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}

BENCHMARK(BM_OurReader)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gumbo)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::printf("page: %.2f MB\n", static_cast<double>(page_text().size()) / 1e6);
  didiz::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.time("BM_OurReader");
  const double theirs = reporter.time("BM_Gumbo");
  if (ours > 0 && theirs > 0) {
    const double mb = static_cast<double>(page_text().size()) / 1e6;
    std::printf("HTML page reader %.0f MB/s, gumbo %.0f MB/s, ratio %.2f\n", mb / (ours / 1e3), mb / (theirs / 1e3),
                theirs / ours);
  }
  benchmark::Shutdown();
  return 0;
}
