#include "core/http/response.hpp"

namespace didiz::core::http {

std::optional<std::uint64_t> ResponseBody::exact_size() const {
  switch (kind()) {
    case Kind::kBytes: return bytes().size();
    case Kind::kStream: return std::get<Body>(v_).size_hint().exact_size();
    case Kind::kFile: return std::get<std::unique_ptr<FileRange>>(v_)->length();
  }
  return std::nullopt;
}

Response Response::text(std::uint16_t status, std::string body) {
  Response r{status, {}, ResponseBody(std::move(body))};
  r.headers.set("content-type", "text/plain; charset=utf-8");
  return r;
}

}  // namespace didiz::core::http
