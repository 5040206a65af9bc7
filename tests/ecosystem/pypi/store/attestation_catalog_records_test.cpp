#include <gtest/gtest.h>

#include "ecosystem/pypi/store/catalog.hpp"
#include "ecosystem/pypi/store/intent_phase.hpp"
#include "ecosystem/pypi/store/provenance.hpp"

namespace didiz::pypi {
namespace {

namespace codec = core::codec;

TEST(StoredProvenance, ReaderTable) {
  struct Case {
    std::string text;
    std::optional<std::uint64_t> version;  // none: refused
    std::size_t bundles = 0;
    std::string message;
  };
  const std::string bundle =
      R"({"publisher":{"kind":"GitHub","claims":{"repository":"o/r"}},"attestations":[{"a":1},"s",null]})";
  const Case cases[] = {
      {"{}", 0, 0, ""},
      {"[]", 0, 0, ""},
      {"[3]", 3, 0, ""},
      {R"({"version":1,"attestation_bundles":[],"x":{"y":[1,{}]}})", 1, 0, ""},
      {R"({"version":1,"attestation_bundles":[)" + bundle + "," + bundle + "]} \n", 1, 2, ""},
      {R"({"version":-1})", std::nullopt, 0, "invalid value: integer `-1`, expected u64"},
      {R"({"version":1.0})", std::nullopt, 0, "invalid type: floating point `1.0`, expected u64"},
      {"{} x", std::nullopt, 0, "trailing characters"},
      {"", std::nullopt, 0, "EOF while parsing a value"},
      {"[1,[],2]", std::nullopt, 0, "trailing characters"},
      {R"({"attestation_bundles":[{"attestations":[]}]})", std::nullopt, 0, "missing field `publisher`"},
      {R"({"attestation_bundles":[[{"kind":"k","claims":{}}]]})", std::nullopt, 0,
       "invalid length 1, expected struct StoredBundle with 2 elements"},
      {R"({"version":1,"version":1})", std::nullopt, 0, "duplicate field `version`"},
      {"true", std::nullopt, 0, "invalid type: boolean `true`, expected struct StoredProvenance"},
  };
  for (const auto& c : cases) {
    auto p = deserialize_stored_provenance(c.text);
    if (c.version) {
      ASSERT_TRUE(p.has_value()) << c.text << ": " << p.error().display();
      EXPECT_EQ(p->version, *c.version);
      EXPECT_EQ(p->attestation_bundles.size(), c.bundles);
    } else {
      ASSERT_FALSE(p.has_value()) << c.text;
      EXPECT_EQ(p.error().message, c.message) << c.text;
      EXPECT_NE(p.error().display().find(" at line "), std::string::npos);
    }
  }
  auto kept = deserialize_stored_provenance(R"({"attestation_bundles":[)" + bundle + "]}");
  ASSERT_TRUE(kept.has_value());
  const auto& atts = kept->attestation_bundles.at(0).attestations;
  ASSERT_EQ(atts.size(), 3u);
  EXPECT_EQ(atts[0].kind(), codec::Value::Kind::kObject);
  EXPECT_EQ(atts[1].as_string(), "s");
  EXPECT_TRUE(atts[2].is_null());
  EXPECT_EQ(kept->attestation_bundles.at(0).publisher.claims.at("repository"), "o/r");
}

TEST(UploadStatement, FromAParsedValue) {
  auto parse = [](std::string_view text) { return *codec::read_json<codec::Value>(text); };
  auto s = deserialize_upload_statement(parse(
      R"({"_type":"t","subject":[{"name":"a.whl","digest":{"sha256":"AB"}}],"subject":[],"predicateType":"p","predicate":{}})"));
  ASSERT_TRUE(s.has_value()) << s.error().display();
  EXPECT_TRUE(s->subject.empty());  // the later of two keys, as a parsed value holds it
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"{}", "missing field `_type`"},
      {R"({"_type":"t","subject":[{"name":"n","digest":{"sha256":1}}],"predicateType":"p"})",
       "invalid type: integer `1`, expected a string"},
      {R"(["t",[]])", "invalid length 2, expected struct UploadStatement with 3 elements"},
      {R"(["t",[],"p","x"])", "invalid length 4, expected fewer elements in array"},
      {"null", "invalid type: null, expected struct UploadStatement"},
  };
  for (const auto& c : cases) {
    auto r = deserialize_upload_statement(parse(c.text));
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().message, c.message) << c.text;
  }
}

TEST(CatalogState, RoundTripAndReaderTable) {
  EXPECT_EQ(deserialize_catalog_state(std::nullopt), CatalogState{});
  auto s = deserialize_catalog_state(std::string_view(R"({"active":null,"next_generation":4})"));
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(serialize_catalog_state(*s), R"({"active":null,"staging":null,"retired":null,"next_generation":4})");
  const std::string gen =
      R"({"generation":3,"source":"s","url":"https://u/simple/","format":"json","etag":null,"last_modified":null,)"
      R"("last_serial":null,"fetched_at_unix":-7,"bytes":10,"projects":2})";
  const std::string state = R"({"active":)" + gen + R"(,"staging":5,"retired":null,"next_generation":6})";
  auto full = deserialize_catalog_state(std::string_view(state));
  ASSERT_TRUE(full.has_value()) << full.error().display();
  EXPECT_EQ(serialize_catalog_state(*full), state);
  struct Case {
    std::string text, message;
  };
  const Case cases[] = {
      {R"({"active":null})", "missing field `next_generation`"},
      {R"({"active":{"generation":1,"url":"u","format":"f","fetched_at_unix":1,"bytes":1},"next_generation":1})",
       "missing field `source`"},
      {R"({"active":{"generation":1,"source":"s","url":"u","format":"f","fetched_at_unix":1,"bytes":-1,"projects":1},"next_generation":1})",
       "invalid value: integer `-1`, expected u64"},
      {R"([null,null,null])", "invalid length 3, expected struct CatalogState with 4 elements"},
      {R"([null,null,null,1,2])", "trailing characters"},
      {R"({"next_generation":1,"next_generation":1})", "duplicate field `next_generation`"},
  };
  for (const auto& c : cases) {
    auto r = deserialize_catalog_state(std::string_view(c.text));
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().message, c.message) << c.text;
  }
}

