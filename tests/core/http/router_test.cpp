#include "core/http/router.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace didiz::core::http {
namespace {

template <class T>
T run(boost::asio::awaitable<T> task) {
  boost::asio::io_context io;
  auto f = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
  io.run();
  return f.get();
}

Handler answer(std::string text) {
  return [text](Request) -> boost::asio::awaitable<Response> { co_return Response::text(200, text); };
}

Request request(Method m, std::string target) {
  Request r;
  r.method = std::move(m);
  r.target = std::move(target);
  return r;
}

TEST(Router, MatchesTemplatesOnThePathAsReceived) {
  Router router;
  const char* templates[] = {"/+tokens",       "/+tokens/{id}",    "/+tokens/mine", "/files/{*rest}",
                             "/files/",        "/+api",            "/+api/",        "/",
                             "/{repo}/+simple/{project}/"};
  for (const char* t : templates) {
    MethodRouter m;
    ASSERT_TRUE(m.get(answer(t)));
    ASSERT_TRUE(router.route(t, std::move(m))) << t;
  }
  struct Case {
    const char* path;
    const char* matched;  // nullptr: no route
    std::vector<std::pair<std::string, std::string>> params;
  };
  const Case cases[] = {
      {"/+tokens", "/+tokens", {}},
      {"/+%74okens", nullptr, {}},  // never decoded before matching
      {"/+tokens/mine", "/+tokens/mine", {}},
      {"/+tokens/tok%5F1", "/+tokens/{id}", {{"id", "tok%5F1"}}},
      {"/+tokens/", nullptr, {}},  // a capture needs a non-empty segment
      {"/files/a/b%2Fc", "/files/{*rest}", {{"rest", "a/b%2Fc"}}},
      {"/files/", "/files/", {}},
      {"/files", nullptr, {}},
      {"/+api", "/+api", {}},
      {"/+api/", "/+api/", {}},
      {"/", "/", {}},
      {"/pypi/+simple/numpy/", "/{repo}/+simple/{project}/", {{"repo", "pypi"}, {"project", "numpy"}}},
      {"/pypi/+simple/numpy", nullptr, {}},
  };
  for (const Case& c : cases) {
    auto m = router.match(c.path);
    if (c.matched == nullptr) {
      EXPECT_FALSE(m.has_value()) << c.path;
      continue;
    }
    ASSERT_TRUE(m.has_value()) << c.path;
    EXPECT_EQ(m->path_template, c.matched) << c.path;
    EXPECT_EQ(m->params.items, c.params) << c.path;
  }
}

TEST(Router, BacktracksFromALiteralThatLeadsNowhere) {
  Router router;
  MethodRouter a, b;
  ASSERT_TRUE(a.get(answer("a")));
  ASSERT_TRUE(b.get(answer("b")));
  ASSERT_TRUE(router.route("/x/literal/end", std::move(a)));
  ASSERT_TRUE(router.route("/x/{name}/other", std::move(b)));
  auto m = router.match("/x/literal/other");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->path_template, "/x/{name}/other");
}

