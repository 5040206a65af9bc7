#include "log/syslog_sink.hpp"

#include <syslog.h>

#include "log/journald_sink.hpp"

namespace didiz::log {

SyslogSink::SyslogSink(LogFormat format) : formatter_{.format = format, .colour = false, .timestamp = false} {
  openlog("didiz", LOG_PID, LOG_DAEMON);
}

SyslogSink::~SyslogSink() { closelog(); }

void SyslogSink::write(const Event& event) {
  const std::string line = formatter_.line(event);
  // The line is data, never a format string.
  syslog(LOG_DAEMON | syslog_priority(event.level), "%s", line.c_str());
}

}  // namespace didiz::log
