// Reads one query per line and answers one line per query, so a test can put
// our version, specifier and requirement parsers next to another
// implementation. Every field, in and out, is hex-encoded UTF-8 so that tabs,
// newlines and odd bytes travel unharmed.
//
//   V <version>                  ok <canonical text> | err
//   O <version a> <version b>    -1 | 0 | 1 (both must parse)
//   S <specifiers>               ok <items sorted, unique, joined by ","> | err
//   C <specifiers> <version>     1 | 0 | err
//   R <requirement>              ok <name> <extras> <specifiers> <url> <marker> | err
//                                (extras sorted and joined by ","; "-" for no URL or marker)

#include <algorithm>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/text/hex.hpp"
#include "ecosystem/pypi/requirement.hpp"
#include "ecosystem/pypi/specifier.hpp"
#include "ecosystem/pypi/version.hpp"

namespace pypi = didiz::pypi;

namespace {

// "-" stands for the empty text so that every field is a visible word.
std::string hex(std::string_view s) { return s.empty() ? "-" : didiz::core::text::hex_encode(s); }

std::string unhex(const std::string& s) {
  if (s == "-") return {};
  return didiz::core::text::hex_decode(s).value_or("<bad hex>");
}

std::string sorted_items(const pypi::VersionSpecifiers& set) {
  std::set<std::string> items;
  for (const auto& item : set.items()) items.insert(item.to_string());
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : ",") + item;
  return out;
}

std::string answer(const std::vector<std::string>& f) {
  const std::string& cmd = f.at(0);
  if (cmd == "V") {
    auto v = pypi::Version::parse(unhex(f.at(1)));
    return v ? "ok " + hex(v->to_string()) : "err";
  }
  if (cmd == "O") {
    auto a = pypi::Version::parse(unhex(f.at(1)));
    auto b = pypi::Version::parse(unhex(f.at(2)));
    if (!a || !b) return "err";
    const auto c = *a <=> *b;
    return c < 0 ? "-1" : c > 0 ? "1" : "0";
  }
  if (cmd == "S") {
    auto s = pypi::VersionSpecifiers::parse(unhex(f.at(1)));
    return s ? "ok " + hex(sorted_items(*s)) : "err";
  }
  if (cmd == "C") {
    auto s = pypi::VersionSpecifiers::parse(unhex(f.at(1)));
    auto v = pypi::Version::parse(unhex(f.at(2)));
    if (!s || !v) return "err";
    return s->contains(*v) ? "1" : "0";
  }
  if (cmd == "R") {
    auto r = pypi::Requirement::parse(unhex(f.at(1)));
    if (!r) return "err";
    std::vector<std::string> extras = r->extras;
    std::sort(extras.begin(), extras.end());
    std::string joined;
    for (const auto& e : extras) joined += (joined.empty() ? "" : ",") + e;
    return "ok " + hex(r->name) + " " + hex(joined) + " " + hex(sorted_items(r->specifiers)) + " " +
           hex(r->url.value_or("")) + " " + hex(r->marker ? r->marker->to_string() : "");
  }
  return "unknown command";
}

}  // namespace

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::vector<std::string> fields;
    for (std::string f; in >> f;) fields.push_back(f);
    if (fields.empty()) continue;
    std::cout << answer(fields) << '\n';
  }
  return 0;
}
