// Cost of logging: an event the filter rejects (it must stay near free, since
// DEBUG and TRACE events sit on every request path) against one that is
// formatted as a pretty or JSON line.

#include <benchmark/benchmark.h>

#include "log/format.hpp"
#include "log/log.hpp"
#include "log/pipeline.hpp"

namespace {

using namespace didiz::log;

class DiscardSink final : public Sink {
 public:
  void write(const Event& event) override { benchmark::DoNotOptimize(event.message.data()); }
};

void install_once() {
  static const bool installed = [] {
    auto filter = Filter::parse("info,didiz_upstream=debug");
    auto pipeline = std::make_shared<const Pipeline>(std::move(*filter), std::make_unique<DiscardSink>(), system_clock());
    return install(pipeline).has_value();
  }();
  if (!installed) std::abort();
}

// Above every directive: one relaxed load and a compare.
void BM_EventAboveEveryDirective(benchmark::State& state) {
  install_once();
  for (auto _ : state) {
    DIDIZ_TRACE("didiz_http::trace", "end of stream", {"stream_duration", std::string("3 ms")});
  }
}
BENCHMARK(BM_EventAboveEveryDirective);

// Within the most verbose directive but refused by the one that matches.
void BM_EventRefusedByDirective(benchmark::State& state) {
  install_once();
  for (auto _ : state) {
    DIDIZ_DEBUG("didiz_http::trace", "started processing request", {"n", 1});
  }
}
BENCHMARK(BM_EventRefusedByDirective);

void BM_RecordedEventDiscarded(benchmark::State& state) {
  install_once();
  for (auto _ : state) {
    DIDIZ_INFO("didiz_http::trace", "finished processing request", {"latency", "3 ms"}, {"status", 200});
  }
}
BENCHMARK(BM_RecordedEventDiscarded);

void format_line(benchmark::State& state, LogFormat format) {
  const SpanContext request = SpanContext{}.child(Level::Info, "didiz_http::router", "request",
                                                  {{"method", "GET"}, {"uri", "/simple/pkg/"}, {"version", "HTTP/1.1"}});
  const Field fields[] = {{"latency", "3 ms"}, {"status", 200}};
  const LineFormatter formatter{.format = format, .colour = false};
  const Event event{.time = std::chrono::system_clock::now(),
                    .level = Level::Info,
                    .target = "didiz_http::trace",
                    .message = "finished processing request",
                    .fields = fields,
                    .span = request.innermost()};
  for (auto _ : state) benchmark::DoNotOptimize(formatter.line(event));
}
void BM_PrettyLine(benchmark::State& state) { format_line(state, LogFormat::Pretty); }
void BM_JsonLine(benchmark::State& state) { format_line(state, LogFormat::Json); }
BENCHMARK(BM_PrettyLine);
BENCHMARK(BM_JsonLine);

}  // namespace

BENCHMARK_MAIN();
