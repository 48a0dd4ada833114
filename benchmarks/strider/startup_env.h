// Keeping GOMP_CPU_AFFINITY from the OpenMP runtime, which reads it while the program loads: strider pins its
// threads itself, and the runtime's own binding to a CPU the machine lacks would make its thread creation fail.
#pragma once

// Removes every NAME=VALUE entry for name from a null-terminated environment array in place, keeping the order
// of the others; returns the value of the first one removed (the one getenv would give), or null when none.
char* env_take(char** env, const char* name);
