#pragma once
// The first administrator of a fresh writable node, and the one-shot file
// that hands its password to the operator.
//
// write_new_file creates `path` new (failing when it exists) with owner-only
// access, writes all of `bytes`, flushes them to stable storage and closes it;
// it fails with the operating-system error. A file it created but could not
// write or flush is removed again, so a later start is not blocked by it.
//
// bootstrap_administrator asks `store.has_administrator`; when none exists it
// generates 24 random bytes, writes their URL-safe Base64 form without
// padding (32 characters, no line end) to <data_dir>/initial-admin-password,
// then creates user "admin" through `store.create_administrator` (which
// hashes on the blocking pool). A failed creation removes the file again.
// It answers the file's path when it created the administrator, else none,
// and logs "created initial administrator admin" with `password_file`. The
// password itself is never logged.
//
// Thread-safety: call from the server run only (once per start).

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace didiz::app::serve {

inline constexpr std::string_view kAdministratorName = "admin";
inline constexpr std::string_view kPasswordFileName = "initial-admin-password";

core::Status write_new_file(const std::filesystem::path& path, std::string_view bytes);

// What the bootstrap needs of the metadata store and the password worker.
struct AdministratorStore {
  std::function<boost::asio::awaitable<core::Result<bool>>()> has_administrator;
  // Hashes `password` and creates `user` with the administrator grant.
  std::function<boost::asio::awaitable<core::Status>(std::string user, std::string password)> create_administrator;
};

boost::asio::awaitable<core::Result<std::optional<std::filesystem::path>>> bootstrap_administrator(
    const AdministratorStore& store, const std::filesystem::path& data_dir);

}  // namespace didiz::app::serve
