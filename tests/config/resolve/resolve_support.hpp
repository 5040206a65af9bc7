#pragma once
// Helpers for the resolution tests: stand-in ecosystem registrations, a
// scratch directory, and resolution of a configuration text through the real
// path (file, environment map, command-line layer).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "config/resolve/config_error.hpp"
#include "config/resolve/resolve.hpp"
#include "support/temp_dir.hpp"

namespace didiz::config::resolve::test_support {

// A registration that declares what the test tells it to.
class FakeRegistration final : public EcosystemRegistration {
 public:
  explicit FakeRegistration(std::string id) : id_(std::move(id)) {}

  std::string ecosystem_id() const override { return id_; }
  std::vector<DefaultIndexDeclaration> default_indexes() const override { return defaults; }
  std::vector<std::string> auth_keys() const override { return keys; }
  std::optional<std::string> validate_auth(const AuthExtensionInput& input) const override {
    return auth_check ? auth_check(input) : std::nullopt;
  }
  std::optional<JobClaim> claim_job(std::string_view kind, const core::codec::TomlTable& fields,
                                    std::span<const ResolvedIndex> indexes) const override {
    return job_claim ? job_claim(kind, fields, indexes) : std::nullopt;
  }
  std::vector<std::string> webhook_events() const override { return events; }

  std::vector<DefaultIndexDeclaration> defaults;
  std::vector<std::string> keys;
  std::vector<std::string> events;
  std::function<std::optional<std::string>(const AuthExtensionInput&)> auth_check;
  std::function<std::optional<JobClaim>(std::string_view, const core::codec::TomlTable&,
                                        std::span<const ResolvedIndex>)>
      job_claim;

 private:
  std::string id_;
};

class FakeJob final : public EcosystemJob {
 public:
  FakeJob(std::string kind, std::string ecosystem) : kind_(std::move(kind)), ecosystem_(std::move(ecosystem)) {}
  std::string kind_name() const override { return kind_; }
  std::string ecosystem() const override { return ecosystem_; }

 private:
  std::string kind_;
  std::string ecosystem_;
};

// A fresh scratch directory, removed afterwards, that test files are written to.
class ScratchDir {
 public:
  const std::filesystem::path& path() const { return dir_.path(); }
  std::filesystem::path write(const std::string& name, std::string_view text) const {
    const auto file = path() / name;
    std::ofstream(file, std::ios::binary) << text;
    return file;
  }

 private:
  ::didiz::test_support::TempDir dir_;
};

inline EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// Resolves `toml` (written to a file) with the given environment and flags.
inline core::Result<Resolution> resolve_text(std::string_view toml, Registrations registrations = {},
                                            std::map<std::string, std::string> env = {},
                                            CommandLineLayer flags = {}) {
  ScratchDir dir;
  flags.config = dir.write("didiz.toml", toml);
  return resolve_config(flags, registrations, env_of(std::move(env)));
}

// The message of a failed resolution, or "" when it succeeded.
inline std::string failure_of(const core::Result<Resolution>& r) { return r ? std::string() : r.error().message(); }

}  // namespace didiz::config::resolve::test_support
