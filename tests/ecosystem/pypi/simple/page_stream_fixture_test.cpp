// Whole pages through the streaming rewrite: one listing wheels and sdists
// built here (their metadata read back out of the archives), one of 20,000
// files, and pages at the size and entry limits. An independent rewrite in
// Python states what each page must become; Python's json reads our output
// and compares it with that.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "ecosystem/pypi/simple/page_stream.hpp"
#include "ecosystem/pypi/simple/page_stream_feed.hpp"
#include "support/temp_dir.hpp"

namespace didiz::pypi {
namespace {



constexpr const char* kPages = R"PY(
import email.parser, hashlib, io, json, os, sys, tarfile, zipfile
from urllib.parse import quote, urljoin

out = sys.argv[1]
ROUTE = 'team/catalog'
BASE = 'https://files.example/simple/demo/'

def sha(data):
    return hashlib.sha256(data).hexdigest()

def wheel(name, version, requires):
    dist = '%s-%s' % (name, version)
    meta = ('Metadata-Version: 2.1\nName: %s\nVersion: %s\nSummary: Demo \u00e9\u2603\n'
            'Requires-Python: %s\n\n' % (name, version, requires)).encode()
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, 'w', zipfile.ZIP_DEFLATED) as z:
        z.writestr('%s/__init__.py' % name, 'VERSION = %r\n' % version)
        z.writestr('%s.dist-info/METADATA' % dist, meta)
        z.writestr('%s.dist-info/WHEEL' % dist,
                   'Wheel-Version: 1.0\nGenerator: test\nRoot-Is-Purelib: true\nTag: py3-none-any\n')
        z.writestr('%s.dist-info/RECORD' % dist, '')
    data = buf.getvalue()
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        inner = z.read('%s.dist-info/METADATA' % dist)
    return dist + '-py3-none-any.whl', data, inner

def sdist(name, version, requires):
    dist = '%s-%s' % (name, version)
    meta = ('Metadata-Version: 2.1\nName: %s\nVersion: %s\nRequires-Python: %s\n\n'
            % (name, version, requires)).encode()
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode='w:gz') as t:
        info = tarfile.TarInfo('%s/PKG-INFO' % dist)
        info.size = len(meta)
        t.addfile(info, io.BytesIO(meta))
    data = buf.getvalue()
    with tarfile.open(fileobj=io.BytesIO(data), mode='r:gz') as t:
        inner = t.extractfile('%s/PKG-INFO' % dist).read()
    return dist + '.tar.gz', data, inner

def metadata_url(url):
    cuts = [i for i in (url.find('?'), url.find('#')) if i >= 0]
    cut = min(cuts) if cuts else len(url)
    return url[:cut] + '.metadata' + url[cut:]

def rewrite(e, records):
    o = {'filename': e['filename']}
    url = urljoin(BASE, e['url'])
    hashes = dict(e.get('hashes', {}))
    digest = hashes.get('sha256')
    if digest is not None:
        digest = digest.lower()
        hashes['sha256'] = digest
    o['url'] = url
    o['hashes'] = hashes
    for k in ('requires-python', 'size', 'upload-time'):
        if k in e:
            o[k] = e[k]
    o['yanked'] = e.get('yanked', False)
    marker = e.get('core-metadata', e.get('dist-info-metadata', False))
    name = e['filename'].lower()
    sibling = name.endswith('.whl') or name.endswith('.tar.gz')
    prov = e.get('provenance')
    if not (isinstance(prov, str) and (prov.startswith('https://') or prov.startswith('http://127.'))):
        prov = None
    link = None
    if digest is not None and sibling and isinstance(marker, dict) and 'sha256' in marker:
        link = (metadata_url(url), marker['sha256'])
        o['core-metadata'] = marker
        o['dist-info-metadata'] = marker
    else:
        o['core-metadata'] = False
    if 'gpg-sig' in e:
        o['gpg-sig'] = e['gpg-sig']
    if prov is not None:
        o['provenance'] = prov
    if digest is not None:
        o['url'] = '/' + ROUTE + '/files/' + digest + '/' + quote(e['filename'], safe='')
        records.append('\t'.join([e['filename'], url, link[0] if link else '-', link[1] if link else '-',
                                  prov or '-', str(e.get('size', '-'))]))
    return o

def byte_sorted(texts):
    return sorted(set(texts), key=lambda s: s.encode())

