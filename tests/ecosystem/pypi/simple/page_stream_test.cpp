#include "ecosystem/pypi/simple/page_stream.hpp"

#include <gtest/gtest.h>

#include <string>

#include "ecosystem/pypi/simple/page_stream_feed.hpp"

namespace didiz::pypi {
namespace {

using page_feed::StartValues;
using page_feed::transform_every_way;

const std::string kShaA(64, 'a');
const std::string kShaB(64, 'b');
const std::string kShaM(64, 'c');

PageTransformContext context() {
  PageTransformContext c;
  c.route = "team/catalog";
  c.project = "demo";
  return c;
}

std::string local(const std::string& sha, const std::string& filename) {
  return "/team/catalog/files/" + sha + "/" + filename;
}

// The exact written form of a plain entry: no size, not yanked, no metadata.
std::string plain_entry(const std::string& filename, const std::string& url, const std::string& sha = {}) {
  const std::string hashes = sha.empty() ? "{}" : "{\"sha256\":\"" + sha + "\"}";
  return "{\"filename\":\"" + filename + "\",\"url\":\"" + url + "\",\"hashes\":" + hashes +
         ",\"yanked\":false,\"core-metadata\":false}";
}

std::string upstream_entry(const std::string& filename, const std::string& url, const std::string& sha,
                           const std::string& more = {}) {
  return "{\"filename\":\"" + filename + "\",\"url\":\"" + url + "\",\"hashes\":{\"sha256\":\"" + sha + "\"}" + more +
         "}";
}

TEST(PageStream, MetaIsReducedToItsApiVersion) {
  struct Case {
    std::string meta;
    std::string written;  // empty: fails with `error`
    std::string error;
  };
  const Case cases[] = {
      {R"({"api-version":"1.1","_last-serial":7,"x":{"y":[1,"}"]}})", R"({"api-version":"1.4"})", ""},
      {R"({"api-version":"1.0"})", R"({"api-version":"1.0"})", ""},
      {R"({})", R"({"api-version":"1.0"})", ""},
      {R"({"api-version":"1.0","project-status":"archived","project-status-reason":"old"})",
       R"({"api-version":"1.0"})", ""},
      {R"({"api-version":"2.0"})", "", "unsupported upstream Simple API version 2.0; didiz supports Simple API 1.x"},
      {R"({"api-version":"1"})", "", "invalid upstream Simple API version 1; expected Major.Minor"},
      {R"({"api-version":"1.x"})", "", "invalid upstream Simple API version 1.x; expected Major.Minor"},
      {R"({"api-version":"1.0","project-status":"gone"})", "", "invalid upstream project status marker gone"},
      // The reader's own message, without the page-level prefix.
      {R"({"api-version":1})", "", "invalid type: integer `1`, expected a string at line 1 column 16"},
  };
  for (const Case& c : cases) {
    const std::string page = "{ \"meta\" : " + c.meta + " ,\n \"name\": \"demo\", \"versions\":[\"1.0\"], \"files\":[] }";
    auto r = transform_every_way(context(), {}, page);
    if (c.written.empty()) {
      ASSERT_FALSE(r.summary.has_value()) << c.meta;
      EXPECT_EQ(r.summary.error(), c.error) << c.meta;
      continue;
    }
    ASSERT_TRUE(r.summary.has_value()) << c.meta << ": " << r.summary.error();
    EXPECT_EQ(r.output,
              "{ \"meta\" : " + c.written + " ,\n \"name\": \"demo\", \"versions\":[\"1.0\"], \"files\":[] }");
    // A status inside "meta" is checked but not taken.
    EXPECT_FALSE(r.summary->project_status.has_value()) << c.meta;
  }
  // A "meta" that is not an object is left alone.
  auto odd = transform_every_way(context(), {}, R"({"meta":null,"name":"demo","files":[]})");
  ASSERT_TRUE(odd.summary.has_value());
  EXPECT_EQ(odd.output, R"({"meta":null,"name":"demo","files":[]})");
}

TEST(PageStream, Pep700FieldsOnceTheMetaSaysSo) {
  const std::string nosize = R"({"filename":"demo-1.0.tar.gz","url":"u"})";
  struct Case {
    std::string page;
    std::string error;  // empty: succeeds
  };
  const Case cases[] = {
      {R"({"meta":{"api-version":"1.1"},"name":"demo","files":[]})",
       "upstream Simple API 1.1 or newer omits the mandatory PEP 700 \"versions\" array"},
      {R"({"meta":{"api-version":"1.1"},"name":"demo","versions":[],"files":[)" + nosize + "]}",
       "upstream Simple API 1.1 or newer omits the mandatory PEP 700 \"size\" of file demo-1.0.tar.gz"},
      // An entry before "meta" is not held to the rule.
      {R"({"files":[)" + nosize + R"(],"meta":{"api-version":"1.1"},"name":"demo","versions":[]})", ""},
      {R"({"meta":{"api-version":"1.0"},"name":"demo","files":[)" + nosize + "]}", ""},
  };
  for (const Case& c : cases) {
    auto r = transform_every_way(context(), {}, c.page);
    if (c.error.empty()) {
      EXPECT_TRUE(r.summary.has_value()) << c.page << ": " << r.summary.error();
    } else {
      ASSERT_FALSE(r.summary.has_value()) << c.page;
      EXPECT_EQ(r.summary.error(), c.error);
    }
  }
}

TEST(PageStream, VersionsAreCheckedFilteredMergedAndSortedByBytes) {
  struct Case {
    std::optional<std::string> rule;
    std::vector<std::string> extra;
    std::string page_versions;
    std::string written;  // empty: fails with `error`
    std::string error;
  };
  const Case cases[] = {
      {std::nullopt, {}, R"(["1.9","1.10","1.2"])", R"(["1.10","1.2","1.9"])", ""},
      {">=2", {}, R"(["1.0","2.0","banana"])", R"(["2.0"])", ""},
      {"not a rule", {}, R"(["1.0","2.0","banana"])", R"(["1.0","2.0","banana"])", ""},
      {">=2", {"3.0", "1.5", "pear"}, R"(["1.0","2.0"])", R"(["2.0","3.0"])", ""},
      {std::nullopt, {"3.0", "pear", "2.0"}, R"(["2.0"])", R"(["2.0","3.0","pear"])", ""},
      {std::nullopt, {}, R"([ ])", R"([])", ""},
      // A repeat fails even when the filter would drop it.
      {">=2", {}, R"(["1.0","2.0","1.0"])", "", "upstream Simple API repeats version 1.0 in \"versions\""},
      {std::nullopt, {}, R"(["1.0",2])", "",
       "upstream page is not valid JSON: invalid type: integer `2`, expected a string at line 1 column 8"},
  };
  for (const Case& c : cases) {
    PageTransformContext ctx = context();
    if (c.rule) ctx.policy.settings["pypi.allow-versions"] = *c.rule;
    ctx.extra_versions = c.extra;
    const std::string page = R"({"name":"demo","versions":)" + c.page_versions + R"(,"files":[]})";
    auto r = transform_every_way(ctx, {}, page);
    if (c.written.empty()) {
      ASSERT_FALSE(r.summary.has_value()) << page;
      EXPECT_EQ(r.summary.error(), c.error);
      continue;
    }
    ASSERT_TRUE(r.summary.has_value()) << page << ": " << r.summary.error();
    EXPECT_EQ(r.output, R"({"name":"demo","versions":)" + c.written + R"(,"files":[]})");
  }

  // Versions of files written before the array join it unfiltered; files
  // after it do not.
  PageTransformContext ctx = context();
  ctx.policy.settings["pypi.allow-versions"] = ">=2";
  IncomingFile hosted;
  hosted.filename = "demo-0.1.tar.gz";
  hosted.url = local(kShaB, hosted.filename);
  hosted.hashes = {{"sha256", kShaB}};
  ctx.hosted_files = {hosted};
  const std::string page = R"({"files":[)" + upstream_entry("demo-0.5.tar.gz", "u", kShaA) +
                           R"(],"versions":["1.0","2.0"],"more":{"files":[]},"files":[)" +
                           upstream_entry("demo-0.7.tar.gz", "v", kShaA) + "]}";
  auto r = transform_every_way(ctx, {}, page);
  ASSERT_TRUE(r.summary.has_value()) << r.summary.error();
  EXPECT_NE(r.output.find(R"("versions":["0.1","0.5","2.0"])"), std::string::npos) << r.output;
}

TEST(PageStream, ProjectStatusMemberAndQuarantine) {
  const std::string entry = upstream_entry("demo-1.0.tar.gz", "u", kShaA);
  PageTransformContext ctx = context();
  IncomingFile hosted;
  hosted.filename = "demo-2.0.tar.gz";
  hosted.url = local(kShaB, hosted.filename);
  hosted.hashes = {{"sha256", kShaB}};
  ctx.hosted_files = {hosted};

  struct Case {
    std::string what;
    StartValues start;
    std::string page;
    std::string output;  // empty: fails with `error`
    std::optional<std::string> status = {};
    std::optional<std::string> reason = {};
    std::size_t records = 0;
    std::string error = {};
  };
  const std::string hosted_written = plain_entry("demo-2.0.tar.gz", local(kShaB, "demo-2.0.tar.gz"), kShaB);
  const std::string upstream_written = plain_entry("demo-1.0.tar.gz", local(kShaA, "demo-1.0.tar.gz"), kShaA);
  const Case cases[] = {
      {"status written back in order",
       {},
       R"({"project-status":{"reason":"moved","status":"archived","x":1},"files":[]})",
       R"({"project-status":{"status":"archived","reason":"moved"},"files":[)" + hosted_written + "]}",
       "archived",
       "moved"},
      {"quarantined before files: no entries, no records",
       {},
       R"({"project-status":{"status":"quarantined"},"files":[)" + entry + "]}",
       R"({"project-status":{"status":"quarantined"},"files":[]})",
       "quarantined"},
      {"quarantined after files: written entries stay",
       {},
       R"({"files":[)" + entry + R"(],"project-status":{"status":"quarantined"}})",
       R"({"files":[)" + hosted_written + "," + upstream_written + R"(],"project-status":{"status":"quarantined"}})",
       "quarantined",
       std::nullopt,
       1},
      {"quarantined by the caller",
       StartValues::stored("quarantined"),
       R"({"meta":{"api-version":"1.0"},"files":[)" + entry + "]}",
       R"({"meta":{"api-version":"1.0"},"files":[],"project-status":{"status":"quarantined"}})",
       "quarantined"},
      {"caller's status goes before the final brace",
       StartValues::stored("deprecated"),
       "{\"name\":\"demo\",\"files\":[]\n}\n",
       "{\"name\":\"demo\",\"files\":[" + hosted_written + "]\n,\"project-status\":{\"status\":\"deprecated\"}}\n",
       "deprecated"},
      {"an empty root takes the status without a comma",
       StartValues::stored("deprecated", "old"),
       "{}",
       R"({"project-status":{"status":"deprecated","reason":"old"}})",
       "deprecated",
       "old"},
      {"an empty status object clears the caller's status",
       StartValues::stored("deprecated"),
       R"({"project-status":{},"files":[]})",
       R"({"project-status":{},"files":[)" + hosted_written + "]}"},
      {"unknown marker", {}, R"({"project-status":{"status":"gone"},"files":[]})", "", std::nullopt, std::nullopt, 0,
       "invalid upstream project status marker gone"},
      {"status of the wrong type",
       {},
       R"({"project-status":{"status":1},"files":[]})",
       "",
       std::nullopt,
       std::nullopt,
       0,
       "invalid type: integer `1`, expected a string at line 1 column 11"},
  };
  for (const Case& c : cases) {
    auto r = transform_every_way(ctx, c.start, c.page);
    if (c.output.empty()) {
      ASSERT_FALSE(r.summary.has_value()) << c.what;
      EXPECT_EQ(r.summary.error(), c.error) << c.what;
      continue;
    }
    ASSERT_TRUE(r.summary.has_value()) << c.what << ": " << r.summary.error();
    EXPECT_EQ(r.output, c.output) << c.what;
    EXPECT_EQ(r.summary->project_status, c.status) << c.what;
    EXPECT_EQ(r.summary->project_status_reason, c.reason) << c.what;
    EXPECT_EQ(r.summary->files.size(), c.records) << c.what;
  }
}

TEST(PageStream, UpstreamEntriesPointAtLocalPaths) {
  PageTransformContext ctx = context();
  ctx.base_url = *core::url::Url::parse("https://up.example/simple/demo/");
  ctx.known_metadata_digests = {{kShaB, kShaM}};
  const std::string resolved = "https://up.example/packages/demo-1.0.tar.gz";
  const std::string wheel = "demo-1.0-py3-none-any.whl";
  const std::string wheel_url = "https://up.example/p/" + wheel + "#sha256=" + kShaA;
  const std::string meta_hashes = R"({"sha256":")" + kShaM + R"("})";

  struct Case {
    std::string what;
    std::string entry;
    std::string written;
    std::optional<UpstreamFileRecord> record;
    std::optional<std::string> remote_metadata_mode = {};
  };
  const Case cases[] = {
      {"relative URL with a digest",
       upstream_entry("demo-1.0.tar.gz", "../../packages/demo-1.0.tar.gz", kShaA, R"(,"size":12)"),
       R"({"filename":"demo-1.0.tar.gz","url":")" + local(kShaA, "demo-1.0.tar.gz") + R"(","hashes":{"sha256":")" +
           kShaA + R"("},"size":12,"yanked":false,"core-metadata":false})",
       UpstreamFileRecord{12, "demo-1.0.tar.gz", kShaA, resolved, std::nullopt, std::nullopt}},
      {"relative URL without a digest keeps the resolved URL and loses metadata",
       R"({"filename":"demo-1.0.tar.gz","url":"../../packages/demo-1.0.tar.gz","hashes":{"md5":"x"},"core-metadata":true})",
       R"({"filename":"demo-1.0.tar.gz","url":")" + resolved +
           R"(","hashes":{"md5":"x"},"yanked":false,"core-metadata":false})",
       std::nullopt},
      {"upper-case digest is the same digest",
       upstream_entry("demo-1.0.tar.gz", resolved, std::string(64, 'A')),
       plain_entry("demo-1.0.tar.gz", local(kShaA, "demo-1.0.tar.gz"), kShaA),
       UpstreamFileRecord{std::nullopt, "demo-1.0.tar.gz", kShaA, resolved, std::nullopt, std::nullopt}},
      {"wheel with metadata hashes keeps them and links the sibling",
       upstream_entry(wheel, wheel_url, kShaA, R"(,"core-metadata":)" + meta_hashes),
       R"({"filename":")" + wheel + R"(","url":")" + local(kShaA, wheel) + R"(","hashes":{"sha256":")" + kShaA +
           R"("},"yanked":false,"core-metadata":)" + meta_hashes + R"(,"dist-info-metadata":)" + meta_hashes + "}",
       UpstreamFileRecord{std::nullopt, wheel, kShaA, wheel_url,
                          UpstreamMetadataLink{"https://up.example/p/" + wheel + ".metadata#sha256=" + kShaA, kShaM},
                          std::nullopt}},
      {"dist-info-metadata alone counts",
       upstream_entry(wheel, wheel_url, kShaA, R"(,"dist-info-metadata":)" + meta_hashes),
       R"({"filename":")" + wheel + R"(","url":")" + local(kShaA, wheel) + R"(","hashes":{"sha256":")" + kShaA +
           R"("},"yanked":false,"core-metadata":)" + meta_hashes + R"(,"dist-info-metadata":)" + meta_hashes + "}",
       UpstreamFileRecord{std::nullopt, wheel, kShaA, wheel_url,
                          UpstreamMetadataLink{"https://up.example/p/" + wheel + ".metadata#sha256=" + kShaA, kShaM},
                          std::nullopt}},
      {"metadata of a file that is not a sibling kind is dropped",
       upstream_entry("demo-1.0.zip", "https://up.example/demo-1.0.zip", kShaA, R"(,"core-metadata":)" + meta_hashes),
       plain_entry("demo-1.0.zip", local(kShaA, "demo-1.0.zip"), kShaA),
       UpstreamFileRecord{std::nullopt, "demo-1.0.zip", kShaA, "https://up.example/demo-1.0.zip", std::nullopt,
                          std::nullopt}},
      {"metadata true without hashes is dropped",
       upstream_entry(wheel, wheel_url, kShaA, R"(,"core-metadata":true)"),
       plain_entry(wheel, local(kShaA, wheel), kShaA),
       UpstreamFileRecord{std::nullopt, wheel, kShaA, wheel_url, std::nullopt, std::nullopt}},
      {"metadata true with a known digest takes the known digest",
       upstream_entry(wheel, wheel_url, kShaB, R"(,"core-metadata":true)"),
       R"({"filename":")" + wheel + R"(","url":")" + local(kShaB, wheel) + R"(","hashes":{"sha256":")" + kShaB +
           R"("},"yanked":false,"core-metadata":)" + meta_hashes + R"(,"dist-info-metadata":)" + meta_hashes + "}",
       UpstreamFileRecord{std::nullopt, wheel, kShaB, wheel_url, std::nullopt, std::nullopt}},
      {"an entry already local is written as it is",
       upstream_entry("demo-1.0.tar.gz", local(kShaA, "demo-1.0.tar.gz"), kShaA,
                      R"(,"provenance":"http://evil.example/p","core-metadata":true)"),
       R"({"filename":"demo-1.0.tar.gz","url":")" + local(kShaA, "demo-1.0.tar.gz") + R"(","hashes":{"sha256":")" +
           kShaA + R"("},"yanked":false,"core-metadata":true,"dist-info-metadata":true})",
       std::nullopt},
      {"plain-HTTP provenance off loopback is removed",
       upstream_entry("demo-1.0.tar.gz", resolved, kShaA, R"(,"provenance":"http://evil.example/p")"),
       plain_entry("demo-1.0.tar.gz", local(kShaA, "demo-1.0.tar.gz"), kShaA),
       UpstreamFileRecord{std::nullopt, "demo-1.0.tar.gz", kShaA, resolved, std::nullopt, std::nullopt}},
      {"HTTPS provenance stays without the mode rule",
       upstream_entry("demo-1.0.tar.gz", resolved, kShaA, R"(,"provenance":"https://up.example/p")"),
       R"({"filename":"demo-1.0.tar.gz","url":")" + local(kShaA, "demo-1.0.tar.gz") + R"(","hashes":{"sha256":")" +
           kShaA + R"("},"yanked":false,"core-metadata":false,"provenance":"https://up.example/p"})",
       UpstreamFileRecord{std::nullopt, "demo-1.0.tar.gz", kShaA, resolved, std::nullopt, "https://up.example/p"}},
      {"loopback HTTP provenance stays",
       upstream_entry("demo-1.0.tar.gz", resolved, kShaA, R"(,"provenance":"http://127.0.0.1:8/p")"),
       R"({"filename":"demo-1.0.tar.gz","url":")" + local(kShaA, "demo-1.0.tar.gz") + R"(","hashes":{"sha256":")" +
           kShaA + R"("},"yanked":false,"core-metadata":false,"provenance":"http://127.0.0.1:8/p"})",
       UpstreamFileRecord{std::nullopt, "demo-1.0.tar.gz", kShaA, resolved, std::nullopt, "http://127.0.0.1:8/p"}},
      {"provenance served locally in proxy mode",
       upstream_entry("demo-1.0.tar.gz", resolved, kShaA, R"(,"provenance":"https://up.example/p")"),
       R"({"filename":"demo-1.0.tar.gz","url":")" + local(kShaA, "demo-1.0.tar.gz") + R"(","hashes":{"sha256":")" +
           kShaA + R"("},"yanked":false,"core-metadata":false,"provenance":")" + local(kShaA, "demo-1.0.tar.gz") +
           R"(.provenance"})",
       UpstreamFileRecord{std::nullopt, "demo-1.0.tar.gz", kShaA, resolved, std::nullopt, "https://up.example/p"},
       "proxy"},
      {"and in cache mode",
       upstream_entry("demo-1.0.tar.gz", resolved, kShaA, R"(,"provenance":"https://up.example/p")"),
       R"({"filename":"demo-1.0.tar.gz","url":")" + local(kShaA, "demo-1.0.tar.gz") + R"(","hashes":{"sha256":")" +
           kShaA + R"("},"yanked":false,"core-metadata":false,"provenance":")" + local(kShaA, "demo-1.0.tar.gz") +
           R"(.provenance"})",
       UpstreamFileRecord{std::nullopt, "demo-1.0.tar.gz", kShaA, resolved, std::nullopt, "https://up.example/p"},
       "cache"},
      {"another mode text is no mode",
       upstream_entry("demo-1.0.tar.gz", resolved, kShaA, R"(,"provenance":"https://up.example/p")"),
       R"({"filename":"demo-1.0.tar.gz","url":")" + local(kShaA, "demo-1.0.tar.gz") + R"(","hashes":{"sha256":")" +
           kShaA + R"("},"yanked":false,"core-metadata":false,"provenance":"https://up.example/p"})",
       UpstreamFileRecord{std::nullopt, "demo-1.0.tar.gz", kShaA, resolved, std::nullopt, "https://up.example/p"},
       "Cache"},
      {"file names are encoded in the local path",
       upstream_entry("demo-1.0+local.tar.gz", resolved, kShaA),
       plain_entry("demo-1.0+local.tar.gz", local(kShaA, "demo-1.0%2Blocal.tar.gz"), kShaA),
       UpstreamFileRecord{std::nullopt, "demo-1.0+local.tar.gz", kShaA, resolved, std::nullopt, std::nullopt}},
  };
  for (const Case& c : cases) {
    PageTransformContext with_mode = ctx;
    if (c.remote_metadata_mode) with_mode.policy.settings["pypi.remote-metadata-mode"] = *c.remote_metadata_mode;
    auto r = transform_every_way(with_mode, {}, R"({"files":[ )" + c.entry + " ]}");
    ASSERT_TRUE(r.summary.has_value()) << c.what << ": " << r.summary.error();
    EXPECT_EQ(r.output, R"({"files":[)" + c.written + "]}") << c.what;
    if (c.record) {
      ASSERT_EQ(r.summary->files.size(), 1u) << c.what;
      EXPECT_TRUE(r.summary->files[0] == *c.record) << c.what << ": " << r.summary->files[0].url;
    } else {
      EXPECT_TRUE(r.summary->files.empty()) << c.what;
    }
  }
}

