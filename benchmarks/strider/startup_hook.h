// The start-up hook (linked in through strider_startup) that hides GOMP_CPU_AFFINITY from the OpenMP runtime
// while the program loads, and the call that gives it back.
#pragma once

// Puts GOMP_CPU_AFFINITY back as the environment held it before the runtime started; 0, or -1 from setenv.
int restore_cpu_affinity();