TEST(Router, RefusesBadTemplatesAndClashes) {
  for (const char* bad : {"tokens", "", "/a{b}", "/{}", "/{*rest}/more", "/{a}/{a}", "/{a-b}"}) {
    Router router;
    MethodRouter m;
    ASSERT_TRUE(m.get(answer("x")));
    EXPECT_FALSE(router.route(bad, std::move(m))) << bad;
  }
  Router router;
  MethodRouter first, second, post;
  ASSERT_TRUE(first.get(answer("1")));
  ASSERT_TRUE(second.get(answer("2")));
  ASSERT_TRUE(post.post(answer("p")));
  ASSERT_TRUE(router.route("/+tokens/{id}", std::move(first)));
  ASSERT_TRUE(router.route("/+tokens/{id}", std::move(post)));  // disjoint methods merge
  auto twice = router.route("/+tokens/{id}", std::move(second));
  ASSERT_FALSE(twice);
  EXPECT_NE(twice.error().chain().back().find("GET"), std::string::npos);
  MethodRouter other;
  ASSERT_TRUE(other.del(answer("d")));
  EXPECT_FALSE(router.route("/+tokens/{name}", std::move(other)));  // same shape, other capture

  MethodRouter one;
  ASSERT_TRUE(one.get(answer("1")));
  EXPECT_FALSE(one.get(answer("again")));

  Router with_fallback, also;
  ASSERT_TRUE(with_fallback.fallback(answer("f1")));
  EXPECT_FALSE(with_fallback.fallback(answer("f2")));
  ASSERT_TRUE(also.fallback(answer("f3")));
  EXPECT_FALSE(with_fallback.merge(std::move(also)));
}

TEST(MethodRouter, HeadRunsGetWithoutBodyAndUnknownMethodsGet405) {
  Router router;
  MethodRouter m;
  ASSERT_TRUE(m.get([](Request) -> boost::asio::awaitable<Response> {
    Response r = Response::text(200, "status body");
    r.headers.set("x-from", "get");
    co_return r;
  }));
  ASSERT_TRUE(m.post(answer("posted")));
  EXPECT_EQ(m.allow(), "GET,HEAD,POST");
  ASSERT_TRUE(router.route("/+status", std::move(m)));

  Response head = run(router.dispatch(request(Method::head(), "/+status")));
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers.get("x-from"), "get");
  EXPECT_EQ(head.headers.get("content-length"), "11");
  ASSERT_EQ(head.body.kind(), ResponseBody::Kind::kBytes);
  EXPECT_EQ(head.body.bytes(), "");

  for (Method m : {Method::del(), *Method::parse("PROPFIND"), Method::put()}) {
    Response refused = run(router.dispatch(request(m, "/+status")));
    EXPECT_EQ(refused.status, 405) << m.text();
    EXPECT_EQ(refused.headers.get("allow"), "GET,HEAD,POST") << m.text();
    EXPECT_EQ(refused.body.bytes(), "");
  }
  EXPECT_EQ(run(router.dispatch(request(Method::get(), "/nowhere"))).status, 404);
}

TEST(MethodRouter, MergedAllowTextsAndARegisteredFallbackTakeEveryMethod) {
  MethodRouter a, b;
  ASSERT_TRUE(a.on({Method::Kind::kGet, Method::Kind::kPut}, answer("a")));
  ASSERT_TRUE(b.on({Method::Kind::kDelete, Method::Kind::kPost}, answer("b")));
  ASSERT_TRUE(a.merge(std::move(b)));
  EXPECT_EQ(a.allow(), "GET,HEAD,PUT,DELETE,POST");

  MethodRouter prefix;
  ASSERT_TRUE(prefix.fallback(answer("prefix")));
  EXPECT_EQ(prefix.allow(), "");
  Router router;
  ASSERT_TRUE(router.route("/v2/{*rest}", std::move(prefix)));
  Response r = run(router.dispatch(request(*Method::parse("PATCH"), "/v2/library/manifests/x")));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body.bytes(), "prefix");
}

TEST(Router, RouteLayersSeeTheMatchedTemplate) {
  Router router;
  MethodRouter m;
  ASSERT_TRUE(m.get([](Request r) -> boost::asio::awaitable<Response> {
    co_return Response::text(200, std::string(*r.extensions.get<PathParams>()->get("id")));
  }));
  ASSERT_TRUE(router.route("/+tokens/{id}", std::move(m)));
  std::string seen;
  router.route_layer([&seen](Request r, Handler next) -> boost::asio::awaitable<Response> {
    seen = r.extensions.get<MatchedPath>()->path_template;
    Response inner = co_await next(std::move(r));
    inner.headers.set("x-layer", "1");
    co_return inner;
  });
  Response r = run(router.dispatch(request(Method::get(), "/+tokens/tok_1?x=y")));
  EXPECT_EQ(seen, "/+tokens/{id}");
  EXPECT_EQ(r.body.bytes(), "tok_1");
  EXPECT_EQ(r.headers.get("x-layer"), "1");
}

