#include "net/http_engine.hpp"

#include <curl/curl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <cctype>
#include <cstring>
#include <deque>
#include <mutex>
#include <unordered_map>

#include "core/async/notify.hpp"
#include "core/text/ascii_case.hpp"
#include "core/try.hpp"

namespace didiz::net {

namespace asio = boost::asio;

namespace {

std::once_flag g_curl_once;

using core::text::ascii_iequals;

bool is_token_char(unsigned char c) {
  return std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

bool slist_append(Slist& list, const std::string& s) {
  curl_slist* n = curl_slist_append(list.get(), s.c_str());
  if (n == nullptr) return false;
  (void)list.release();
  list.reset(n);
  return true;
}

}  // namespace

// One transfer: shared between the engine (while it is in the multi handle)
// and the caller (send() and the response). Fields marked "strand" are only
// touched on the engine's strand; the rest is guarded by `mu`.
class Transfer : public std::enable_shared_from_this<Transfer> {
 public:
  Transfer(std::shared_ptr<HttpEngine::Impl> engine, HttpRequest request, asio::any_io_executor strand,
           std::size_t buffer_limit)
      : engine(std::move(engine)),
        request(std::move(request)),
        buffer_limit(buffer_limit),
        connect_timer(strand),
        idle_timer(strand),
        deadline_timer(strand) {}

  std::shared_ptr<HttpEngine::Impl> engine;
  HttpRequest request;
  const std::size_t buffer_limit;
  std::atomic<bool> aborted{false};
  core::async::Notify notify;

  // strand
  CURL* easy = nullptr;
  Slist header_list;
  Slist resolve_list;
  char error_buffer[CURL_ERROR_SIZE] = {};
  bool connected = false;
  bool idle_armed = false;
  bool idle_suspended = false;
  Clock::time_point last_activity;
  bool head_published = false;
  int pending_status = 0;
  std::string pending_version;
  std::vector<Header> pending_headers;
  std::optional<core::Error> filter_refusal;
  std::optional<core::Error> body_error;
  asio::steady_timer connect_timer;
  asio::steady_timer idle_timer;
  asio::steady_timer deadline_timer;

  // guarded by mu
  std::mutex mu;
  bool head_ready = false;
  int status = 0;
  std::string http_version;
  std::vector<Header> headers;
  std::deque<std::string> frames;
  std::size_t buffered = 0;
  bool paused = false;
  bool finished = false;
  std::optional<NetError> error;
};

class HttpEngine::Impl : public std::enable_shared_from_this<Impl> {
 public:
  Impl(asio::any_io_executor executor, EngineOptions options)
      : options(std::move(options)), strand(asio::make_strand(executor)), timer(strand) {}

  ~Impl() {
    if (multi != nullptr) {
      for (auto& [easy, t] : transfers) {
        curl_multi_remove_handle(multi, easy);
        curl_easy_cleanup(easy);
        t->easy = nullptr;
      }
      transfers.clear();
      curl_multi_cleanup(multi);
    }
    for (auto& [fd, w] : watches) {
      w->closed = true;
      boost::system::error_code ec;
      (void)w->desc.release();
    }
  }

