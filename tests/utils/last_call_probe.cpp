// Runs the library's run_last_call, which never returns; the test that starts it ends it.
#include "utils_text.h"

int main() { run_last_call(); }
