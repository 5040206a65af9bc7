#pragma once
// A stand-in ecosystem registration for the composition and build tests: an
// id, a priority and the absolute prefixes it claims, with a configuration
// view that accepts every index's settings unless told to refuse them.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/resolve/ecosystem.hpp"
#include "index/ecosystem_registry.hpp"

namespace didiz::app::test {

struct StubDriver : index::ProtocolDriverObject {
  explicit StubDriver(std::string id) : id_(std::move(id)) {}
  index::EcosystemId id() const override { return id_; }
  std::string id_;
};

struct StubDescriptor : index::EcosystemDescriptor {
  std::string id_;
  std::vector<std::string> prefixes;
  index::EcosystemId id() const override { return id_; }
  std::vector<std::string> absolute_prefixes() const override { return prefixes; }
  index::ProtocolDriver protocol_driver() const override { return {0, std::make_shared<StubDriver>(id_)}; }
  void register_services(index::ServiceRegistrar&) const override {}
};

struct StubConfigView : config::resolve::EcosystemRegistration {
  std::string id_;
  std::optional<std::string> refuse_settings;  // the refusal text, when set
  std::string ecosystem_id() const override { return id_; }
  core::Status compile_index_settings(const config::resolve::ResolvedIndex&) const override {
    if (refuse_settings) return core::fail(*refuse_settings);
    return {};
  }
};

inline index::EcosystemRegistration stub_registration(std::string id, std::uint16_t priority,
                                                      std::vector<std::string> prefixes = {},
                                                      std::optional<std::string> refuse_settings = std::nullopt) {
  auto descriptor = std::make_shared<StubDescriptor>();
  descriptor->id_ = id;
  descriptor->prefixes = std::move(prefixes);
  auto view = std::make_shared<StubConfigView>();
  view->id_ = id;
  view->refuse_settings = std::move(refuse_settings);
  index::EcosystemRegistration r;
  r.descriptor = std::move(descriptor);
  r.index_settings = std::move(view);
  r.priority = priority;
  return r;
}

}  // namespace didiz::app::test