  bool init() {
    multi = curl_multi_init();
    if (multi == nullptr) return false;
    curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &Impl::socket_cb);
    curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &Impl::timer_cb);
    curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, static_cast<long>(options.max_idle_connections));
    if (options.max_connections_per_host > 0) {
      curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, options.max_connections_per_host);
    }
    curl_multi_setopt(multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    return true;
  }

  struct Watch {
    explicit Watch(asio::any_io_executor ex) : desc(ex) {}
    asio::posix::stream_descriptor desc;
    int fd = -1;
    int what = 0;
    bool reading = false;
    bool writing = false;
    bool closed = false;
  };

  // ---- libcurl multi callbacks (strand) ----

  static int socket_cb(CURL*, curl_socket_t s, int what, void* userp, void*) {
    auto* self = static_cast<Impl*>(userp);
    if (what == CURL_POLL_REMOVE) {
      self->forget_socket(s);
      return 0;
    }
    auto it = self->watches.find(s);
    std::shared_ptr<Watch> w;
    if (it == self->watches.end()) {
      w = std::make_shared<Watch>(self->strand);
      boost::system::error_code ec;
      w->desc.assign(s, ec);
      if (ec) return -1;
      w->fd = s;
      self->watches.emplace(s, w);
    } else {
      w = it->second;
    }
    w->what = what;
    self->arm(w);
    return 0;
  }

  void forget_socket(curl_socket_t s) {
    auto it = watches.find(s);
    if (it == watches.end()) return;
    it->second->closed = true;
    (void)it->second->desc.release();
    watches.erase(it);
  }

  void arm(const std::shared_ptr<Watch>& w) {
    std::weak_ptr<Impl> weak = weak_from_this();
    if ((w->what & CURL_POLL_IN) && !w->reading) {
      w->reading = true;
      w->desc.async_wait(asio::posix::stream_descriptor::wait_read,
                         asio::bind_executor(strand, [w, weak](boost::system::error_code ec) {
                           w->reading = false;
                           auto self = weak.lock();
                           if (!self || w->closed || ec) return;
                           self->action(w->fd, CURL_CSELECT_IN);
                           if (!w->closed) self->arm(w);
                         }));
    }
    if ((w->what & CURL_POLL_OUT) && !w->writing) {
      w->writing = true;
      w->desc.async_wait(asio::posix::stream_descriptor::wait_write,
                         asio::bind_executor(strand, [w, weak](boost::system::error_code ec) {
                           w->writing = false;
                           auto self = weak.lock();
                           if (!self || w->closed || ec) return;
                           self->action(w->fd, CURL_CSELECT_OUT);
                           if (!w->closed) self->arm(w);
                         }));
    }
  }

  static int timer_cb(CURLM*, long timeout_ms, void* userp) {
    auto* self = static_cast<Impl*>(userp);
    if (timeout_ms < 0) {
      self->timer.cancel();
      return 0;
    }
    self->timer.expires_after(std::chrono::milliseconds(timeout_ms));
    std::weak_ptr<Impl> weak = self->weak_from_this();
    self->timer.async_wait(asio::bind_executor(self->strand, [weak](boost::system::error_code ec) {
      if (ec) return;
      if (auto s = weak.lock()) s->action(CURL_SOCKET_TIMEOUT, 0);
    }));
    return 0;
  }

  void action(curl_socket_t s, int events) {
    int running = 0;
    curl_multi_socket_action(multi, s, events, &running);
    drain_messages();
  }

  void drain_messages() {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      auto it = transfers.find(msg->easy_handle);
      if (it == transfers.end()) continue;
      auto t = it->second;
      CURLcode code = msg->data.result;
      if (code == CURLE_OK) {
        publish_head(*t);  // a response without a blank line after its head
        finish(t, std::nullopt);
      } else {
        finish(t, classify(*t, code));
      }
    }
  }

  // ---- transfer lifecycle (strand) ----

  void start(const std::shared_ptr<Transfer>& t) {
    if (t->aborted) {
      complete(*t, NetError(NetErrorKind::kCancelled, "transfer cancelled"));
      return;
    }
    if (auto err = configure(*t)) {
      if (t->easy != nullptr) {
        curl_easy_cleanup(t->easy);
        t->easy = nullptr;
      }
      complete(*t, std::move(*err));
      return;
    }
    transfers.emplace(t->easy, t);
    if (CURLMcode mc = curl_multi_add_handle(multi, t->easy); mc != CURLM_OK) {
      transfers.erase(t->easy);
      curl_easy_cleanup(t->easy);
      t->easy = nullptr;
      complete(*t, NetError(NetErrorKind::kBuild, curl_multi_strerror(mc)));
      return;
    }
    active = transfers.size();
    const TimeLimits& lim = t->request.limits;
    std::weak_ptr<Transfer> weak = t;
    if (lim.connect.count() > 0) {
      t->connect_timer.expires_after(lim.connect);
      t->connect_timer.async_wait(asio::bind_executor(strand, [weak](boost::system::error_code ec) {
        if (ec) return;
        if (auto t = weak.lock()) t->engine->time_out(t, TimeoutKind::kConnect);
      }));
    }
    if (lim.deadline) {
      t->deadline_timer.expires_at(*lim.deadline);
      t->deadline_timer.async_wait(asio::bind_executor(strand, [weak](boost::system::error_code ec) {
        if (ec) return;
        if (auto t = weak.lock()) t->engine->time_out(t, TimeoutKind::kDeadline);
      }));
    }
  }

  std::optional<NetError> configure(Transfer& t) {
    HttpRequest& r = t.request;
    if (r.url.empty()) return NetError(NetErrorKind::kBuild, "request URL is empty");
    for (const Header& h : r.headers) {
      bool ok = !h.name.empty();
      for (unsigned char c : h.name) ok = ok && is_token_char(c);
      for (unsigned char c : h.value) ok = ok && c != '\r' && c != '\n' && c != 0;
      if (!ok) return NetError(NetErrorKind::kBuild, "invalid request header " + h.name);
    }
    if (r.body && !r.body->rewind()) {
      return NetError(NetErrorKind::kRequestBody, "request body cannot be rewound");
    }
    CURL* e = curl_easy_init();
    if (e == nullptr) return NetError(NetErrorKind::kBuild, "cannot create a transfer handle");
    t.easy = e;
    bool ok = true;
    auto set = [&](CURLoption opt, auto value) { ok = ok && curl_easy_setopt(e, opt, value) == CURLE_OK; };
    set(CURLOPT_URL, r.url.c_str());
    set(CURLOPT_PRIVATE, static_cast<void*>(&t));
    set(CURLOPT_ERRORBUFFER, t.error_buffer);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_PROXY, "");
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(CURLOPT_HTTP_VERSION, r.options.version == HttpVersion::kHttp1Only ? static_cast<long>(CURL_HTTP_VERSION_1_1)
                                                                          : static_cast<long>(CURL_HTTP_VERSION_2TLS));
    set(CURLOPT_TCP_KEEPALIVE, 1L);
    set(CURLOPT_TCP_KEEPIDLE, static_cast<long>(options.tcp_keepalive.count()));
    set(CURLOPT_TCP_KEEPINTVL, static_cast<long>(options.tcp_keepalive.count()));
    set(CURLOPT_MAXAGE_CONN, static_cast<long>(options.idle_connection_lifetime.count()));
    set(CURLOPT_BUFFERSIZE, 128L * 1024L);
    // TLS
    const TlsSettings& tls = r.options.tls;
    set(CURLOPT_SSLVERSION, tls.min_version == TlsVersion::kTls13 ? static_cast<long>(CURL_SSLVERSION_TLSv1_3)
                                                                  : static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    set(CURLOPT_SSL_VERIFYPEER, tls.verify_peer ? 1L : 0L);
    set(CURLOPT_SSL_VERIFYHOST, tls.verify_peer ? 2L : 0L);
    if (tls.material || tls.ssl_ctx_hook) {
      set(CURLOPT_SSL_CTX_FUNCTION, &Impl::ssl_ctx_cb);
      set(CURLOPT_SSL_CTX_DATA, static_cast<void*>(&t));
    }
    // callbacks
    set(CURLOPT_HEADERFUNCTION, &Impl::header_cb);
    set(CURLOPT_HEADERDATA, static_cast<void*>(&t));
    set(CURLOPT_WRITEFUNCTION, &Impl::write_cb);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&t));
    set(CURLOPT_OPENSOCKETFUNCTION, &Impl::open_socket_cb);
    set(CURLOPT_OPENSOCKETDATA, static_cast<void*>(&t));
    set(CURLOPT_CLOSESOCKETFUNCTION, &Impl::close_socket_cb);
    set(CURLOPT_CLOSESOCKETDATA, static_cast<void*>(this));
    set(CURLOPT_PREREQFUNCTION, &Impl::prereq_cb);
    set(CURLOPT_PREREQDATA, static_cast<void*>(&t));
    // method and body
    const std::string& m = r.method;
    bool wants_body = r.body != nullptr || m == "POST" || m == "PUT" || m == "PATCH";
    if (m == "HEAD") {
      set(CURLOPT_NOBODY, 1L);
    } else if (wants_body) {
      if (!r.body) r.body = memory_body({});
      set(CURLOPT_UPLOAD, 1L);
      set(CURLOPT_READFUNCTION, &Impl::read_cb);
      set(CURLOPT_READDATA, static_cast<void*>(&t));
      set(CURLOPT_SEEKFUNCTION, &Impl::seek_cb);
      set(CURLOPT_SEEKDATA, static_cast<void*>(&t));
      if (auto n = r.body->size()) set(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(*n));
      if (m != "PUT") set(CURLOPT_CUSTOMREQUEST, m.c_str());
    } else if (m == "GET") {
      set(CURLOPT_HTTPGET, 1L);
    } else {
      set(CURLOPT_CUSTOMREQUEST, m.c_str());
    }
    // headers
    bool has_ua = false;
    bool has_expect = false;
    for (const Header& h : r.headers) {
      has_ua = has_ua || ascii_iequals(h.name, "User-Agent");
      has_expect = has_expect || ascii_iequals(h.name, "Expect");
      std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
      ok = ok && slist_append(t.header_list, line);
    }
    // libcurl's automatic 100-continue stalls a second on servers that ignore it.
    if (!has_expect && wants_body) ok = ok && slist_append(t.header_list, "Expect:");
    if (t.header_list) set(CURLOPT_HTTPHEADER, t.header_list.get());
    if (!has_ua) {
      const std::string& ua = r.options.user_agent.empty() ? options.user_agent : r.options.user_agent;
      set(CURLOPT_USERAGENT, ua.c_str());
    }
    for (const std::string& entry : r.options.resolve) ok = ok && slist_append(t.resolve_list, entry);
    if (t.resolve_list) set(CURLOPT_RESOLVE, t.resolve_list.get());
    if (!ok) return NetError(NetErrorKind::kBuild, "the HTTP library refused a transfer option");
    return std::nullopt;
  }

  void time_out(const std::shared_ptr<Transfer>& t, TimeoutKind kind) {
    if (t->easy == nullptr) return;
    const char* what = kind == TimeoutKind::kConnect ? "connection timed out"
                       : kind == TimeoutKind::kIdle  ? "no data received within the read timeout"
                                                     : "transfer deadline passed";
    finish(t, NetError(NetErrorKind::kTimeout, what).with_timeout(kind));
  }

  // Activity only moves a time stamp; the one idle timer, when it fires,
  // re-arms itself for the rest of the quiet period, so a busy transfer does
  // not reset a timer per callback.
  void touch_idle(Transfer& t) {
    if (!t.connected || t.request.limits.idle.count() <= 0) return;
    t.idle_suspended = false;
    t.last_activity = Clock::now();
    if (!t.idle_armed) arm_idle(t, t.last_activity + t.request.limits.idle);
  }

  void arm_idle(Transfer& t, Clock::time_point at) {
    t.idle_armed = true;
    t.idle_timer.expires_at(at);
    std::weak_ptr<Transfer> weak = t.weak_from_this();
    t.idle_timer.async_wait(asio::bind_executor(strand, [weak](boost::system::error_code ec) {
      auto t = weak.lock();
      if (!t) return;
      t->idle_armed = false;
      if (ec || t->easy == nullptr || t->idle_suspended) return;
      auto quiet_until = t->last_activity + t->request.limits.idle;
      if (Clock::now() >= quiet_until) {
        t->engine->time_out(t, TimeoutKind::kIdle);
      } else {
        t->engine->arm_idle(*t, quiet_until);
      }
    }));
  }

  void abort(const std::shared_ptr<Transfer>& t) {
    if (t->easy == nullptr) return;
    finish(t, NetError(NetErrorKind::kCancelled, "transfer cancelled"));
  }

  void resume(const std::shared_ptr<Transfer>& t) {
    if (t->easy == nullptr) return;
    touch_idle(*t);
    curl_easy_pause(t->easy, CURLPAUSE_CONT);
  }

  // Removes the transfer from the multi handle and records its outcome.
  void finish(const std::shared_ptr<Transfer>& t, std::optional<NetError> error) {
    if (t->easy != nullptr) {
      curl_multi_remove_handle(multi, t->easy);
      curl_easy_cleanup(t->easy);
      transfers.erase(t->easy);
      t->easy = nullptr;
      active = transfers.size();
    }
    t->connect_timer.cancel();
    t->idle_timer.cancel();
    t->deadline_timer.cancel();
    complete(*t, std::move(error));
  }

  void complete(Transfer& t, std::optional<NetError> error) {
    {
      std::lock_guard lock(t.mu);
      if (t.finished) return;
      t.finished = true;
      if (error) {
        error->set_url(t.request.url);
        t.error = std::move(error);
      }
    }
    t.notify.notify_one();
  }

  NetError classify(Transfer& t, CURLcode code) {
    std::string msg = curl_easy_strerror(code);
    if (t.error_buffer[0] != '\0') msg += ": " + std::string(t.error_buffer);
    int c = static_cast<int>(code);
    if (t.filter_refusal && (code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST)) {
      return NetError(NetErrorKind::kConnect, "connection refused by the destination filter", c)
          .with_cause(*t.filter_refusal);
    }
    if (t.body_error) return NetError(NetErrorKind::kRequestBody, "request body failed", c).with_cause(*t.body_error);
    switch (code) {
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_CONNECT:
      case CURLE_SSL_CONNECT_ERROR:
      case CURLE_PEER_FAILED_VERIFICATION:
      case CURLE_SSL_CERTPROBLEM:
      case CURLE_SSL_CIPHER:
      case CURLE_SSL_CACERT_BADFILE:
      case CURLE_SSL_ISSUER_ERROR:
      case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      case CURLE_SSL_ENGINE_INITFAILED:
      case CURLE_SSL_CLIENTCERT:
        return NetError(NetErrorKind::kConnect, msg, c);
      case CURLE_OPERATION_TIMEDOUT:
        return NetError(NetErrorKind::kTimeout, msg, c);
      case CURLE_SEND_ERROR:
      case CURLE_RECV_ERROR:
      case CURLE_PARTIAL_FILE:
      case CURLE_GOT_NOTHING:
      case CURLE_HTTP2:
      case CURLE_HTTP2_STREAM:
      case CURLE_WEIRD_SERVER_REPLY:
      case CURLE_UNSUPPORTED_PROTOCOL:
        if (code == CURLE_UNSUPPORTED_PROTOCOL) return NetError(NetErrorKind::kBuild, msg, c);
        if (!t.connected && (code == CURLE_SEND_ERROR || code == CURLE_RECV_ERROR)) {
          return NetError(NetErrorKind::kConnect, msg, c);
        }
        return NetError(NetErrorKind::kBodyRead, msg, c);
      case CURLE_BAD_CONTENT_ENCODING:
        return NetError(NetErrorKind::kDecode, msg, c);
      case CURLE_SEND_FAIL_REWIND:
      case CURLE_READ_ERROR:
        return NetError(NetErrorKind::kRequestBody, msg, c);
      case CURLE_URL_MALFORMAT:
        return NetError(NetErrorKind::kBuild, msg, c);
      default:
        return NetError(NetErrorKind::kOther, msg, c);
    }
  }

  void publish_head(Transfer& t) {
    if (t.head_published) return;
    t.head_published = true;
    long code = 0;
    if (t.easy != nullptr) curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
    {
      std::lock_guard lock(t.mu);
      t.status = static_cast<int>(code);
      t.http_version = std::move(t.pending_version);
      t.headers = std::move(t.pending_headers);
      t.head_ready = true;
    }
    t.notify.notify_one();
  }

  // ---- libcurl easy callbacks (strand) ----

  static std::size_t header_cb(char* buf, std::size_t size, std::size_t n, void* p) {
    auto& t = *static_cast<Transfer*>(p);
    std::size_t len = size * n;
    if (t.aborted) return 0;
    t.engine->touch_idle(t);
    if (t.head_published) return len;  // trailers are not kept
    std::string_view line(buf, len);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      t.pending_headers.clear();
      std::string_view v = line.substr(5);
      t.pending_version = std::string(v.substr(0, v.find(' ')));
      return len;
    }
    if (line.empty()) {
      long code = 0;
      curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
      if (code >= 200 || code == 0) {
        t.engine->publish_head(t);
      } else {
        t.pending_headers.clear();  // an interim 1xx head
      }
      return len;
    }
    if ((line.front() == ' ' || line.front() == '\t') && !t.pending_headers.empty()) {
      t.pending_headers.back().value += ' ';
      t.pending_headers.back().value += trim_ows(line);
      return len;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return len;
    t.pending_headers.push_back(
        Header{std::string(line.substr(0, colon)), std::string(trim_ows(line.substr(colon + 1))), false});
    return len;
  }

  static std::size_t write_cb(char* buf, std::size_t size, std::size_t n, void* p) {
    auto& t = *static_cast<Transfer*>(p);
    std::size_t len = size * n;
    if (t.aborted) return 0;
    t.engine->publish_head(t);
    bool pause = false;
    {
      std::lock_guard lock(t.mu);
      if (t.buffered >= t.buffer_limit) {
        t.paused = pause = true;
      } else {
        t.frames.emplace_back(buf, len);
        t.buffered += len;
      }
    }
    if (pause) {
      t.idle_suspended = true;  // the caller is slow, not the peer
      return CURL_WRITEFUNC_PAUSE;
    }
    t.notify.notify_one();
    t.engine->touch_idle(t);
    return len;
  }

  static std::size_t read_cb(char* buf, std::size_t size, std::size_t n, void* p) {
    auto& t = *static_cast<Transfer*>(p);
    if (t.aborted) return CURL_READFUNC_ABORT;
    auto r = t.request.body->read(std::span<char>(buf, size * n));
    if (!r) {
      t.body_error = std::move(r.error());
      return CURL_READFUNC_ABORT;
    }
    t.engine->touch_idle(t);
    return *r;
  }

  static int seek_cb(void* p, curl_off_t offset, int origin) {
    auto& t = *static_cast<Transfer*>(p);
    if (origin == SEEK_SET && offset == 0 && t.request.body->rewind()) return CURL_SEEKFUNC_OK;
    return CURL_SEEKFUNC_CANTSEEK;
  }

  static curl_socket_t open_socket_cb(void* p, curlsocktype, curl_sockaddr* a) {
    auto& t = *static_cast<Transfer*>(p);
    if (t.request.options.socket_filter) {
      if (auto refusal = t.request.options.socket_filter(&a->addr, a->addrlen)) {
        if (!t.filter_refusal) t.filter_refusal = std::move(refusal);
        return CURL_SOCKET_BAD;
      }
    }
    return ::socket(a->family, a->socktype | SOCK_CLOEXEC, a->protocol);
  }

  static int close_socket_cb(void* p, curl_socket_t s) {
    static_cast<Impl*>(p)->forget_socket(s);
    return ::close(s);
  }

  static int prereq_cb(void* p, char*, char*, int, int) {
    auto& t = *static_cast<Transfer*>(p);
    t.connected = true;
    t.connect_timer.cancel();
    t.engine->touch_idle(t);
    return CURL_PREREQFUNC_OK;
  }

  static CURLcode ssl_ctx_cb(CURL*, void* ssl_ctx, void* p) {
    auto& t = *static_cast<Transfer*>(p);
    const TlsSettings& tls = t.request.options.tls;
    if (tls.material && !tls.material->apply(ssl_ctx)) return CURLE_SSL_CERTPROBLEM;
    if (tls.ssl_ctx_hook && !tls.ssl_ctx_hook(ssl_ctx)) return CURLE_SSL_CERTPROBLEM;
    return CURLE_OK;
  }

  EngineOptions options;
  asio::strand<asio::any_io_executor> strand;
  asio::steady_timer timer;
  CURLM* multi = nullptr;
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> transfers;
  std::unordered_map<int, std::shared_ptr<Watch>> watches;
  std::atomic<std::size_t> active{0};
};


