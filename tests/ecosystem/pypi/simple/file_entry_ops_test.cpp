#include "ecosystem/pypi/simple/file_entry_ops.hpp"

#include <gtest/gtest.h>

namespace didiz::pypi {
namespace {

TEST(ProvenanceLinkRule, Table) {
  struct Case {
    const char* url;
    bool accepted;
  };
  const Case cases[] = {
      {"https://files.example/a.provenance", true},
      {"https://10.0.0.1/p", true},
      {"https://[2001:db8::1]/p", true},
      {"https://user@files.example/p", false},
      {"https://:secret@files.example/p", false},
      {"http://localhost/p", true},
      {"http://LocalHost:8080/p", true},
      {"http://127.0.0.1/p", true},
      {"http://127.200.3.4:9/p", true},
      {"http://[::1]/p", true},
      {"http://user@localhost/p", false},
      {"http://10.0.0.1/p", false},
      {"http://[::2]/p", false},
      {"http://localhost.example/p", false},
      {"http://files.example/p", false},
      {"ftp://files.example/p", false},
      {"file:///etc/passwd", false},
      {"/relative/p", false},
  };
  for (const auto& c : cases) {
    auto got = accepted_provenance_link(ProvenanceLink::of(c.url));
    EXPECT_EQ(got.has_value(), c.accepted) << c.url;
    if (got) {
      EXPECT_EQ(*got, c.url);
    }
  }
  EXPECT_FALSE(accepted_provenance_link(ProvenanceLink::null()));
  EXPECT_FALSE(accepted_provenance_link(ProvenanceLink::absent()));
}

TEST(ProvenanceLinkRule, DroppingKeepsNullAndAcceptedLinks) {
  IncomingFile f;
  f.filename = "f";
  f.url = "u";
  f.provenance = ProvenanceLink::of("http://files.example/p");
  drop_unaccepted_provenance_link(f);
  EXPECT_EQ(write_incoming_file(f), R"({"filename":"f","url":"u","hashes":{},"yanked":false,"core-metadata":false})");
  f.provenance = ProvenanceLink::null();
  drop_unaccepted_provenance_link(f);
  EXPECT_EQ(f.provenance, ProvenanceLink::null());
  f.provenance = ProvenanceLink::of("https://files.example/p");
  drop_unaccepted_provenance_link(f);
  EXPECT_EQ(f.provenance, ProvenanceLink::of("https://files.example/p"));
}

TEST(FileMetadataMarker, SetGivesIndependentCopiesAndClearDropsThem) {
  IncomingFile f;
  set_file_metadata_marker(f, MetadataMarker::with_hashes({{"sha256", "x"}}));
  f.core_metadata.hashes["sha256"] = "changed";
  EXPECT_EQ(f.dist_info_metadata.hashes.at("sha256"), "x");
  clear_file_metadata_marker(f);
  EXPECT_EQ(f.core_metadata, MetadataMarker::not_available());
  EXPECT_EQ(f.dist_info_metadata, MetadataMarker::not_available());
}

TEST(FileSha256Digest, ExactNameOnly) {
  EXPECT_EQ(file_sha256_digest({{"SHA256", "a"}}), std::nullopt);
  EXPECT_EQ(file_sha256_digest({{"sha256", "a"}, {"md5", "b"}}), "a");
}

}  // namespace
}  // namespace didiz::pypi
