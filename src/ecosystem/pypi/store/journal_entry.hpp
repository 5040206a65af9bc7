#pragma once
// Upload journal entries: the operation record of each change a hosted Python
// index publishes, journaled with the rows of its commit and read back by the
// changelog with the serial the journal stored it under.
//
// The written bytes are exact: {"pypi-op":"journal-entry","serial":0,
// "submitted_at_unix":N,"action":...,"project":...,"version":...,
// "filename":...,"python":...}, every member always present, absent values as
// null.
//
// Values and pure functions; safe from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/codec/codec.hpp"

namespace didiz::pypi {

struct JournalEntry {
  std::uint64_t serial = 0;
  std::int64_t submitted_at_unix = 0;
  std::string action;
  std::string project;
  std::optional<std::string> version;
  std::optional<std::string> filename;
  std::optional<std::string> python;
  friend bool operator==(const JournalEntry&, const JournalEntry&) = default;
};

constexpr auto describe(core::codec::Tag<JournalEntry>) {
  using R = JournalEntry;
  namespace c = core::codec;
  return c::record<R>("JournalEntry", c::field("serial", &R::serial),
                      c::field("submitted_at_unix", &R::submitted_at_unix).defaulted(), c::field("action", &R::action),
                      c::field("project", &R::project), c::field("version", &R::version),
                      c::field("filename", &R::filename), c::field("python", &R::python).defaulted());
}

std::string write_journal_entry(std::string_view action, std::string_view project,
                                std::optional<std::string_view> version, std::optional<std::string_view> filename,
                                std::optional<std::string_view> python, std::int64_t submitted_at_unix);
// Reads an entry from a parsed value (object or array form); "pypi-op" and other
// members are skipped.
core::codec::DecodeResult<JournalEntry> read_journal_entry(const core::codec::Value& value);
// Reads a stored journal record and gives it the serial the journal stored it
// under. Nothing when the record is not a Python index entry (no "pypi-op").
core::codec::DecodeResult<std::optional<JournalEntry>> read_journal_record(std::string_view bytes,
                                                                           std::uint64_t serial);
// The version a lifecycle entry names: the stored upload record's "version"
// string, else the version field of the file name.
std::optional<std::string> journal_entry_version(std::string_view filename, std::string_view stored_record);

// One entry when the journal is on, none otherwise; python is null.
std::vector<std::string> file_action_journal_entry(bool journal, std::string_view action, std::string_view project,
                                                   std::string_view filename, std::string_view stored_record,
                                                   std::int64_t submitted_at_unix);
std::vector<std::string> file_action_journal_entry_by_name(bool journal, std::string_view action,
                                                           std::string_view project, std::string_view filename,
                                                           std::int64_t submitted_at_unix);

}  // namespace didiz::pypi