def version_of(filename):
    return filename.split('-')[1].replace('.tar.gz', '')

def write(stem, page, expected, records, cut=None):
    with open(os.path.join(out, stem + '.json'), 'wb') as f:
        f.write(page.encode())
    with open(os.path.join(out, stem + '.expected.json'), 'w') as f:
        json.dump(expected, f)
    with open(os.path.join(out, stem + '.records'), 'w', encoding='utf-8') as f:
        f.write(''.join(r + '\n' for r in records))
    if cut is not None:
        with open(os.path.join(out, stem + '.cut'), 'w') as f:
            f.write(str(cut))

# A page listing real archives.
entries = []
for i, version in enumerate(['1.0', '1.1.post1', '2.0rc1', '2.0+local']):
    for make in (wheel, sdist):
        filename, data, inner = make('demo', version, '>=3.%d' % (8 + i))
        meta = email.parser.BytesParser().parsebytes(inner)
        assert meta['Version'] == version
        e = {'filename': filename, 'url': '../../packages/%s/%s#sha256=%s' % (filename[0], filename, sha(data)),
             'hashes': {'sha256': sha(data), 'md5': hashlib.md5(data).hexdigest()},
             'requires-python': meta['Requires-Python'], 'size': len(data),
             'upload-time': '2024-0%d-02T03:04:05.000123Z' % (i + 1)}
        if make is wheel:
            e['core-metadata'] = {'sha256': sha(inner)}
        else:
            e['dist-info-metadata'] = True
        entries.append(e)
entries[0]['provenance'] = 'https://files.example/prov/' + entries[0]['filename'] + '.provenance'
entries[1]['provenance'] = 'http://evil.example/p.provenance'
entries[2]['yanked'] = 'broken build \u2014 use 2.0 \u2603 \U0001d11e'
entries[3]['hashes']['sha256'] = entries[3]['hashes']['sha256'].upper()
entries[5]['yanked'] = True
entries[6]['gpg-sig'] = False
entries[7]['x-extra'] = {'nested': [1, 2.5, {'a': '}]\\"'}], 'b': None}
page = ('{\n "meta": {"api-version": "1.1", "_last-serial": 4242},\n "name": "demo",\n'
        ' "project-status": {"status": "active", "reason": "ok \\u2603 \\ud834\\udd1e"},\n'
        ' "alternate-locations": [],\n "files": [\n  '
        + ',\n  '.join(json.dumps(e, ensure_ascii=(n % 2 == 0)) for n, e in enumerate(entries))
        + '\n ],\n "versions": ["1.0", "0.9"]\n}\n')
records = []
files = [rewrite(e, records) for e in entries]
expected = {'meta': {'api-version': '1.4'}, 'name': 'demo',
            'project-status': {'status': 'active', 'reason': 'ok \u2603 \U0001d11e'},
            'alternate-locations': [], 'files': files,
            'versions': byte_sorted(['1.0', '0.9'] + [version_of(e['filename']) for e in entries])}
write('wheels', page, expected, records)

