#pragma once
// The journald sink: each event becomes one journal entry, sent through
// libsystemd (sd_journal_sendv). Entry fields:
//   MESSAGE            the event's line in the chosen format, uncoloured, and in
//                      pretty form without the time (the journal stamps entries)
//   PRIORITY           3 for ERROR, 4 WARN, 6 INFO, 7 DEBUG and TRACE
//   SYSLOG_IDENTIFIER  didiz
//   DIDIZ_TARGET       the event's target
//   DIDIZ_<NAME>       each event field, its name upper-cased with every character
//                      other than A-Z, 0-9 and _ turned into _, cut at 64 bytes
// so entries can be selected with journalctl DIDIZ_TARGET=didiz::security.
//
// Thread-safety: write() may be called from any thread; each entry is one
// datagram to the journal, so entries never interleave.

#include <string>
#include <vector>

#include "log/format.hpp"
#include "log/sink.hpp"

namespace didiz::log {

// Journal priority of a level (syslog numbering).
int syslog_priority(Level level);

// The journal fields of one event, each "NAME=value".
std::vector<std::string> journal_fields(const LineFormatter& formatter, const Event& event);

class JournaldSink final : public Sink {
 public:
  explicit JournaldSink(LogFormat format) : formatter_{.format = format, .colour = false, .timestamp = false} {}
  void write(const Event& event) override;

 private:
  LineFormatter formatter_;
};

}  // namespace didiz::log
