#include "app/cli/writer_commands.hpp"

#include "app/cli/record_reader.hpp"
#include "app/cli/tree_builder.hpp"
#include "core/try.hpp"

namespace didiz::app::cli {

Command build_writer_command() {
  return group("writer", "Inspect and change the single-writer identity",
               {
                   leaf({.name = "promote",
                         .about = "Replace the configured writer identity after stopping the active writer",
                         .record = "WriterPromoteArgs",
                         .runtime = true,
                         .args = {positional("replacement", "REPLACEMENT", "Identity that will become the writer")}}),
                   leaf({.name = "claim",
                         .about = "Claim the configured writer identity offline, seeding a replica's store "
                                  "before it starts",
                         .record = "WriterClaimArgs",
                         .runtime = true}),
               });
}

Decoded<WriterCommand> decode_writer_command(ArgMatches& matches) {
  auto sub = DIDIZ_TRY(matches.require_subcommand());
  auto& [name, m] = sub;
  RecordReader r(m);
  if (name == "promote") {
    WriterPromoteArgs args{.runtime = r.runtime(), .replacement = r.text("replacement")};
    return r.finish(WriterCommand{WriterCommand::Promote{std::move(args)}});
  }
  if (name == "claim") return r.finish(WriterCommand{WriterCommand::Claim{WriterClaimArgs{r.runtime()}}});
  return std::unexpected(matches.invalid_subcommand(name));
}

}  // namespace didiz::app::cli
