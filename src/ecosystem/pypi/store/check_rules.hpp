#pragma once
// What a Python index row must look like for the metadata check to pass it,
// family by family. Each rule answers the problem text of a row that fails
// (the first failing condition decides), or none for a row that passes.
//
// Text families (f, d, n, p, o, a) are given the value as text: the caller
// turns the bytes into text first and reports a value that is not UTF-8 on
// its own. Index page rows and upload rows are read as bytes.
//
// Pure functions; safe from any thread.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/resolve/resolved_config.hpp"

namespace didiz::pypi {

// The report's label of a row kind ("index", "file-url", "pep658",
// "publication", "project", "upload", "override", "provenance").
std::string_view check_family_label(char kind);

// The names of the configured Python indexes that are not virtual, in
// configuration order.
std::vector<std::string> checked_index_names(std::span<const config::resolve::ResolvedIndex> indexes);

// (index, remainder) of a key rest: the longest of `names` followed by "/",
// the later of two names of equal length; none when no name matches.
std::optional<std::pair<std::string_view, std::string_view>> split_checked_index_key(
    std::string_view rest, std::span<const std::string> names);

// Exactly 64 characters of 0-9 and a-f.
bool is_hex_digest(std::string_view text);

// i: the page envelope's reader message, or "invalid project detail".
std::optional<std::string> check_index_page_row(std::string_view value);
// f, d, n, p: "invalid record" when the row fails.
std::optional<std::string> check_file_url_row(std::string_view rest, std::string_view text,
                                              std::span<const std::string> names);
std::optional<std::string> check_metadata_row(std::string_view rest, std::string_view text);
std::optional<std::string> check_publication_row(std::string_view text);
std::optional<std::string> check_project_row(std::string_view rest, std::string_view text);
// o: "invalid key", or the override reader's message.
std::optional<std::string> check_override_row(std::string_view rest, std::string_view text);
// a: "invalid record" unless the reference names a 64-hex digest.
std::optional<std::string> check_provenance_row(std::string_view text);

}  // namespace didiz::pypi
