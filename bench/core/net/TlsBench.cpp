// SPDX-License-Identifier: MIT
// What a TLS session costs the window's thread before its first byte: the
// shared client context (the system's trust store, read once per process)
// and the set-up of each session on it. The handshake itself runs step by
// step on readiness events and is not timed here.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "core/net/TlsTransport.h"

namespace {

// Reading the trust store happens once per process: the first run times it.
void BM_TlsTrustStoreFirstRead(benchmark::State& state)
{
    static double firstMs = -1;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        std::string error;
        if (!PrepareTlsContext("", error))
            std::abort();
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        if (firstMs < 0)
            firstMs = ms;
    }
    state.counters["first_ms"] = firstMs;
}
BENCHMARK(BM_TlsTrustStoreFirstRead)->Iterations(1);

// Each further session: its SSL object on the shared context, over a socket.
void BM_TlsSessionSetUp(benchmark::State& state)
{
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        std::abort();
    std::string error;
    if (!PrepareTlsContext("", error))
        std::abort();
    for (auto _ : state) {
        auto tls = TTlsTransport::Create(fds[0], {"localhost", ""}, error);
        if (!tls)
            std::abort();
        benchmark::DoNotOptimize(tls.get());
    }
    close(fds[0]);
    close(fds[1]);
}
BENCHMARK(BM_TlsSessionSetUp);

} // namespace