TEST(PageStream, HostedFilesOverridesAndPolicy) {
  PageTransformContext ctx = context();
  ctx.policy.max_artifact_size_bytes = 100;
  auto hosted_file = [](std::string name, std::uint64_t size) {
    IncomingFile f;
    f.filename = std::move(name);
    f.url = local(kShaB, f.filename);
    f.hashes = {{"sha256", kShaB}};
    f.size = size;
    return f;
  };
  ctx.hosted_files = {hosted_file("demo-1.0.tar.gz", 10), hosted_file("demo-big.tar.gz", 1000),
                      hosted_file("demo-hidden.tar.gz", 10), hosted_file("demo-yank.tar.gz", 10)};
  ctx.withheld_hosted_names = {"demo-hidden.tar.gz"};
  ctx.withheld_upstream_names = {"demo-1.0.tar.gz", "demo-gone.tar.gz"};
  ctx.yanked_overrides = {{"demo-yank.tar.gz", YankState::with_reason("bad \u00e9")},
                          {"demo-3.0.tar.gz", YankState::yanked()}};

  auto sized = [](const std::string& name, int size) {
    return R"({"filename":")" + name + R"(","url":"https://up.example/)" + name + R"(","hashes":{"sha256":")" + kShaA +
           R"("},"size":)" + std::to_string(size) + "}";
  };
  auto written = [](const std::string& name, const std::string& sha, int size, const std::string& yanked = "false") {
    return R"({"filename":")" + name + R"(","url":")" + local(sha, name) + R"(","hashes":{"sha256":")" + sha +
           R"("},"size":)" + std::to_string(size) + R"(,"yanked":)" + yanked + R"(,"core-metadata":false})";
  };
  const std::string hosted_out = written("demo-1.0.tar.gz", kShaB, 10) + "," +
                                 written("demo-yank.tar.gz", kShaB, 10, "\"bad \u00e9\"");

  struct Case {
    std::string files;
    std::string written;
    std::size_t records;
  };
  const Case cases[] = {
      // The hosted file shadows the upstream one of the same name; a withheld
      // name, a refused size and a hidden hosted file vanish; overrides yank.
      {"[" + sized("demo-1.0.tar.gz", 5) + "," + sized("demo-gone.tar.gz", 5) + "," + sized("demo-2.0.tar.gz", 5) +
           "," + sized("demo-huge.tar.gz", 500) + ",\n" + sized("demo-3.0.tar.gz", 7) + "]",
       "[" + hosted_out + "," + written("demo-2.0.tar.gz", kShaA, 5) + "," +
           written("demo-3.0.tar.gz", kShaA, 7, "true") + "]",
       2},
      {"[]", "[" + hosted_out + "]", 0},
      {"[ \n ]", "[" + hosted_out + "]", 0},
      // Elements that are not objects form no entry.
      {"[1, \"x\", [2]]", "[" + hosted_out + "]", 0},
  };
  for (const Case& c : cases) {
    auto r = transform_every_way(ctx, {}, R"({"name":"demo","files":)" + c.files + "}");
    ASSERT_TRUE(r.summary.has_value()) << c.files << ": " << r.summary.error();
    EXPECT_EQ(r.output, R"({"name":"demo","files":)" + c.written + "}") << c.files;
    EXPECT_EQ(r.summary->files.size(), c.records) << c.files;
  }

  // With nothing hosted and nothing upstream the array stays empty.
  auto empty = transform_every_way(context(), {}, R"({"files":[]})");
  ASSERT_TRUE(empty.summary.has_value());
  EXPECT_EQ(empty.output, R"({"files":[]})");

  // A project the policy refuses loses every file.
  PageTransformContext blocked = context();
  blocked.policy.block_resources = {"demo"};
  blocked.hosted_files = {hosted_file("demo-1.0.tar.gz", 10)};
  auto none = transform_every_way(blocked, {}, R"({"files":[)" + sized("demo-2.0.tar.gz", 5) + "]}");
  ASSERT_TRUE(none.summary.has_value());
  EXPECT_EQ(none.output, R"({"files":[]})");
  EXPECT_TRUE(none.summary->files.empty());
}