// A body arriving in frames of `frame` bytes, without announcing its length.
class Frames final : public FrameSource {
 public:
  Frames(std::size_t total, std::size_t frame) : left_(total), frame_(frame) {}
  boost::asio::awaitable<Frame> next() override {
    if (left_ == 0) co_return std::nullopt;
    std::size_t n = std::min(left_, frame_);
    left_ -= n;
    co_return Frame(std::string(n, 'x'));
  }
  SizeHint size_hint() const override { return {0, std::nullopt}; }

 private:
  std::size_t left_, frame_;
};

TEST(BodyLimit, CapsBodiesReadWhole) {
  struct Case {
    std::size_t size;
    BodyLimit limit;
    bool announced;
    bool ok;
  };
  const Case cases[] = {
      {65'536, BodyLimit::limited(65'536), false, true},
      {65'537, BodyLimit::limited(65'536), false, false},
      {65'537, BodyLimit::limited(65'536), true, false},
      {65'537, BodyLimit::unset(), false, true},
      {2'097'153, BodyLimit::unset(), true, false},
      {3'000'000, BodyLimit::disabled(), false, true},
  };
  for (const Case& c : cases) {
    Request r;
    r.body = c.announced ? Body::from_bytes(std::string(c.size, 'x'))
                         : Body::from_source(std::make_unique<Frames>(c.size, 4096));
    r.extensions.insert(c.limit);
    auto got = run(read_whole_body(r));
    EXPECT_EQ(got.has_value(), c.ok) << c.size;
    if (got) {
      EXPECT_EQ(got->size(), c.size);
    } else {
      EXPECT_EQ(got.error().kind(), kLengthLimitKind);
    }
  }
}

TEST(BodyLimit, TheMethodRouterPutsTheSlotLimitInPlace) {
  MethodRouter m;
  ASSERT_TRUE(m.post([](Request r) -> boost::asio::awaitable<Response> {
    auto body = co_await read_whole_body(r);
    co_return body ? Response::text(200, "read") : Response::text(413, body.error().message());
  }));
  m.set_body_limit(BodyLimit::limited(65'536));
  Router router;
  ASSERT_TRUE(router.route("/+repositories", std::move(m)));
  for (auto [size, status] : {std::pair<std::size_t, int>{65'536, 200}, {65'537, 413}}) {
    Request r = request(Method::post(), "/+repositories");
    r.body = Body::from_source(std::make_unique<Frames>(size, 1000));
    EXPECT_EQ(run(router.dispatch(std::move(r))).status, status) << size;
  }
}

TEST(Request, PathAndQueryComeFromTheTargetAsReceived) {
  struct Case {
    const char* target;
    const char* path;
    std::optional<std::string_view> query;
  };
  const Case cases[] = {{"/a/b?x=1", "/a/b", "x=1"},
                        {"/a%2Fb", "/a%2Fb", std::nullopt},
                        {"http://h:1/p?q", "/p", "q"},
                        {"http://h", "/", std::nullopt},
                        {"*", "*", std::nullopt}};
  for (const Case& c : cases) {
    Request r = request(Method::get(), c.target);
    EXPECT_EQ(r.path(), c.path) << c.target;
    EXPECT_EQ(r.query(), c.query) << c.target;
  }
  EXPECT_FALSE(Method::parse("GE T"));
  EXPECT_EQ(Method::parse("get")->kind(), Method::Kind::kExtension);
  EXPECT_EQ(Method::parse("PROPFIND")->text(), "PROPFIND");
}

}  // namespace
}  // namespace didiz::core::http