// ---- HttpEngine ----

std::shared_ptr<HttpEngine> HttpEngine::create(asio::any_io_executor executor, EngineOptions options) {
  std::call_once(g_curl_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  auto impl = std::make_shared<Impl>(std::move(executor), std::move(options));
  if (!impl->init()) throw std::runtime_error("cannot create the HTTP engine's multi handle");
  return std::shared_ptr<HttpEngine>(new HttpEngine(std::move(impl)));
}

HttpEngine::~HttpEngine() {
  auto impl = impl_;
  asio::post(impl->strand, [impl] {
    std::vector<std::shared_ptr<Transfer>> all;
    for (auto& [easy, t] : impl->transfers) all.push_back(t);
    for (auto& t : all) impl->abort(t);
  });
}

std::size_t HttpEngine::active_transfers() const { return impl_->active.load(); }

namespace {

// Aborts a transfer whose owner goes away before handing it on.
struct AbortOnExit {
  std::shared_ptr<Transfer> t;
  ~AbortOnExit() {
    if (!t) return;
    t->aborted = true;
    auto engine = t->engine;
    asio::post(engine->strand, [engine, t = std::move(t)] { engine->abort(t); });
  }
};

}  // namespace

asio::awaitable<std::expected<HttpResponse, NetError>> HttpEngine::send(HttpRequest request) {
  auto t = std::make_shared<Transfer>(impl_, std::move(request), impl_->strand, impl_->options.buffer_limit);
  AbortOnExit guard{t};
  {
    auto impl = impl_;
    auto start = [impl, t] { impl->start(t); };
    asio::post(impl_->strand, std::move(start));
  }
  for (;;) {
    {
      std::lock_guard lock(t->mu);
      if (t->head_ready) break;
      if (t->finished) {
        NetError e = t->error ? *t->error : NetError(NetErrorKind::kOther, "transfer ended without a response");
        guard.t.reset();
        co_return std::unexpected(std::move(e));
      }
    }
    co_await t->notify.wait();
  }
  guard.t.reset();
  co_return HttpResponse(std::move(t));
}

// ---- HttpResponse ----

HttpResponse::HttpResponse(std::shared_ptr<Transfer> t) : t_(std::move(t)) {}
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&& other) noexcept {
  if (this != &other) {
    cancel();
    t_ = std::move(other.t_);
  }
  return *this;
}
HttpResponse::~HttpResponse() { cancel(); }

