#include "ecosystem/pypi/simple/project_page.hpp"

#include <gtest/gtest.h>

#include <string>

namespace didiz::pypi {
namespace {

using Kind = SimpleParseError::Kind;

TEST(PageMeta, ApiVersionAndStatusTable) {
  struct Case {
    std::optional<std::string_view> version, status;
    std::optional<std::string> label;  // none: fails
    Kind kind = Kind::Json;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, "1.0"},
      {"1.0", std::nullopt, "1.0"},
      {"1.1", std::nullopt, "1.4"},
      {"1.4", std::nullopt, "1.4"},
      {"01.+7", std::nullopt, "1.4"},
      {"1.00", "active", "1.0"},
      {"2.0", std::nullopt, std::nullopt, Kind::UnsupportedApiVersion},
      {"2.x", std::nullopt, std::nullopt, Kind::UnsupportedApiVersion},
      {"1", std::nullopt, std::nullopt, Kind::InvalidApiVersion},
      {"1.", std::nullopt, std::nullopt, Kind::InvalidApiVersion},
      {"1.2.3", std::nullopt, std::nullopt, Kind::InvalidApiVersion},
      {"1.-1", std::nullopt, std::nullopt, Kind::InvalidApiVersion},
      {"x.0", std::nullopt, std::nullopt, Kind::InvalidApiVersion},
      {"1.99999999999999999999", std::nullopt, std::nullopt, Kind::InvalidApiVersion},
      // A version failure comes before a status failure.
      {"3.0", "bogus", std::nullopt, Kind::UnsupportedApiVersion},
      {"1.0", "Archived", std::nullopt, Kind::InvalidProjectStatus},
      {"1.0", "", std::nullopt, Kind::InvalidProjectStatus},
  };
  for (const auto& c : cases) {
    auto m = parse_page_meta(c.version, c.status, std::nullopt);
    if (c.label) {
      ASSERT_TRUE(m.has_value()) << c.version.value_or("<none>");
      EXPECT_EQ(m->api_version, *c.label);
    } else {
      ASSERT_FALSE(m.has_value()) << c.version.value_or("<none>");
      EXPECT_EQ(m.error().kind, c.kind) << c.version.value_or("<none>");
    }
  }
}

TEST(SimpleParseError, Messages) {
  EXPECT_EQ(parse_page_meta("2.0", std::nullopt, std::nullopt).error().message(),
            "unsupported upstream Simple API version 2.0; didiz supports Simple API 1.x");
  EXPECT_EQ(parse_page_meta("1", std::nullopt, std::nullopt).error().message(),
            "invalid upstream Simple API version 1; expected Major.Minor");
  EXPECT_EQ(parse_page_meta("1.0", "gone", std::nullopt).error().message(),
            "invalid upstream project status marker gone");
  EXPECT_EQ(SimpleParseError::of(Kind::MissingVersions).message(),
            "upstream Simple API 1.1 or newer omits the mandatory PEP 700 \"versions\" array");
  EXPECT_EQ(SimpleParseError::of(Kind::MissingFileSize, "a.whl").message(),
            "upstream Simple API 1.1 or newer omits the mandatory PEP 700 \"size\" of file a.whl");
  EXPECT_EQ(SimpleParseError::of(Kind::DuplicateVersion, "1.0").message(),
            "upstream Simple API repeats version 1.0 in \"versions\"");
  EXPECT_EQ(SimpleParseError::of(Kind::Html, "bad tag").message(), "invalid upstream Simple API HTML: bad tag");
}

std::string page(std::string_view meta, std::string_view rest) {
  return "{\"meta\":" + std::string(meta) + ",\"name\":\"demo\"" + std::string(rest) + "}";
}

TEST(IncomingDetail, ChecksTable) {
  struct Case {
    std::string text;
    std::optional<Kind> fails;
    std::string message_part;
  };
  const std::string nosize = R"(,"files":[{"filename":"a.whl","url":"a.whl"}])";
  const Case cases[] = {
      {page(R"({"api-version":"1.0"})", R"(,"files":[])"), std::nullopt, ""},
      {page(R"({"api-version":"1.1"})", R"(,"files":[])"), Kind::MissingVersions, ""},
      {page(R"({"api-version":"1.4"})", R"(,"versions":[],"files":[])"), std::nullopt, ""},
      {page(R"({"api-version":"1.1"})", R"(,"versions":null,"files":[])"), Kind::MissingVersions, ""},
      {page(R"({"api-version":"1.1"})", R"(,"versions":["1.0"])" + nosize), Kind::MissingFileSize, "a.whl"},
      {page(R"({"api-version":"1.0"})", R"(,"versions":["1.0"])" + nosize), std::nullopt, ""},
      {page(R"({"api-version":"1.0"})", R"(,"versions":["1.0","1.0.0"],"files":[])"), std::nullopt, ""},
      // A repeated version wins over a missing size, whatever the api version.
      {page(R"({"api-version":"1.4"})", R"(,"versions":["1.0","1.0"])" + nosize), Kind::DuplicateVersion, "1.0"},
      {page(R"({"api-version":"1.0"})", R"(,"project-status":null,"files":[])"), Kind::Json,
       "invalid type: null, expected struct IncomingProjectStatus"},
      {page(R"({"api-version":"1.0"})", R"(,"files":[],"name":"x")"), Kind::Json, "duplicate field `name`"},
      {R"({"meta":{},"files":[]})", Kind::Json, "missing field `name`"},
      {R"({"name":"x"})", Kind::Json, "missing field `meta`"},
      {page("{}", R"(,"files":[]} {)"), Kind::Json, "trailing characters"},
      {"", Kind::Json, "EOF while parsing a value"},
  };
  for (const auto& c : cases) {
    auto d = deserialize_incoming_detail(c.text);
    if (!c.fails) {
      EXPECT_TRUE(d.has_value()) << c.text << ": " << (d ? "" : d.error().message());
      continue;
    }
    ASSERT_FALSE(d.has_value()) << c.text;
    EXPECT_EQ(d.error().kind, *c.fails) << c.text;
    EXPECT_NE(d.error().message().find(c.message_part), std::string::npos) << d.error().message();
    if (*c.fails == Kind::Json) {
      EXPECT_NE(d.error().message().find(" at line "), std::string::npos);
    }
  }
}

TEST(IncomingDetail, ProjectStatusComesFromOnePlace) {
  // The top-level object wins, and the meta's reason is dropped with it.
  auto a = deserialize_incoming_detail(page(R"({"project-status":"quarantined","project-status-reason":"r"})",
                                            R"(,"project-status":{"status":"archived"},"files":[])"));
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->meta.project_status, "archived");
  EXPECT_EQ(a->meta.project_status_reason, std::nullopt);
  // Only a reason at the top level: no status at all.
  auto b = deserialize_incoming_detail(
      page(R"({"project-status":"quarantined"})", R"(,"project-status":{"reason":"why"},"files":[])"));
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->meta.project_status, std::nullopt);
  EXPECT_EQ(b->meta.project_status_reason, "why");
  // Null members: neither.
  auto c = deserialize_incoming_detail(page("{}", R"(,"project-status":{"status":null,"reason":null},"files":[])"));
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->meta, PageMeta{});
  // Without the top-level object the meta members are used.
  auto d = deserialize_incoming_detail(
      page(R"({"project-status":"deprecated","project-status-reason":"old"})", R"(,"files":[])"));
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->meta.project_status, "deprecated");
  EXPECT_EQ(d->meta.project_status_reason, "old");
}

TEST(IncomingDetail, RendersTheClientForm) {
  const std::string kLower(64, 'a');
  auto d = deserialize_incoming_detail(
      R"({"files":[{"filename":"demo-1.0.tar.gz","url":"demo-1.0.tar.gz","size":3,"hashes":{"sha256":")" +
      std::string(64, 'A') +
      R"("}}],"name":"demo","meta":{"api-version":"1.0","project-status":"archived","_x":1},"extra":[[]]})");
  ASSERT_TRUE(d.has_value()) << d.error().message();
  EXPECT_EQ(d->versions, std::vector<std::string>{});
  EXPECT_EQ(render_simple_detail_json(*d),
            R"({"meta":{"api-version":"1.0"},"project-status":{"status":"archived"},"name":"demo","versions":[],)"
            R"("files":[{"filename":"demo-1.0.tar.gz","url":"demo-1.0.tar.gz","hashes":{"sha256":")" +
                kLower + R"("},"size":3,"yanked":false,"core-metadata":false}]})");
}

}  // namespace
}  // namespace didiz::pypi