TEST(PageStream, StructuralVerdicts) {
  const std::string not_detail = "upstream page is not a valid JSON project-detail object";
  const std::string mid_token = "upstream page ended mid-token";
  struct Case {
    std::string page;
    std::string error;  // empty: succeeds
  };
  const Case cases[] = {
      {"{\"name\":\"demo\",\"files\":[]} \r\n\t", ""},
      {"{\"name\":\"demo\",\"files\":[]} x", "upstream page carries data after the document root"},
      {"{\"name\":\"demo\"}{}", "upstream page carries data after the document root"},
      {"", not_detail},
      {"  ", not_detail},
      {"[]", not_detail},
      {"[{\"files\":[]}]", not_detail},
      {"5", not_detail},
      {"\"name\"", not_detail},
      {"{\"a\":01}", not_detail},
      {"{\"files\":[],}", not_detail},
      {"{\"a\":\"\\q\"}", not_detail},
      {"{\"a\":\"\xC0\x80\"}", not_detail},
      {"{\"name\":\"de", mid_token},
      {"{\"files\":[{\"filename\":\"a\"", mid_token},
      {"{\"meta\":{\"api-version\":\"1.0\"", mid_token},
      {"{\"versions\":[\"1.0\"", mid_token},
      {"{\"a\":[1", mid_token},
      // A non-object element followed by an object reads as one bad entry.
      {"{\"files\":[1,{\"filename\":\"x\",\"url\":\"y\"}]}",
       "upstream page is not valid JSON: invalid type: integer `1`, expected struct IncomingFile at line 1 column 1"},
      {"{\"files\":[{\"filename\":\"x\"}]}",
       "upstream page is not valid JSON: missing field `url` at line 1 column 16"},
  };
  for (const Case& c : cases) {
    auto r = transform_every_way(context(), {}, c.page);
    if (c.error.empty()) {
      EXPECT_TRUE(r.summary.has_value()) << c.page << ": " << r.summary.error();
    } else {
      ASSERT_FALSE(r.summary.has_value()) << c.page;
      EXPECT_EQ(r.summary.error(), c.error) << c.page;
    }
  }
}

