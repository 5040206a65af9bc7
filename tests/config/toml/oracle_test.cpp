// The parser against an independent TOML 1.0 reader: generated documents must
// read to the same tree, and any damaged document the other reader accepts must
// read the same here (TOML 1.1 accepts all that 1.0 does, with one meaning).

#include <gtest/gtest.h>

#include <toml++/toml.h>

#include <charconv>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "config/toml/parser.hpp"
#include "config/toml/tree_dump.hpp"

namespace didiz::config::toml {
namespace {

// ---- the oracle's tree in the same one-line form as tree_dump.hpp ----

std::string oracle_dump(const ::toml::node& n) {
  char buf[96];
  if (auto* t = n.as_table()) {
    std::string out = "{";
    bool first = true;
    for (auto&& [k, v] : *t) {
      if (!first) out.push_back(',');
      first = false;
      out.append(k.str()).push_back('=');
      out.append(oracle_dump(v));
    }
    return out + "}";
  }
  if (auto* a = n.as_array()) {
    std::string out = "[";
    for (std::size_t i = 0; i < a->size(); ++i) {
      if (i) out.push_back(',');
      out.append(oracle_dump(*a->get(i)));
    }
    return out + "]";
  }
  if (auto* s = n.as_string()) return test_support::quote(s->get());
  if (auto* i = n.as_integer()) return std::to_string(i->get());
  if (auto* f = n.as_floating_point()) {
    auto r = std::to_chars(buf, buf + sizeof buf, f->get());
    return "f:" + std::string(buf, r.ptr);
  }
  if (auto* b = n.as_boolean()) return b->get() ? "true" : "false";
  std::string out = "dt:";
  auto time_text = [&](const ::toml::time& t) {
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.hour, t.minute, t.second);
    std::string s = buf;
    if (t.nanosecond) {
      std::snprintf(buf, sizeof buf, ".%09u", t.nanosecond);
      s += buf;
    }
    return s;
  };
  if (auto* d = n.as_date()) {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d->get().year, d->get().month, d->get().day);
    return out + buf;
  }
  if (auto* t = n.as_time()) return out + time_text(t->get());
  const auto& dt = n.as_date_time()->get();
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT", dt.date.year, dt.date.month, dt.date.day);
  out += buf;
  out += time_text(dt.time);
  if (dt.offset) {
    const int m = dt.offset->minutes;
    if (m == 0) {
      out += "Z";
    } else {
      std::snprintf(buf, sizeof buf, "%c%02d:%02d", m < 0 ? '-' : '+', std::abs(m) / 60, std::abs(m) % 60);
      out += buf;
    }
  }
  return out;
}

// The oracle's reading of `doc`, or nothing with its reason in `why`.
std::optional<std::string> oracle_read(const std::string& doc, std::string* why) {
  try {
    ::toml::table table = ::toml::parse(doc);
    return oracle_dump(table);
  } catch (const ::toml::parse_error& e) {
    *why = std::string(e.description());
    return std::nullopt;
  }
}

// ---- a generator of TOML 1.0 documents ----

class Generator {
 public:
  explicit Generator(std::uint32_t seed) : rng_(seed) {}

  std::string document() {
    Table root = table(0);
    std::string out;
    emit_section(root, {}, out);
    return out;
  }

 private:
  struct Table;
  struct Node {
    std::string scalar;                  // the value's TOML text, when a leaf
    std::unique_ptr<Table> table;        // a sub-table
    std::vector<Table> array_of_tables;  // [[...]] elements
  };
  struct Table {
    std::map<std::string, Node> entries;
  };

  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  std::string key() {
    static const char* kBare = "abcdefghijklmnopqrstuvwxyzABZ0123456789_-";
    switch (pick(6)) {
      case 0: return "\"a.b \\u00e9\"";
      case 1: return "'lit " + std::to_string(pick(9)) + "'";
      default: {
        std::string k;
        for (int i = 0, n = 1 + pick(5); i < n; ++i) k.push_back(kBare[pick(41)]);
        return k;
      }
    }
  }

  std::string string_value() {
    switch (pick(6)) {
      case 0: return "\"plain text\"";
      case 1: return "\"esc \\\" \\\\ \\n \\t \\u00e9 \\U0001F600 \\b\\f\\r\"";
      case 2: return "'C:\\dir\\file'";
      case 3: return "\"\"\"\nfirst\nsecond \\\n    joined\"\"\"";
      case 4: return "'''\nraw \\n ''kept'' '''";
      default: return "\"\xc3\xa9t\xc3\xa9 \"";
    }
  }

  std::string integer_value() {
    switch (pick(6)) {
      case 0: {
        const char* forms[] = {"0xDEAD_beef", "0xde", "0x7FFFFFFFFFFFFFFF", "0x0"};
        return forms[pick(4)];
      }
      case 1: return "0o" + std::to_string(pick(7) + 1) + "_7";
      case 2: return "0b1" + std::string(pick(20), '0');
      case 3: return "-" + std::to_string(std::uniform_int_distribution<std::int64_t>(0, INT64_MAX)(rng_));
      case 4: return "+1_000_" + std::to_string(100 + pick(900));
      default: return std::to_string(pick(1000000));
    }
  }