# A page of 20,000 files.
entries = []
for i in range(20000):
    version = '1.%d' % (i // 4)
    kind = i % 4
    filename = ['many-%s-py3-none-any.whl', 'many-%s-cp311-cp311-manylinux_2_17_x86_64.whl',
                'many-%s.tar.gz', 'many-%s.zip'][kind] % version
    data = ('file %d' % i).encode()
    url = '../../packages/%02x/%s' % (i % 97, filename) if i % 5 else 'https://cdn.example/%s?x=%d#f' % (filename, i)
    e = {'filename': filename, 'url': url, 'hashes': {'sha256': sha(data)}, 'size': 100 + i,
         'upload-time': '2023-05-06T07:08:09Z'}
    if i % 17 == 0:
        e['hashes'] = {'blake2b': sha(data)}
    if i % 3 == 0:
        e['core-metadata'] = {'sha256': sha(b'meta %d' % i)}
    if i % 7 == 0:
        e['yanked'] = 'reason \u00e9 %d \U0001f600 "quoted" \\ back' % i
    if i % 11 == 0:
        e['requires-python'] = '>=3.8, <4'
    if i % 13 == 0:
        e['provenance'] = 'https://files.example/prov/%s.provenance' % filename
    entries.append(e)
versions = byte_sorted(['1.%d' % (i // 4) for i in range(20000)])
head = '{"meta":{"api-version":"1.0"},"name":"many","files":['
parts = [json.dumps(e, ensure_ascii=(n % 3 != 0)) for n, e in enumerate(entries)]
# Where the first entry ending past 4 KiB ends: the page closed there is a
# page of its own.
end = len(head.encode())
for p in parts:
    end += len(p.encode())
    if end > 4096:
        break
    end += 1
page = head + ','.join(parts) + '],"versions":' + json.dumps(versions) + '}'
records = []
files = [rewrite(e, records) for e in entries]
expected = {'meta': {'api-version': '1.0'}, 'name': 'many', 'versions': versions, 'files': files}
write('many', page, expected, records, end)
)PY";

constexpr const char* kCompare = R"PY(
import json, sys
with open(sys.argv[1], 'rb') as f:
    got = json.loads(f.read().decode('utf-8'))
with open(sys.argv[2], 'rb') as f:
    want = json.loads(f.read().decode('utf-8'))
if got != want:
    for k in sorted(set(got) | set(want)):
        if got.get(k) != want.get(k):
            g, w = got.get(k), want.get(k)
            if isinstance(g, list) and isinstance(w, list):
                for n, (a, b) in enumerate(zip(g, w)):
                    if a != b:
                        print('%s[%d]: got %r want %r' % (k, n, a, b))
                        break
                print('%s: %d against %d items' % (k, len(g), len(w)))
            else:
                print('%s: got %r want %r' % (k, g, w))
    sys.exit(1)
)PY";

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class PageStreamFixtures : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test_support::TempDir();
    const auto script = dir_->write("pages.py", kPages);
    dir_->write("compare.py", kCompare);
    const std::string command = "/usr/bin/python3 " + script.string() + " " + dir_->path().string();
    ASSERT_EQ(std::system(command.c_str()), 0) << "python3 could not write the pages";
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  static PageTransformContext context() {
    PageTransformContext c;
    c.route = "team/catalog";
    c.project = "demo";
    c.base_url = *core::url::Url::parse("https://files.example/simple/demo/");
    return c;
  }

  // The records in the Python rewrite's line form.
  static std::string record_lines(const TransformedPageSummary& summary) {
    std::string lines;
    for (const UpstreamFileRecord& r : summary.files) {
      lines += r.filename + "\t" + r.url + "\t" + (r.metadata ? r.metadata->url : "-") + "\t" +
               (r.metadata ? r.metadata->sha256 : "-") + "\t" + r.provenance.value_or("-") + "\t" +
               (r.size ? std::to_string(*r.size) : "-") + "\n";
    }
    return lines;
  }

  // Python's json reads `output` as the page `stem` must become.
  static void expect_python_reads_expected(const std::string& stem, const std::string& output) {
    const auto got = dir_->write(stem + ".out.json", output);
    const std::string command = "/usr/bin/python3 " + (dir_->path() / "compare.py").string() + " " + got.string() +
                                " " + (dir_->path() / (stem + ".expected.json")).string();
    EXPECT_EQ(std::system(command.c_str()), 0) << stem << ": Python reads another page";
  }

  static test_support::TempDir* dir_;
};

test_support::TempDir* PageStreamFixtures::dir_ = nullptr;

TEST_F(PageStreamFixtures, PageOfBuiltArchives) {
  const std::string page = slurp(dir_->path() / "wheels.json");
  ASSERT_GT(page.size(), 4096u);
  auto r = page_feed::transform_every_way(context(), {}, page, 4096);
  ASSERT_TRUE(r.summary.has_value()) << r.summary.error();
  expect_python_reads_expected("wheels", r.output);
  EXPECT_EQ(record_lines(*r.summary), slurp(dir_->path() / "wheels.records"));
  EXPECT_EQ(r.summary->name, "demo");
  EXPECT_EQ(r.summary->project_status, "active");
  EXPECT_EQ(r.summary->project_status_reason, "ok \xE2\x98\x83 \xF0\x9D\x84\x9E");
}

TEST_F(PageStreamFixtures, PageOfTwentyThousandFiles) {
  const std::string page = slurp(dir_->path() / "many.json");
  const PageTransformContext ctx = context();
  auto whole = page_feed::feed_whole(ctx, {}, page);
  ASSERT_TRUE(whole.summary.has_value()) << whole.summary.error();
  page_feed::expect_same(whole, page_feed::feed_bytewise(ctx, {}, page), "one byte at a time");
  expect_python_reads_expected("many", whole.output);
  EXPECT_EQ(record_lines(*whole.summary), slurp(dir_->path() / "many.records"));
  EXPECT_EQ(whole.summary->files.size(), 20000u - 20000u / 17 - 1);  // entries with a sha256

  // Every split point of the first 4 KiB, on the page closed after the
  // entry that crosses 4 KiB (the rest of the page is read the same way
  // whatever happened in its first 4 KiB).
  const std::size_t cut = std::stoul(slurp(dir_->path() / "many.cut"));
  const std::string prefix_page = page.substr(0, cut) + "]}";
  auto prefix = page_feed::transform_every_way(ctx, {}, prefix_page, 4096);
  ASSERT_TRUE(prefix.summary.has_value()) << prefix.summary.error();
  EXPECT_EQ(prefix.output, whole.output.substr(0, prefix.output.size() - 2) + "]}");
}

TEST(PageStreamLimits, SixtyFourMebibytesPassAndOneByteMoreFails) {
  PageTransformContext ctx;
  ctx.route = "r";
  ctx.project = "big";
  const std::string head = R"({"meta":{"api-version":"1.0"},"name":"big","files":[],"pad":")";
  const std::string tail = "\"}";
  std::string page = head + std::string(kMaxUpstreamPageBytes - head.size() - tail.size(), 'x') + tail;
  ASSERT_EQ(page.size(), kMaxUpstreamPageBytes);
  constexpr std::size_t kChunk = 1 << 20;

  SimpleJsonTransformer exact(ctx, std::nullopt, std::nullopt, false, PageStatusState::kUnknown);
  std::string out;
  for (std::size_t at = 0; at < page.size(); at += kChunk) {
    ASSERT_TRUE(transform_simple_json_stream(exact, std::string_view(page).substr(at, kChunk), out).has_value());
  }
  SimpleJsonTransformer over = exact;
  auto done = finish_simple_json_stream(std::move(exact));
  ASSERT_TRUE(done.has_value()) << done.error().message();
  EXPECT_EQ(out, page);

  // The call that crosses the limit fails, and so does every later one.
  std::string more;
  auto crossed = transform_simple_json_stream(over, " ", more);
  ASSERT_FALSE(crossed.has_value());
  EXPECT_EQ(crossed.error().kind, PageStreamError::Kind::TooLarge);
  EXPECT_EQ(crossed.error().message(), "upstream page exceeds the size or file-count limit");
  EXPECT_FALSE(transform_simple_json_stream(over, "", more).has_value());
  EXPECT_TRUE(more.empty());

  // In one call the chunk is refused before it is looked at.
  page.push_back(' ');
  SimpleJsonTransformer once(ctx, std::nullopt, std::nullopt, false, PageStatusState::kUnknown);
  std::string nothing;
  auto refused = transform_simple_json_stream(once, page, nothing);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, PageStreamError::Kind::TooLarge);
  EXPECT_TRUE(nothing.empty());
}