TEST(PageStream, SummaryNameKeepsEscapesAsWritten) {
  struct Case {
    std::string page;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {R"({"name":"d\u00e9mo","files":[]})", R"(d\u00e9mo)"},
      {R"({"name":"a\"b\\c","files":[]})", R"(a\"b\\c)"},
      {"{\"name\":\"d\xC3\xA9mo\",\"files\":[]}", "d\xC3\xA9mo"},
      {R"({"name":"","files":[]})", std::nullopt},
      {R"({"files":[]})", std::nullopt},
      // Member names are read decoded; a nested "name" is not the page's.
      {R"({"n\u0061me" : "escaped-key","files":[]})", "escaped-key"},
      {R"({"other":{"name":"inner"},"files":[]})", std::nullopt},
      {R"({"name":"first","name":"second"})", "second"},
      {R"({"names":"no","nam":"no"})", std::nullopt},
  };
  for (const Case& c : cases) {
    auto r = transform_every_way(context(), {}, c.page);
    ASSERT_TRUE(r.summary.has_value()) << c.page << ": " << r.summary.error();
    EXPECT_EQ(r.summary->name, c.name) << c.page;
    EXPECT_EQ(r.output, c.page);  // nothing here is rewritten
  }

  // Escaped member names are recognised for the held-back members too.
  auto r = transform_every_way(context(), {},
                               R"({"m\u0065ta":{"api-version":"1.1"},"v\u0065rsions":["2","10"],"\u0066iles":[)" +
                                   upstream_entry("demo-1.0.tar.gz", "u", kShaA, R"(,"size":1)") + "]}");
  ASSERT_TRUE(r.summary.has_value()) << r.summary.error();
  EXPECT_EQ(r.output, std::string(R"({"m\u0065ta":{"api-version":"1.4"},"v\u0065rsions":["10","2"],"\u0066iles":[)") +
                          R"({"filename":"demo-1.0.tar.gz","url":")" + local(kShaA, "demo-1.0.tar.gz") +
                          R"(","hashes":{"sha256":")" + kShaA +
                          R"("},"size":1,"yanked":false,"core-metadata":false}]})");
}