  std::string float_value() {
    const char* forms[] = {"3.1415", "-0.0", "6.626e-34", "1E+10", "-2_000.000_1", "inf", "-inf", "+inf",
                           "5e22", "1.7976931348623157e308", "0.1", "9_224_617.445_991_228_313"};
    return forms[pick(12)];
  }

  std::string datetime_value() {
    const char* forms[] = {"1979-05-27T07:32:00Z", "1979-05-27T00:32:00.999999-07:00",
                           "1979-05-27 07:32:00+05:30", "1979-05-27T07:32:00", "1979-05-27",
                           "07:32:00", "00:32:00.5", "2000-02-29T23:59:59.123456789z"};
    return forms[pick(8)];
  }

  std::string scalar(int depth) {
    switch (pick(depth < 3 ? 8 : 6)) {
      case 0: return string_value();
      case 1: return integer_value();
      case 2: return float_value();
      case 3: return pick(2) ? "true" : "false";
      case 4: return datetime_value();
      case 5: return string_value();
      case 6: {
        std::string out = pick(2) ? "[" : "[\n  ";
        const int n = pick(4);
        for (int i = 0; i < n; ++i) out += (i ? ", " : "") + scalar(depth + 1);
        return out + (n == 0 || pick(2) ? "]" : ",\n]");
      }
      default: {
        std::string out = "{";
        std::map<std::string, int> seen;
        for (int i = 0, n = pick(3); i < n; ++i) {
          std::string k = key();
          if (seen[k]++) continue;
          out += (out.size() > 1 ? ", " : " ") + k + " = " + scalar(depth + 1);
        }
        return out + " }";
      }
    }
  }

  Table table(int depth) {
    Table t;
    for (int i = 0, n = 1 + pick(5); i < n; ++i) {
      Node node;
      const int kind = depth < 3 ? pick(10) : 0;
      if (kind < 7) {
        node.scalar = scalar(depth);
      } else if (kind < 9) {
        node.table = std::make_unique<Table>(table(depth + 1));
      } else {
        for (int j = 0, m = 1 + pick(3); j < m; ++j) node.array_of_tables.push_back(table(depth + 1));
      }
      t.entries.emplace(key(), std::move(node));
    }
    return t;
  }

  static std::string join(const std::vector<std::string>& path) {
    std::string out;
    for (const auto& p : path) out += (out.empty() ? "" : ".") + p;
    return out;
  }

  // Leaves go under the current header, sub-tables either as dotted keys (when
  // they hold only leaves) or as sections of their own after them.
  void emit_section(const Table& t, const std::vector<std::string>& path, std::string& out) {
    std::vector<std::pair<std::string, const Node*>> later;
    for (const auto& [k, node] : t.entries) {
      if (!node.scalar.empty()) {
        out += k + " = " + node.scalar + "\n";
      } else if (node.table && leaves_only(*node.table) && pick(2)) {
        for (const auto& [k2, n2] : node.table->entries) out += k + "." + k2 + " = " + n2.scalar + "\n";
      } else {
        later.emplace_back(k, &node);
      }
    }
    for (const auto& [k, node] : later) {
      std::vector<std::string> sub = path;
      sub.push_back(k);
      if (node->table) {
        out += "\n[" + join(sub) + "]\n";
        emit_section(*node->table, sub, out);
      } else {
        for (const auto& element : node->array_of_tables) {
          out += "\n[[" + join(sub) + "]]\n";
          emit_section(element, sub, out);
        }
      }
    }
  }

  static bool leaves_only(const Table& t) {
    for (const auto& [k, n] : t.entries) {
      if (n.scalar.empty()) return false;
    }
    return true;
  }

  std::mt19937 rng_;
};

TEST(TomlOracle, GeneratedDocumentsReadAlike) {
  Generator gen(20261217);
  for (int i = 0; i < 400; ++i) {
    const std::string doc = gen.document();
    std::string why;
    auto theirs = oracle_read(doc, &why);
    ASSERT_TRUE(theirs.has_value()) << doc << "\n" << why;
    auto ours = parse_document(doc);
    ASSERT_TRUE(ours.has_value()) << doc << "\n" << ours.error().message;
    ASSERT_EQ(test_support::dump(*ours), *theirs) << doc;
  }
}

TEST(TomlOracle, DamagedDocumentsTheOracleAcceptsReadAlike) {
  Generator gen(7);
  std::mt19937 rng(99);
  const std::string alphabet = "=[]{}.,\"'#\\\n 0aZ_-:+";
  int accepted_by_both = 0;
  for (int i = 0; i < 3000; ++i) {
    std::string doc = gen.document();
    for (int m = 0, n = 1 + static_cast<int>(rng() % 3); m < n && !doc.empty(); ++m) {
      const std::size_t at = rng() % doc.size();
      if (rng() % 2) {
        doc.erase(at, 1);
      } else {
        doc.insert(at, 1, alphabet[rng() % alphabet.size()]);
      }
    }
    std::string why;
    auto theirs = oracle_read(doc, &why);
    if (!theirs) continue;
    auto ours = parse_document(doc);
    ASSERT_TRUE(ours.has_value()) << doc << "\n" << ours.error().message;
    ASSERT_EQ(test_support::dump(*ours), *theirs) << doc;
    ++accepted_by_both;
  }
  EXPECT_GT(accepted_by_both, 100);  // the damage left enough documents valid to compare
}

}  // namespace
}  // namespace didiz::config::toml
