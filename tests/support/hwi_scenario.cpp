#include "hwi_scenario.h"

#include <cstdio>

namespace tsupport {

namespace {

// A resource number as scenarios spell it: 0, or hexadecimal with 0x.
std::string number(uint64_t v) {
    if (v == 0) return "0";
    char buf[24];
    snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
    return buf;
}

}  // namespace

std::string HwiScenario::text() const {
    std::string s = "device " + entry + "\n vendor " + vendor + "\n device-id " + device_id + "\n revision " +
                    std::to_string(revision) + "\n";
    for (const auto& r : regions)
        s += " resource " + number(r.start) + " " + number(r.end) + " " + number(r.flags) + "\n";
    return s + lines;
}

}  // namespace tsupport