TEST(PageStream, CutsInsideEscapesCharactersAndSurrogatePairs) {
  // Every split point of a page whose held-back and passed-through strings
  // carry escapes, multi-byte characters and surrogate pairs.
  const std::string page = "{\"meta\":{\"api-version\":\"1.0\",\"note\":\"\\ud83d\\ude00 \xF0\x9F\x98\x80\"},"
                           "\"x-\xC3\xA9\\u00e9\":\"\\ud834\\udd1e \xE2\x98\x83 \\\"\\\\\","
                           "\"name\":\"d\\u00e9mo\xC3\xA9\","
                           "\"files\":[{\"filename\":\"demo-1.0.tar.gz\",\"url\":\"u\",\"hashes\":{\"sha256\":\"" +
                           kShaA +
                           "\"},\"yanked\":\"\\ud83d\\ude00 \xF0\x9F\x98\x80 \\u00e9\xC3\xA9\"}],"
                           "\"project-status\":{\"status\":\"archived\",\"reason\":\"\\ud83d\\ude00\xE2\x98\x83\"}}";
  auto r = transform_every_way(context(), {}, page);
  ASSERT_TRUE(r.summary.has_value()) << r.summary.error();
  EXPECT_EQ(r.summary->name, "d\\u00e9mo\xC3\xA9");
  EXPECT_EQ(r.summary->project_status_reason, "\xF0\x9F\x98\x80\xE2\x98\x83");
  // The entry is written again with the decoded reason.
  EXPECT_NE(r.output.find("\"yanked\":\"\xF0\x9F\x98\x80 \xF0\x9F\x98\x80 \xC3\xA9\xC3\xA9\""), std::string::npos)
      << r.output;
  // Passed-through members keep their bytes.
  EXPECT_NE(r.output.find("\"x-\xC3\xA9\\u00e9\":\"\\ud834\\udd1e \xE2\x98\x83 \\\"\\\\\""), std::string::npos);
}

