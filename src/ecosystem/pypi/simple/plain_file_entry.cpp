#include "ecosystem/pypi/simple/plain_file_entry.hpp"

#include <bitset>
#include <cstdint>

namespace didiz::pypi {

namespace {

class PlainReader {
 public:
  explicit PlainReader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  bool at_end() {
    blanks();
    return p_ == end_;
  }

  bool next_is(char c) {
    blanks();
    return p_ != end_ && *p_ == c;
  }

  bool take(char c) {
    if (!next_is(c)) return false;
    ++p_;
    return true;
  }

  // A string of printable ASCII without escapes.
  bool string(std::string_view& out) {
    if (!take('"')) return false;
    const char* start = p_;
    while (p_ != end_) {
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        out = std::string_view(start, static_cast<std::size_t>(p_ - start));
        ++p_;
        return true;
      }
      if (c < 0x20 || c >= 0x80 || c == '\\') return false;
      ++p_;
    }
    return false;
  }

  bool string(std::string& out) {
    std::string_view s;
    if (!string(s)) return false;
    out.assign(s);
    return true;
  }

  bool word(std::string_view w) {
    blanks();
    if (static_cast<std::size_t>(end_ - p_) < w.size() || std::string_view(p_, w.size()) != w) return false;
    p_ += w.size();
    return true;
  }

  bool boolean(bool& out) {
    if (word("true")) {
      out = true;
      return true;
    }
    if (word("false")) {
      out = false;
      return true;
    }
    return false;
  }

  // Digits only, at most 19 of them so the value cannot overflow. A sign,
  // fraction, exponent or leading zero leaves a byte the caller refuses.
  bool unsigned_integer(std::uint64_t& out) {
    blanks();
    std::uint64_t value = 0;
    int digits = 0;
    while (p_ != end_ && *p_ >= '0' && *p_ <= '9') {
      if (++digits > 19 || (digits == 2 && value == 0)) return false;
      value = value * 10 + static_cast<std::uint64_t>(*p_ - '0');
      ++p_;
    }
    out = value;
    return digits > 0;
  }

  bool digest_map(DigestMap& out) {
    if (!take('{')) return false;
    if (take('}')) return true;
    do {
      std::string_view name;
      std::string_view digest;
      if (!string(name) || !take(':') || !string(digest)) return false;
      if (!out.emplace(std::string(name), std::string(digest)).second) return false;
    } while (take(','));
    return take('}');
  }

  bool marker(MetadataMarker& out) {
    if (next_is('{')) {
      out.kind = MetadataMarker::Kind::AvailableWithHashes;
      return digest_map(out.hashes);
    }
    bool available = false;
    if (!boolean(available)) return false;
    out = available ? MetadataMarker::available() : MetadataMarker::not_available();
    return true;
  }

 private:
  void blanks() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }

  const char* p_;
  const char* end_;
};

enum Member : std::size_t {
  kFilename,
  kUrl,
  kHashes,
  kRequiresPython,
  kSize,
  kUploadTime,
  kYanked,
  kCoreMetadata,
  kDistInfoMetadata,
  kGpgSig,
  kProvenance,
  kMemberCount,
};

std::optional<Member> member_of(std::string_view name) {
  static constexpr std::string_view kNames[kMemberCount] = {
      "filename", "url",           "hashes",
      "requires-python", "size",   "upload-time",
      "yanked",   "core-metadata", "dist-info-metadata",
      "gpg-sig",  "provenance",
  };
  for (std::size_t i = 0; i < kMemberCount; ++i) {
    if (kNames[i] == name) return static_cast<Member>(i);
  }
  return std::nullopt;
}

bool read_member(PlainReader& r, Member member, IncomingFile& file) {
  switch (member) {
    case kFilename:
      return r.string(file.filename);
    case kUrl:
      return r.string(file.url);
    case kHashes:
      return r.digest_map(file.hashes);
    case kRequiresPython:
      return r.string(file.requires_python.emplace());
    case kSize:
      return r.unsigned_integer(file.size.emplace());
    case kUploadTime:
      return r.string(file.upload_time.emplace());
    case kYanked: {
      if (r.next_is('"')) {
        file.yanked.kind = YankState::Kind::YankedWithReason;
        return r.string(file.yanked.reason);
      }
      bool yanked = false;
      if (!r.boolean(yanked)) return false;
      file.yanked = yanked ? YankState::yanked() : YankState::not_yanked();
      return true;
    }
    case kCoreMetadata:
      return r.marker(file.core_metadata);
    case kDistInfoMetadata:
      return r.marker(file.dist_info_metadata);
    case kGpgSig:
      return r.boolean(file.gpg_sig.emplace());
    case kProvenance:
      if (r.word("null")) {
        file.provenance = ProvenanceLink::null();
        return true;
      }
      file.provenance.kind = ProvenanceLink::Kind::Url;
      return r.string(file.provenance.url);
    case kMemberCount:
      break;
  }
  return false;
}

}  // namespace

std::optional<IncomingFile> read_plain_file_entry(std::string_view json) {
  PlainReader r(json);
  if (!r.take('{')) return std::nullopt;
  IncomingFile file;
  std::bitset<kMemberCount> seen;
  do {
    std::string_view name;
    if (!r.string(name) || !r.take(':')) return std::nullopt;
    const std::optional<Member> member = member_of(name);
    if (!member || seen.test(*member)) return std::nullopt;
    seen.set(*member);
    if (!read_member(r, *member, file)) return std::nullopt;
  } while (r.take(','));
  if (!r.take('}') || !r.at_end()) return std::nullopt;
  if (!seen.test(kFilename) || !seen.test(kUrl)) return std::nullopt;
  normalize_file_digests(file);
  return file;
}

}  // namespace didiz::pypi
