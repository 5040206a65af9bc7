// g++ 12 mistakes Asio's recycled coroutine-frame allocator for a mismatched
// new/delete pair in every coroutine here; the pairing is Asio's own.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "http/local_credential_adapter.hpp"

#include <utility>
#include <variant>

namespace didiz::http {
namespace {

class PasswordWorkerCheck final : public LocalCredentialCheck {
 public:
  explicit PasswordWorkerCheck(std::shared_ptr<const driver::users::LocalAuthentication> auth)
      : auth_(std::move(auth)) {}

  boost::asio::awaitable<Outcome> verify(std::string name, std::string password) const override {
    auto verified = co_await auth_->verify_local_password(std::move(name), std::move(password));
    Outcome out;
    if (!verified) co_return out;  // kFailed
    if (const auto* user = std::get_if<identity::ServerUser>(&*verified)) {
      out.result = Result::kVerified;
      out.user_id = user->id;
    } else {
      out.result = Result::kNotVerified;
    }
    co_return out;
  }

 private:
  std::shared_ptr<const driver::users::LocalAuthentication> auth_;
};

}  // namespace

std::shared_ptr<const LocalCredentialCheck> local_credential_check(
    std::shared_ptr<const driver::users::LocalAuthentication> authentication) {
  if (!authentication) return nullptr;
  return std::make_shared<const PasswordWorkerCheck>(std::move(authentication));
}

}  // namespace didiz::http
