#pragma once
// Credential helpers: the protocol spoken with a helper program and the run
// of one helper process.
//
// The request (written once per upstream) is {"version":1,"origin":...,
// "scope":"read"}; the helper answers one JSON object tagged by `type`
// ("basic": username, password; "bearer": token) with `version` 1 and an RFC
// 3339 `expires_at`. An accepted answer yields the credential and its
// lifetime: the time until expiry less a 30-second margin.
//
// run_credential_helper() starts the program with its explicit argv (no
// shell) in a process group of its own, with an environment emptied but for
// the named variables, standard error discarded and no descriptor but its
// three standard streams; writes the request, reads at most 65,536 bytes of
// output within the deadline, then kills the whole group with SIGKILL and
// reaps it on every path, cancellation included. At most eight runs proceed at
// once in the process. The helper also gets PR_SET_PDEATHSIG(SIGKILL), so it
// dies with the thread that started it; a descendant that leaves the group
// (setsid) escapes the group kill.
//
// Thread-safety: functions are reentrant; a CredentialHelperSource may be
// loaded from any number of coroutines at once.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "upstream/credential.hpp"

namespace didiz::upstream {

inline constexpr std::size_t kHelperOutputLimit = 65536;
inline constexpr std::size_t kHelperConcurrency = 8;
inline constexpr std::chrono::seconds kHelperExpiryMargin{30};

struct HelperOriginError {
  std::string message() const { return "credential helper upstream origin is invalid or exceeds its limit"; }
};

// The serialised request for the upstream at `upstream_url`.
std::expected<std::string, HelperOriginError> build_helper_request(std::string_view upstream_url);

// Judges a helper's complete standard output (rules in order: decoding,
// version, expiry, margin, empty values).
std::expected<LoadedCredential, CredentialError> validate_helper_output(std::string_view output);

// The lifetime left after the margin, or the margin refusal.
std::expected<std::chrono::nanoseconds, CredentialError> apply_expiry_margin(std::chrono::nanoseconds remaining);

// The validated helper command (see the configuration's CredentialExec).
struct CredentialHelperCommand {
  std::chrono::seconds timeout{30};
  std::vector<std::string> argv;         // absolute program path first
  std::vector<std::string> environment;  // names handed on when set
  bool anonymous_on_failure = false;
};

// One run. Cancelling the awaiting coroutine kills the group at once and
// reaps it in the background; the permit is returned.
boost::asio::awaitable<std::expected<LoadedCredential, CredentialError>> run_credential_helper(
    std::shared_ptr<const CredentialHelperCommand> command, std::string request);

// The loader of an upstream whose credentials come from a helper.
class CredentialHelperSource final : public CredentialLoader {
 public:
  CredentialHelperSource(std::shared_ptr<const CredentialHelperCommand> command, std::string request)
      : command_(std::move(command)), request_(std::move(request)) {}
  boost::asio::awaitable<std::expected<LoadedCredential, CredentialError>> load() override;

 private:
  std::shared_ptr<const CredentialHelperCommand> command_;
  std::string request_;
};

// The manager of a helper-backed upstream: the helper loader, retry interval
// 30 s, refresh on 401, the helper's failure mode, first use loads.
std::shared_ptr<CredentialManager> credential_helper_manager(std::shared_ptr<const CredentialHelperCommand> command,
                                                             std::string request);

}  // namespace didiz::upstream
