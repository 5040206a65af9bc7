// Fuzzes the tar reader, plain and behind the gzip decoder, and the whole
// listing and reading path over a file: whatever the bytes, nothing crashes,
// entry data never exceeds its declared size, and every listed path is a
// normalised relative path.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "archive/inflate.hpp"
#include "archive/inspect.hpp"
#include "archive/io.hpp"
#include "archive/tar.hpp"

namespace {

using namespace didiz::archive;

void read_entries(ByteReader& stream) {
  TarReader tar(stream);
  for (int i = 0; i < 4096; ++i) {
    auto e = tar.next();
    if (!e || !*e) return;
    char buf[4096];
    std::uint64_t got = 0;
    while (got < (1 << 20)) {
      auto n = tar.data().read(std::span<char>(buf, sizeof buf));
      if (!n || *n == 0) break;
      got += *n;
      if (got > (*e)->size) std::abort();
    }
  }
}

// The listing and a read of the first text member, through a file as the
// callers use them.
void inspect(std::string_view bytes, const char* name) {
  const int fd = memfd_create("tar_fuzz", MFD_CLOEXEC);
  if (fd < 0) return;
  if (write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size())) {
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    auto members = list_archive_members(ArchiveClassifier{}, name, path, {});
    if (members) {
      for (const auto& m : *members) {
        if (normalize_member_path(m.path) != m.path) std::abort();
        if (m.previewable) {
          auto chunk = read_archive_member(ArchiveClassifier{}, name, path, {}, m.path, m.size / 2, 512);
          if (chunk && (chunk->bytes.size() > 512 || chunk->next_offset > m.size)) std::abort();
          break;
        }
      }
    }
  }
  close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  MemorySource source(bytes);
  {
    RangeReader plain(source, 0, size);
    read_entries(plain);
  }
  {
    RangeReader raw(source, 0, size);
    InflateReader gzip(raw, InflateReader::Format::kGzip);
    CappedReader capped(gzip, 1 << 24);
    read_entries(capped);
  }
  inspect(bytes, "fuzz.tar");
  inspect(bytes, "fuzz.tar.gz");
  inspect(bytes, "fuzz.zip");
  return 0;
}
