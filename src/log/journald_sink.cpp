#include "log/journald_sink.hpp"

#include <sys/uio.h>
#include <systemd/sd-journal.h>

namespace didiz::log {

int syslog_priority(Level level) {
  switch (level) {
    case Level::Error: return 3;
    case Level::Warn: return 4;
    case Level::Info: return 6;
    case Level::Debug:
    case Level::Trace: return 7;
  }
  return 7;
}

namespace {

std::string journal_name(std::string_view name) {
  std::string out = "DIDIZ_";
  for (char c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    out += ok ? c : '_';
  }
  if (out.size() > 64) out.resize(64);
  return out;
}

}  // namespace

std::vector<std::string> journal_fields(const LineFormatter& formatter, const Event& event) {
  std::vector<std::string> fields;
  fields.reserve(4 + event.fields.size());
  fields.push_back("MESSAGE=" + formatter.line(event));
  fields.push_back("PRIORITY=" + std::to_string(syslog_priority(event.level)));
  fields.push_back("SYSLOG_IDENTIFIER=didiz");
  fields.push_back("DIDIZ_TARGET=" + std::string(event.target));
  for (const Field& f : event.fields) {
    std::string entry = journal_name(f.name);
    entry += '=';
    append_plain(entry, f.value);
    fields.push_back(std::move(entry));
  }
  return fields;
}

void JournaldSink::write(const Event& event) {
  const std::vector<std::string> fields = journal_fields(formatter_, event);
  std::vector<iovec> iov;
  iov.reserve(fields.size());
  for (const std::string& f : fields) iov.push_back(iovec{const_cast<char*>(f.data()), f.size()});
  // A journal that is not running loses the entry; there is nowhere better to say so.
  (void)sd_journal_sendv(iov.data(), static_cast<int>(iov.size()));
}

}  // namespace didiz::log
