#include "app/acme/certificate_slots.hpp"

#include "core/text/ascii_case.hpp"

namespace didiz::app::acme {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = core::text::ascii_lower(c);
  return out;
}

}  // namespace

void ValidationCertificates::put(std::string_view domain, std::shared_ptr<const CertifiedKey> cert) {
  const std::lock_guard lock(mu_);
  by_domain_[lower(domain)] = std::move(cert);
}

void ValidationCertificates::remove(std::string_view domain) {
  const std::lock_guard lock(mu_);
  by_domain_.erase(lower(domain));
}

std::shared_ptr<const CertifiedKey> ValidationCertificates::find(std::string_view domain) const {
  const std::lock_guard lock(mu_);
  const auto it = by_domain_.find(lower(domain));
  return it == by_domain_.end() ? nullptr : it->second;
}

}  // namespace didiz::app::acme
