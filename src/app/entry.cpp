#include "app/entry.hpp"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/cli/cli.hpp"
#include "app/cli/parse_error.hpp"
#include "app/cli/parser.hpp"
#include "app/dispatch.hpp"
#include "app/ecosystem_registry.hpp"
#include "core/error.hpp"
#include "core/text/terminal_text.hpp"

namespace didiz::app {
namespace {

// Colour only for a terminal, and never when the user or the terminal asks not.
bool wants_color(std::FILE* stream) {
  if (::isatty(::fileno(stream)) != 1) return false;
  const char* no_color = std::getenv("NO_COLOR");
  if (no_color != nullptr && no_color[0] != '\0') return false;
  const char* term = std::getenv("TERM");
  return term == nullptr || std::strcmp(term, "dumb") != 0;
}

// A failed write (a closed pipe, a full disk) is ignored: the exit status says
// how the command ended, and there is nowhere else to report it.
void write_all(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

int print(const cli::ParseError& error) {
  std::FILE* stream = error.to_stdout() ? stdout : stderr;
  write_all(stream, error.output.render(wants_color(stream)));
  return error.exit_code();
}

}  // namespace

int run_main(int argc, char** argv) {
  // Writing into a closed pipe must end with the status of the command, not a
  // signal.
  std::signal(SIGPIPE, SIG_IGN);

  const std::string program = cli::program_name(argc > 0 && argv[0] != nullptr ? argv[0] : "");
  std::vector<std::string> elements;
  for (int i = 1; i < argc; ++i) elements.emplace_back(argv[i]);

  std::optional<cli::ArgMatches> matches;
  {
    const cli::Command tree = cli::build_command_tree();
    auto parsed = cli::parse_command_line(tree, program, elements);
    if (!parsed) return print(parsed.error());
    matches = std::move(*parsed);
  }
  auto decoded = cli::decode_cli(std::move(*matches));
  matches.reset();
  if (!decoded) {
    const cli::Command fresh = cli::build_command_tree();
    return print(cli::format_decode_error(fresh, program, decoded.error()));
  }

  core::Status status;
  {
    const EcosystemRegistry registry = compose_plugins();
    status = dispatch_command(std::move(*decoded), registry);
  }
  if (!status) {
    // A message may carry a value from the file, the environment or the store:
    // its control characters are shown, not obeyed, and a huge value is cut.
    write_all(stderr, core::text::cut_long_lines(core::text::escape_controls(core::render_error_report(status.error()),
                                                                              {.line_feed = true}),
                                                 4096));
    return 1;
  }
  return 0;
}

}  // namespace didiz::app
