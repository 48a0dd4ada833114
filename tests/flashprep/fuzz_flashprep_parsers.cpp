// libFuzzer target: flashprep's readers of device and system text (HGST log entries, LBA formats,
// os-release and issue text, kernel releases) on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "format_decisions.h"
#include "nvme_capacity.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint32_t key = data[0] % 8;
    std::vector<uint8_t> page(data + 1, data + size);
    hgst_tlv_value(page.data(), page.size(), key);

    std::vector<uint8_t> ns(NVME_IDENTIFY_DATA_SIZE, 0);
    std::memcpy(ns.data(), data, size < ns.size() ? size : ns.size());
    nvme_best_lba_format(ns.data(), ns[NVME_ID_NS_NLBAF]);
    nvme_ns_capacity_bytes(ns.data());

    const std::string text(reinterpret_cast<const char*>(data), size);
    os_release_id_in(text);
    issue_id_in(text);
    kernel_release_at_least(text.c_str(), FORMAT_REF_KERNEL);
    return 0;
}
