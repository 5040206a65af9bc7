#include "app/cli/runtime_options.hpp"

#include <limits>

#include "app/cli/tree_builder.hpp"

namespace didiz::app::cli {
namespace {

constexpr const char* kLogging = "Logging";

Arg logging(Arg arg) {
  arg.heading = kLogging;
  return arg;
}

Arg with_short(Arg arg, char c) {
  arg.short_name = c;
  return arg;
}

Arg enum_option(std::string id, std::string value_name, std::string help,
                std::vector<PossibleValue> values) {
  Arg arg = option(std::move(id), std::move(value_name), std::move(help), ValueType::kEnum);
  arg.possible_values = std::move(values);
  return arg;
}

}  // namespace

Command& add_runtime_options(Command& cmd) {
  Arg verbose = flag("verbose", "Increase log verbosity: `-v` for debug, `-vv` for trace");
  verbose.action = ArgAction::kCount;
  const Arg options[] = {
      with_short(option("config", "CONFIG", "Path to a TOML config file", ValueType::kPath), 'c'),
      option("host", "HOST", "Bind IP address or DNS hostname. IPv6 literals do not need brackets"),
      option("port", "PORT", "Bind port", ValueType::kU16),
      option("data_dir", "DATA_DIR", "Data directory", ValueType::kPath),
      option("writer_identity", "WRITER_IDENTITY", "Identity allowed to write this metadata store"),
      option("node_identity", "NODE_IDENTITY",
             "This node's own identity in an `ha` consensus roster, naming its member entry"),
      flag("offline", "Serve configured cached indexes without upstream access"),
      flag("read_only", "Run as a read replica, rejecting mutations and upstream cache fills"),
      logging(option("log_level", "LOG_LEVEL", "Log level filter, e.g. `info` or `didiz_upstream=debug`")),
      logging(with_short(std::move(verbose), 'v')),
      logging(enum_option("log_format", "LOG_FORMAT", "Log output format", possible_values<LogFormat>())),
      logging(enum_option("log_sink", "LOG_SINK", "Log sink", possible_values<LogSink>())),
      logging(option("log_file", "LOG_FILE", "Log file path, used when `--log-sink file`", ValueType::kPath)),
  };
  for (const auto& arg : options) cmd.args.push_back(arg);
  return cmd;
}

RuntimeArgs decode_runtime_args(ArgMatches& matches) {
  RuntimeArgs out;
  out.config = matches.take_path("config");
  out.host = matches.take_text("host");
  if (auto port = matches.take_u64("port")) out.port = static_cast<std::uint16_t>(*port);
  out.data_dir = matches.take_path("data_dir");
  out.writer_identity = matches.take_text("writer_identity");
  out.node_identity = matches.take_text("node_identity");
  out.offline = matches.take_flag("offline");
  out.read_only = matches.take_flag("read_only");
  out.log_level = matches.take_text("log_level");
  out.verbose = static_cast<std::uint8_t>(
      std::min<unsigned>(matches.take_count("verbose"), std::numeric_limits<std::uint8_t>::max()));
  out.log_format = take_enum<LogFormat>(matches, "log_format");
  out.log_sink = take_enum<LogSink>(matches, "log_sink");
  out.log_file = matches.take_path("log_file");
  return out;
}

}  // namespace didiz::app::cli
