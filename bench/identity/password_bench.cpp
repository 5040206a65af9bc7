// Password verifications per second under the system's policy (19456 KiB,
// 2 passes, 1 lane): the price of every sign-in and of every HTTP Basic check of
// a local user. The 4-thread run matches the password worker's four derivation
// slots; the mask run shows that an unknown name costs what a real check costs.
#include <benchmark/benchmark.h>

#include "identity/password.hpp"

namespace {

using didiz::identity::PasswordPolicy;

const std::string& system_verifier() {
  static const std::string verifier =
      didiz::identity::hash_password_phc(PasswordPolicy::system(), "correct horse battery staple").value();
  return verifier;
}

void BM_VerifyPassword(benchmark::State& state) {
  const auto policy = PasswordPolicy::system();
  const std::string& verifier = system_verifier();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        didiz::identity::verify_password_hash(policy, verifier, "correct horse battery staple"));
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("verifications");
}
BENCHMARK(BM_VerifyPassword)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VerifyPassword)->Unit(benchmark::kMillisecond)->UseRealTime()->Threads(4);

void BM_UnknownNameMask(benchmark::State& state) {
  const auto policy = PasswordPolicy::system();
  for (auto _ : state) didiz::identity::hash_password(policy, "correct horse battery staple");
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("derivations");
}
BENCHMARK(BM_UnknownNameMask)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
