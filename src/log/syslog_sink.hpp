#pragma once
// The syslog sink: each event goes to syslog(3) under the identifier "didiz"
// with the process id, facility daemon, and the priority of its level (ERROR
// err, WARN warning, INFO info, DEBUG and TRACE debug). The message is the event's
// line in the chosen format, uncoloured, and in pretty form without the time
// (syslog stamps records).
//
// Thread-safety: write() may be called from any thread (syslog(3) is).

#include "log/format.hpp"
#include "log/sink.hpp"

namespace didiz::log {

class SyslogSink final : public Sink {
 public:
  explicit SyslogSink(LogFormat format);
  ~SyslogSink() override;
  void write(const Event& event) override;

 private:
  LineFormatter formatter_;
};

}  // namespace didiz::log
