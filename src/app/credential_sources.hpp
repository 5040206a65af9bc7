#pragma once
// The credential source of every upstream entry of the configured indexes:
// where the upstream client takes the credential it attaches to a request,
// and how that credential is renewed.
//
// Three kinds: a credential helper program (first use runs it, renewed every
// 30 seconds and on a rejection), static credentials from the entry's own
// settings (fixed, or re-read from their files or variables on the entry's
// refresh period), and, for an entry without credentials of its own, the
// matching entry of the netrc table.
//
// Thread-safety: the functions are reentrant; the sources they answer are
// safe to share between threads and coroutines.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/resolve/resolved_config.hpp"
#include "core/async/blocking_pool.hpp"
#include "core/error.hpp"
#include "upstream/credential.hpp"
#include "upstream/netrc.hpp"

namespace didiz::app {

// One source per (index name, upstream entry name).
using CredentialSourceKey = std::pair<std::string, std::string>;
using CredentialSources = std::map<CredentialSourceKey, std::shared_ptr<upstream::UpstreamCredentialSource>>;

// The keys a netrc table is consulted with for `url`, in the order they are
// tried: with a known port the "scheme://host:port" form, the origin, the
// "host:port" form and, only when the port is the scheme's default, the bare
// host (and a bracketed host without its brackets); without a known port the
// origin alone; always "default" last. Fails when `url` does not parse.
core::Result<std::vector<std::string>> netrc_candidate_keys(std::string_view url);

// The credential of the first candidate key present in `netrc`: Basic with
// its login and password when either is non-empty, nothing when both are
// empty (no later key is tried). Fails with "match netrc credentials for "
// and the redacted URL when `url` does not parse.
core::Result<std::optional<upstream::UpstreamCredential>> match_netrc_credentials(const upstream::Netrc& netrc,
                                                                                   std::string_view url);

// The entry's own static credential: Bearer with the token when one is
// configured, else Basic when both a user name and a password are; nothing
// otherwise. Both secret sources are read when both are configured; the
// first read error fails the whole read.
core::Result<std::optional<upstream::UpstreamCredential>> read_upstream_credentials(
    const config::resolve::ResolvedUpstream& settings);

// The source of one upstream entry of index `index_name`. `netrc` (may be
// null) is consulted only when the entry has no credentials of its own.
// `pool` runs the periodic re-reads of static secrets and must outlive the
// source.
core::Result<std::shared_ptr<upstream::UpstreamCredentialSource>> configure_credential_helper(
    std::string_view index_name, const config::resolve::ResolvedUpstream& settings, const upstream::Netrc* netrc,
    std::shared_ptr<core::async::BlockingPool> pool);

// The sources of every upstream entry of every upstream-backed index, in
// configuration order; a later repeat of a pair replaces the earlier source.
core::Result<CredentialSources> build_credential_sources(std::span<const config::resolve::ResolvedIndex> indexes,
                                                         const upstream::Netrc* netrc,
                                                         std::shared_ptr<core::async::BlockingPool> pool);

}  // namespace didiz::app
