#pragma once
// Feeding a page through the streaming rewrite in different cuts, for the
// rewrite's tests: whole, one byte at a time, and split in two at every point
// of a prefix. The rewrite promises the same output and summary whatever the
// cuts, so every way must agree.

#include <gtest/gtest.h>

#include <algorithm>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ecosystem/pypi/simple/page_stream.hpp"

namespace didiz::pypi::page_feed {

// The starting values of a transformer: a live stream by default.
struct StartValues {
  std::optional<std::string> status;
  std::optional<std::string> reason;
  bool meta_handled = false;
  PageStatusState status_state = PageStatusState::kUnknown;

  static StartValues stored(std::optional<std::string> status = std::nullopt,
                            std::optional<std::string> reason = std::nullopt) {
    return {std::move(status), std::move(reason), true, PageStatusState::kPending};
  }
};

struct FeedResult {
  std::string output;
  // The summary, or the error's message.
  std::expected<TransformedPageSummary, std::string> summary;
};

// Feeds `page` cut before each offset in `cuts` (ascending), then finishes.
inline FeedResult feed_cut(const PageTransformContext& context, const StartValues& start, std::string_view page,
                           const std::vector<std::size_t>& cuts) {
  SimpleJsonTransformer t(context, start.status, start.reason, start.meta_handled, start.status_state);
  FeedResult r;
  std::size_t from = 0;
  auto feed = [&](std::size_t to) {
    auto fed = transform_simple_json_stream(t, page.substr(from, to - from), r.output);
    from = to;
    if (!fed) r.summary = std::unexpected(fed.error().message());
    return fed.has_value();
  };
  for (std::size_t cut : cuts) {
    if (!feed(cut)) return r;
  }
  if (!feed(page.size())) return r;
  auto done = finish_simple_json_stream(std::move(t));
  if (done) {
    r.summary = std::move(*done);
  } else {
    r.summary = std::unexpected(done.error().message());
  }
  return r;
}

inline FeedResult feed_whole(const PageTransformContext& context, const StartValues& start, std::string_view page) {
  return feed_cut(context, start, page, {});
}

inline FeedResult feed_bytewise(const PageTransformContext& context, const StartValues& start, std::string_view page) {
  SimpleJsonTransformer t(context, start.status, start.reason, start.meta_handled, start.status_state);
  FeedResult r;
  for (char b : page) {
    auto fed = transform_simple_json_stream(t, std::string_view(&b, 1), r.output);
    if (!fed) {
      r.summary = std::unexpected(fed.error().message());
      return r;
    }
  }
  auto done = finish_simple_json_stream(std::move(t));
  if (done) {
    r.summary = std::move(*done);
  } else {
    r.summary = std::unexpected(done.error().message());
  }
  return r;
}

// Two results agree: the same summary or error text, and on success the same
// output.
inline void expect_same(const FeedResult& reference, const FeedResult& other, const std::string& how) {
  ASSERT_EQ(reference.summary.has_value(), other.summary.has_value()) << how;
  if (reference.summary) {
    EXPECT_TRUE(*reference.summary == *other.summary) << how;
    EXPECT_EQ(reference.output, other.output) << how;
  } else {
    EXPECT_EQ(reference.summary.error(), other.summary.error()) << how;
  }
}

// Whole, one byte at a time, and split at every point of the first
// `split_prefix` bytes: all must agree. Returns the whole-page result.
inline FeedResult transform_every_way(const PageTransformContext& context, const StartValues& start,
                                      std::string_view page, std::size_t split_prefix = std::string_view::npos) {
  FeedResult whole = feed_whole(context, start, page);
  expect_same(whole, feed_bytewise(context, start, page), "one byte at a time");
  const std::size_t last = std::min(split_prefix, page.size());
  for (std::size_t k = 1; k < last; ++k) {
    expect_same(whole, feed_cut(context, start, page, {k}), "split at " + std::to_string(k));
    if (::testing::Test::HasFailure()) break;  // one report per page is enough
  }
  return whole;
}

}  // namespace didiz::pypi::page_feed