TEST(PageStreamLimits, FiveHundredThousandEntriesCountingDroppedOnes) {
  PageTransformContext ctx;
  ctx.route = "r";
  ctx.project = "many";
  ctx.withheld_upstream_names = {"x"};  // every entry is dropped, and still counts
  const std::string entry = R"({"filename":"x","url":"u"})";
  std::string page = R"({"name":"many","files":[)";
  page.reserve(page.size() + kMaxUpstreamPageFiles * (entry.size() + 1));
  for (std::uint64_t i = 0; i < kMaxUpstreamPageFiles; ++i) {
    if (i != 0) page += ',';
    page += entry;
  }
  SimpleJsonTransformer t(ctx, std::nullopt, std::nullopt, false, PageStatusState::kUnknown);
  std::string out;
  ASSERT_TRUE(transform_simple_json_stream(t, page, out).has_value());

  SimpleJsonTransformer closed = t;
  ASSERT_TRUE(transform_simple_json_stream(closed, "]}", out).has_value());
  auto done = finish_simple_json_stream(std::move(closed));
  ASSERT_TRUE(done.has_value()) << done.error().message();
  EXPECT_EQ(out, R"({"name":"many","files":[]})");

  auto over = transform_simple_json_stream(t, "," + entry, out);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().kind, PageStreamError::Kind::TooLarge);
}

}  // namespace
}  // namespace didiz::pypi