TEST(PageStream, StartFlagsOfALiveStream) {
  struct Case {
    std::string page;
    bool early;
  };
  const Case cases[] = {
      {R"({"files":[],"meta":{"api-version":"1.0"}})", true},
      {R"({"meta":{"api-version":"1.0"},"files":[]})", true},  // status still unknown
      {R"({"meta":{"api-version":"1.0"},"project-status":{},"files":[]})", false},
  };
  for (const Case& c : cases) {
    SimpleJsonTransformer t(context(), std::nullopt, std::nullopt, false, PageStatusState::kUnknown);
    std::string out;
    ASSERT_TRUE(transform_simple_json_stream(t, c.page, out).has_value());
    EXPECT_EQ(t.files_started_early(), c.early) << c.page;
    EXPECT_TRUE(t.meta_handled()) << c.page;
  }
  SimpleJsonTransformer t(context(), std::nullopt, std::nullopt, false, PageStatusState::kUnknown);
  std::string out;
  ASSERT_TRUE(transform_simple_json_stream(t, R"({"meta":{"api-version":"1.0"},"project-status":{"status":"active"})",
                                           out)
                  .has_value());
  EXPECT_TRUE(t.meta_handled());
  EXPECT_EQ(t.status_state(), PageStatusState::kWritten);
  EXPECT_FALSE(t.files_started_early());
}

TEST(PageStream, AFailureIsAnsweredAgain) {
  SimpleJsonTransformer t(context(), std::nullopt, std::nullopt, false, PageStatusState::kUnknown);
  std::string out;
  auto first = transform_simple_json_stream(t, R"({"versions":["1","1"]})", out);
  ASSERT_FALSE(first.has_value());
  auto again = transform_simple_json_stream(t, " ", out);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message(), first.error().message());
  auto done = finish_simple_json_stream(std::move(t));
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().message(), first.error().message());
}

}  // namespace
}  // namespace didiz::pypi
