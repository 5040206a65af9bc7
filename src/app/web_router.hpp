#pragma once
// web_router: the router the serve command's listeners answer with. It adds
// the web interface's client files (see static_assets.hpp), merges the
// routes of `extra` (the distributed layer's peer services, or none), and
// hands them to the HTTP router assembly with the serving state and its
// services.
//
// Thread-safety: runs once at start-up; the router it answers is shared by
// every connection.

#include <filesystem>
#include <memory>

#include "core/async/blocking_pool.hpp"
#include "core/http/router.hpp"
#include "driver/state/app_state.hpp"
#include "http/router_assembly.hpp"

namespace didiz::app {

// `domain` is the administrative services every request carries; `pool`
// opens the asset files; `site_root` is the web interface's directory
// relative to the working directory ("ui" in the program).
http::HttpRouter web_router(std::shared_ptr<const driver::state::AppState> state, http::RouterServices services,
                            http::HttpDomainServices domain, core::http::Router extra,
                            std::shared_ptr<core::async::BlockingPool> pool, const std::filesystem::path& site_root);

}  // namespace didiz::app
