#pragma once
// Cache warming: at start-up, one task per upstream-backed index that is not
// offline makes sure its upstream's credential is current and sends one HEAD
// request to the upstream URL, so the first client request finds a fresh
// credential, a warm connection and a known upstream state.
//
// The warm-up: the credential source's current snapshot, refreshed first
// when its refresh time has come (a refresh another caller already made is
// used as it is); a snapshot carrying a failed load ends the warm-up without
// a request. Otherwise a HEAD of the upstream URL with the credential goes
// out once; a response of any status marks the client's health cell healthy,
// a failure without one unhealthy (the request is not retried). Nothing is
// logged. Cancelling the token ends the task at once without an outcome, a
// request or refresh in flight being abandoned.
//
// Thread-safety: one coroutine per upstream; the client's shared parts
// synchronise themselves.

#include <boost/asio/awaitable.hpp>

#include "core/async/cancellation_token.hpp"
#include "upstream/client.hpp"

namespace didiz::app::serve {

boost::asio::awaitable<void> warm_up_upstream(upstream::UpstreamClient client, core::async::CancellationToken token);

}  // namespace didiz::app::serve
