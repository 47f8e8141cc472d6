// The fork generation of fork_generation.h.
#include "fork_generation.h"

#include <pthread.h>

#include <atomic>

namespace merobase {
namespace {

std::atomic<unsigned long> g_nGeneration(0);

void MoveOnInChild()
{
    g_nGeneration.fetch_add(1, std::memory_order_relaxed);
}

// Registered when the base is loaded, before any fork this process makes.
const bool g_blRegistered = pthread_atfork(nullptr, nullptr, MoveOnInChild) == 0;

}  // namespace

unsigned long ForkGeneration()
{
    (void)g_blRegistered;
    return g_nGeneration.load(std::memory_order_relaxed);
}

}  // namespace merobase
