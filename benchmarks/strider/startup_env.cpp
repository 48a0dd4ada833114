/*
 * Removes matching entries from an environment array by shifting the remaining pointers forward in
 * place, and returns the first value removed; value_of matches a single entry.
 */
#include "startup_env.h"

namespace {

// Value of entry when it is name=VALUE, else null.
char* value_of(char* entry, const char* name) {
    while (*name && *entry == *name) ++entry, ++name;
    return *name == '\0' && *entry == '=' ? entry + 1 : nullptr;
}

}  // namespace

char* env_take(char** env, const char* name) {
    char* first = nullptr;
    char** kept = env;
    for (char** e = env; *e; ++e) {
        char* value = value_of(*e, name);
        if (!value)
            *kept++ = *e;
        else if (!first)
            first = value;
    }
    *kept = nullptr;
    return first;
}
