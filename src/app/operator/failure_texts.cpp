#include "app/operator/failure_texts.hpp"

#include <string>

#include "core/quote.hpp"

namespace didiz::app::operator_commands {

core::Error logging_configuration_failure(core::Error missing_file_path) {
  return std::move(missing_file_path).context("validate logging configuration");
}

core::Error initial_password_failure(core::Error random_source) {
  return std::move(random_source).context("generate the initial administrator password");
}

core::Error invalid_server_url(core::Error parse) { return std::move(parse).context("invalid didiz server URL"); }

core::Error revocation_url_failure(core::Error parse) { return std::move(parse).context("construct revocation URL"); }

core::Error unknown_cached_index(std::string_view index) {
  return core::Error("unknown cached index " + core::debug_quote(index));
}

core::Error missing_backup_member(std::string_view member) {
  return core::Error("backup member " + std::string(member) + " is missing or is not a regular file",
                     std::string(kIoNotFoundKind));
}

core::Error retry_base_overflow(core::Error conversion) {
  return std::move(conversion).context("read-through retry base exceeds config milliseconds");
}

bool chain_has_not_found(const core::Error& error) { return error.chain_has_kind(kIoNotFoundKind); }

}  // namespace didiz::app::operator_commands