void HttpResponse::cancel() {
  if (!t_) return;
  bool running;
  {
    std::lock_guard lock(t_->mu);
    running = !t_->finished;
  }
  if (running) AbortOnExit{std::move(t_)};
  t_.reset();
}

int HttpResponse::status() const { return t_ ? t_->status : 0; }
const std::string& HttpResponse::http_version() const { return t_->http_version; }
const std::vector<Header>& HttpResponse::headers() const { return t_->headers; }
const std::string& HttpResponse::url() const { return t_->request.url; }

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  if (!t_) return std::nullopt;
  for (const Header& h : t_->headers) {
    if (ascii_iequals(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

std::optional<std::uint64_t> HttpResponse::content_length() const {
  auto v = header("content-length");
  if (!v || v->empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : *v) {
    if (c < '0' || c > '9') return std::nullopt;
    if (n > (UINT64_MAX - static_cast<std::uint64_t>(c - '0')) / 10) return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

asio::awaitable<std::expected<std::optional<std::string>, NetError>> HttpResponse::next_frame() {
  if (!t_) co_return std::unexpected(NetError(NetErrorKind::kCancelled, "transfer cancelled"));
  std::shared_ptr<Transfer> t = t_;
  for (;;) {
    bool resume = false;
    std::optional<std::string> frame;
    {
      std::lock_guard lock(t->mu);
      if (!t->frames.empty()) {
        frame = std::move(t->frames.front());
        t->frames.pop_front();
        t->buffered -= frame->size();
        if (t->paused && t->buffered < t->buffer_limit) {
          t->paused = false;
          resume = !t->finished;
        }
      } else if (t->finished) {
        if (t->error) co_return std::unexpected(*t->error);
        co_return std::optional<std::string>();
      }
    }
    if (resume) {
      auto engine = t->engine;
      auto go = [engine, t] { engine->resume(t); };
      asio::post(engine->strand, std::move(go));
    }
    if (frame) co_return std::move(frame);
    co_await t->notify.wait();
  }
}

asio::awaitable<std::expected<std::string, NetError>> HttpResponse::collect(std::size_t limit) {
  std::string out;
  for (;;) {
    auto f_outcome = co_await next_frame();
    auto f = DIDIZ_CO_TRY(std::move(f_outcome));
    if (!f) co_return out;
    if (f->size() > limit - out.size()) {
      cancel();
      co_return std::unexpected(NetError(NetErrorKind::kTooLarge,
                                         "response body exceeds " + std::to_string(limit) + " bytes"));
    }
    out += *f;
  }
}

}  // namespace didiz::net