TEST(RecentRecord, FormAndReader) {
  RecentRecord r{"demo", "demo-1.0.tar.gz", "1.0", std::nullopt, 12};
  EXPECT_EQ(encode_recent_record(r),
            R"({"resource":"demo","artifact":"demo-1.0.tar.gz","group":"1.0","written_at":null,"size":12})");
  EXPECT_EQ(deserialize_recent_record(R"({"resource":"a","artifact":"b","group":"c","size":null,"digest":"x"})"
                                      "\n"),
            (RecentRecord{"a", "b", "c", std::nullopt, std::nullopt}));
  EXPECT_EQ(deserialize_recent_record(R"(["a","b","c",null,null])"),
            (RecentRecord{"a", "b", "c", std::nullopt, std::nullopt}));
  EXPECT_EQ(deserialize_recent_record(R"(["a","b","c"])").error().message,
            "invalid length 3, expected struct RecentRecord with 5 elements");
  EXPECT_EQ(deserialize_recent_record(R"({"resource":"a","artifact":"b","group":"c"} {})").error().message,
            "trailing characters");
}

TEST(IngressIntent, PhaseWriterAndTheStoredReader) {
  using storage::meta::content::IntentPhase;
  using storage::meta::content::StagedIntent;
  // The finalize rewrite: phase first through the writer, then the other members.
  StagedIntent pending{IntentPhase::Pending, "main", 7, std::string(64, 'a'), 3, {0, 255}, 2, 100};
  std::string out;
  codec::JsonWriter w(out);
  w.begin_object();
  write_intent_phase(w, IntentPhase::Admitted);
  w.key("authority");
  w.string(pending.authority);
  w.key("seq");
  w.unsigned_integer(pending.seq);
  w.key("digest");
  w.string(pending.digest);
  w.key("size");
  w.unsigned_integer(pending.size);
  w.key("payload");
  codec::Codec<std::vector<std::uint8_t>>::write(w, pending.payload);
  w.key("refusals");
  w.unsigned_integer(pending.refusals);
  write_intent_phase(w, IntentPhase::Expired);  // a later member gets its comma
  w.end_object();
  EXPECT_EQ(out.substr(0, 20), R"({"phase":"admitted",)");
  EXPECT_NE(out.find(R"(,"refusals":2,"phase":"expired"})"), std::string::npos) << out;

  const std::string base =
      R"("authority":"a","seq":1,"digest":"d","size":2,"payload":[0,255],"refusals":3,"updated_at_unix":-5)";
  struct Case {
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {R"({"phase":"pending",)" + base + "}", true},
      {R"({"updated_at_unix":-5,"refusals":3,"payload":[0,255],"size":2,"digest":"d","seq":1,"authority":"a","phase":{"admitted":null}})",
       true},
      {R"(["expired","a",1,"d",2,[],4294967295,0])", true},
      {R"({"phase":"Admitted",)" + base + "}", false},
      {R"({"phase":null,)" + base + "}", false},
      {R"({"phase":"pending","note":{"x":1},)" + base + "}", true},
      {R"({"phase":"pending","seq":2,)" + base + "}", false},
      {R"({"phase":"pending",)" + base + R"(,"refusals":4294967296})", false},
      {R"(["pending","a",1,"d",2,[],4294967296,0])", false},
      {R"(["pending","a",1,"d",2,[],-1,0])", false},
      {R"(["pending","a",1,"d",2,[],1.0,0])", false},
      {R"(["pending","a",-1,"d",2,[],1,0])", false},
      {R"(["pending","a",1,"d",2,[256],1,0])", false},
      {R"(["pending","a",1,"d",2,"ab",1,0])", false},
      {R"(["pending","a",1,"d",2,[],1])", false},
      {R"(["pending","a",1,"d",2,[],1,0,9])", false},
      {R"(["pending","a",1,"d",2,[],1,0,])", false},
      {R"({"phase":"pending",)" + base + "} x", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(StagedIntent::from_json(c.text).has_value(), c.ok) << c.text;
  auto missing = StagedIntent::from_json(R"({"authority":"a","digest":"d"})");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().text().find("`phase`"), std::string::npos) << missing.error().text();
  auto twice = StagedIntent::from_json(R"({"phase":"pending",)" + base + R"(,"seq":1})");
  EXPECT_NE(twice.error().text().find("duplicate field `seq`"), std::string::npos) << twice.error().text();
  // A finalized record reads back with the new phase and every other value.
  // As the first member, no comma.
  std::string rewritten;
  codec::JsonWriter rw(rewritten);
  rw.begin_object();
  write_intent_phase(rw, IntentPhase::Admitted);
  rw.end_object();
  auto again = StagedIntent::from_json(out.substr(0, out.find(R"(,"phase":"expired")")) + R"(,"updated_at_unix":200})");
  ASSERT_TRUE(again.has_value()) << again.error().text();
  StagedIntent want = pending;
  want.phase = IntentPhase::Admitted;
  want.updated_at_unix = 200;
  EXPECT_EQ(*again, want);
  EXPECT_EQ(rewritten, R"({"phase":"admitted"})");
}

}  // namespace
}  // namespace didiz::pypi
