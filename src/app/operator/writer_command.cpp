// `didiz writer claim` and `didiz writer promote`: resolve the configuration, then
// let the metadata store change its single-writer record offline.

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "app/operator/config_layer.hpp"
#include "app/runners.hpp"
#include "core/try.hpp"
#include "storage/meta/offline_writer.hpp"

namespace didiz::app {

core::Status run_writer(cli::WriterCommand command, const EcosystemRegistry& registry) {
  // No installed ecosystem migrates metadata tables yet; their migrations join
  // this list as the adapters register them.
  const storage::meta::MigrationList migrations;
  return std::visit(
      [&](auto& leaf) -> core::Status {
        using Leaf = std::decay_t<decltype(leaf)>;
        auto resolved = DIDIZ_TRY(operator_commands::resolve_for_command(leaf.args.runtime, registry));
        const auto& config = resolved.config;
        core::Result<std::string> line;
        if constexpr (std::is_same_v<Leaf, cli::WriterCommand::Claim>) {
          line = storage::meta::claim_writer_offline(config.data_dir, config.writer_identity, migrations);
        } else {
          // Only a configured member (or, without availability, the configured
          // identity) may become the writer, so a typo cannot lock the store out.
          std::optional<std::vector<std::string>> members;
          if (config.availability.members) {
            members.emplace();
            for (const auto& member : *config.availability.members) members->push_back(member.node);
          }
          line = storage::meta::promote_writer_offline(config.data_dir, config.writer_identity,
                                                       leaf.args.replacement, members, migrations);
        }
        if (!line) return std::unexpected(line.error());
        return operator_commands::write_stdout(*line);
      },
      command.value);
}

}  // namespace didiz::app
