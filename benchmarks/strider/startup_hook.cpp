// Runs before any shared library's initialisers (the OpenMP runtime's among them) and takes GOMP_CPU_AFFINITY
// out of the environment they see; main puts it back with restore_cpu_affinity.
#include "startup_hook.h"

#include "startup_env.h"

#include <cstdlib>

namespace {

char* g_cpu_affinity = nullptr;

void hide_cpu_affinity(int, char**, char** envp) {
    if (envp) g_cpu_affinity = env_take(envp, "GOMP_CPU_AFFINITY");
}

__attribute__((section(".preinit_array"), used)) void (*const g_hide_cpu_affinity)(int, char**,
                                                                                   char**) = hide_cpu_affinity;

}  // namespace

int restore_cpu_affinity() { return g_cpu_affinity ? setenv("GOMP_CPU_AFFINITY", g_cpu_affinity, 1) : 0; }
