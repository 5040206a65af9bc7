// Archives written by Python's tarfile and zipfile (pax, GNU and ustar tars,
// gzip, a ZIP64 zip with more than 65535 entries, UTF-8 names, links) are
// listed and read as the writer describes them: the writer's own list of file
// members and their contents is the expected answer.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "archive/builders.hpp"
#include "archive/inspect.hpp"
#include "core/text/hex.hpp"

namespace didiz::archive {
namespace {

constexpr const char* kWriter = R"PY(
import io, os, random, sys, tarfile, zipfile
out = sys.argv[1]
rng = random.Random(7)
def blob(n):
    return bytes(rng.randrange(256) for _ in range(n))
long_dir = 'deep/' + 'd' * 120 + '/' + 'e' * 120
files = {
    'pkg/README': b'read me\n',
    'pkg/empty.txt': b'',
    'pkg/block.txt': b'x' * 512,
    'pkg/odd.txt': b'y' * 513,
    'pkg/random.bin': blob(70000),
    'donn\u00e9es/\u00e9t\u00e9.txt': 'caf\u00e9\n'.encode(),
    long_dir + '/long.txt': b'long name\n',
}
def tar(name, fmt, mode):
    with tarfile.open(os.path.join(out, name), mode, format=fmt) as t:
        d = tarfile.TarInfo('pkg'); d.type = tarfile.DIRTYPE; t.addfile(d)
        for path, data in files.items():
            if fmt == tarfile.USTAR_FORMAT and (len(path) > 250 or not path.isascii()):
                continue
            i = tarfile.TarInfo(path); i.size = len(data); t.addfile(i, io.BytesIO(data))
        l = tarfile.TarInfo('pkg/link'); l.type = tarfile.SYMTYPE; l.linkname = 'README' if fmt == tarfile.USTAR_FORMAT else long_dir + '/long.txt'; t.addfile(l)
        h = tarfile.TarInfo('pkg/hard'); h.type = tarfile.LNKTYPE; h.linkname = 'pkg/README'; t.addfile(h)
    with open(os.path.join(out, name + '.expected'), 'w', encoding='utf-8') as e:
        for path in sorted(files, key=lambda p: p.encode()):
            if fmt == tarfile.USTAR_FORMAT and (len(path) > 250 or not path.isascii()):
                continue
            e.write('%s\t%d\n' % (path, len(files[path])))
tar('pax.tar.gz', tarfile.PAX_FORMAT, 'w:gz')
tar('gnu.tar', tarfile.GNU_FORMAT, 'w')
tar('ustar.tar', tarfile.USTAR_FORMAT, 'w')
with zipfile.ZipFile(os.path.join(out, 'z64.zip'), 'w', allowZip64=True) as z:
    for i in range(70000):
        z.writestr(zipfile.ZipInfo('dirs/%05d/' % i), b'')
    for n, (path, data) in enumerate(files.items()):
        z.writestr(path, data, compress_type=zipfile.ZIP_DEFLATED if n % 2 else zipfile.ZIP_STORED)
    link = zipfile.ZipInfo('pkg/link'); link.create_system = 3; link.external_attr = 0o120777 << 16
    z.writestr(link, 'pkg/README')
with open(os.path.join(out, 'z64.zip.expected'), 'w', encoding='utf-8') as e:
    for path in sorted(files, key=lambda p: p.encode()):
        e.write('%s\t%d\n' % (path, len(files[path])))
with open(os.path.join(out, 'contents.tsv'), 'w', encoding='utf-8') as c:
    for path, data in files.items():
        c.write('%s\t%s\n' % (path, data.hex()))
)PY";

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(RealArchives, ListedAndReadAsTheirWriterDescribesThem) {
  test_support::ScratchDir dir;
  const auto script = dir.write("writer.py", kWriter);
  const std::string command = "python3 " + script.string() + " " + dir.root().string();
  ASSERT_EQ(std::system(command.c_str()), 0) << "python3 could not write the archives";

  // What the writer put in each member, by path.
  std::map<std::string, std::string> contents;
  std::istringstream table(slurp(dir.root() / "contents.tsv"));
  for (std::string line; std::getline(table, line);) {
    const auto tab = line.find('\t');
    contents[line.substr(0, tab)] = *core::text::hex_decode(line.substr(tab + 1));
  }

  for (const char* name : {"pax.tar.gz", "gnu.tar", "ustar.tar", "z64.zip"}) {
    const auto file = dir.root() / name;
    auto members = list_archive_members(ArchiveClassifier{}, name, file, {});
    ASSERT_TRUE(members) << name << ": " << members.error().message();
    std::string listed;
    for (const auto& m : *members) listed += m.path + "\t" + std::to_string(m.size) + "\n";
    EXPECT_EQ(listed, slurp(dir.root() / (std::string(name) + ".expected"))) << name;

    for (const auto& m : *members) {
      if (!m.previewable) continue;
      const std::string expected = contents.at(m.path);
      std::string got;
      for (std::uint64_t offset = 0;;) {
        auto chunk = read_archive_member(ArchiveClassifier{}, name, file, {}, m.path, offset, 200);
        ASSERT_TRUE(chunk) << name << " " << m.path << ": " << chunk.error().message();
        got += chunk->bytes;
        offset = chunk->next_offset;
        if (!chunk->has_more) break;
      }
      EXPECT_EQ(got, expected) << name << " " << m.path;
    }
  }
  EXPECT_EQ(dir.temp_files(), 0u);
}

}  // namespace
}  // namespace didiz::archive
