#pragma once
// Argument records of the `cache` maintenance commands (list, size, fsck,
// repair, purge resource, purge orphaned-blobs), with their builder and
// decoders. The commands that change the cache only preview without `yes`.
//
// Records are plain owned values; builder and decoders are stateless.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "app/cli/command.hpp"
#include "app/cli/matches.hpp"
#include "app/cli/runtime_args.hpp"

namespace didiz::app::cli {

struct CacheListArgs {
  RuntimeArgs runtime{};
  std::optional<std::string> index{};
  std::optional<std::string> resource{};
  std::optional<std::string> digest{};
  bool stale = false;
  std::optional<std::uint64_t> min_age_secs{};
  std::optional<std::uint64_t> min_size_bytes{};
  bool operator==(const CacheListArgs&) const = default;
};

// The record of both `size` and `fsck`.
struct CacheRuntimeArgs {
  RuntimeArgs runtime{};
  bool operator==(const CacheRuntimeArgs&) const = default;
};

struct CacheRepairArgs {
  RuntimeArgs runtime{};
  bool yes = false;
  bool operator==(const CacheRepairArgs&) const = default;
};

struct CachePurgeResourceArgs {
  RuntimeArgs runtime{};
  std::string index{};
  std::string resource{};
  bool yes = false;
  bool operator==(const CachePurgeResourceArgs&) const = default;
};

struct CachePurgeOrphanedBlobsArgs {
  RuntimeArgs runtime{};
  bool yes = false;
  bool operator==(const CachePurgeOrphanedBlobsArgs&) const = default;
};

struct CachePurgeCommand {
  struct Resource {
    CachePurgeResourceArgs args{};
    bool operator==(const Resource&) const = default;
  };
  struct OrphanedBlobs {
    CachePurgeOrphanedBlobsArgs args{};
    bool operator==(const OrphanedBlobs&) const = default;
  };
  std::variant<Resource, OrphanedBlobs> value;
  bool operator==(const CachePurgeCommand&) const = default;
};

struct CacheCommand {
  struct List {
    CacheListArgs args{};
    bool operator==(const List&) const = default;
  };
  struct Size {
    CacheRuntimeArgs args{};
    bool operator==(const Size&) const = default;
  };
  struct Fsck {
    CacheRuntimeArgs args{};
    bool operator==(const Fsck&) const = default;
  };
  struct Repair {
    CacheRepairArgs args{};
    bool operator==(const Repair&) const = default;
  };
  struct Purge {
    CachePurgeCommand command;
    bool operator==(const Purge&) const = default;
  };
  std::variant<List, Size, Fsck, Repair, Purge> value;
  bool operator==(const CacheCommand&) const = default;
};

Command build_cache_command();
Decoded<CacheCommand> decode_cache_command(ArgMatches& matches);
Decoded<CachePurgeCommand> decode_cache_purge_command(ArgMatches& matches);

}  // namespace didiz::app::cli
