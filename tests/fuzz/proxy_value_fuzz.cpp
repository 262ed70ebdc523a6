// The "Proxy" value of the registration file is read inside every routed program at each
// tunnelled connect: whatever the file holds, decoding stays inside its buffers, the texts
// never run past their fields, and a record that decodes writes back to a value that
// decodes to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "route/proxy_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const vx::ProxyRecord record = vx::DecodeProxyRecord(text);
    if (vx::FieldText(record.userName).size() > vx::kProxyTextField)
        std::abort();
    if (vx::FieldText(record.password).size() > vx::kProxyTextField)
        std::abort();
    const vx::ProxyRecord again = vx::DecodeProxyRecord(vx::EncodeProxyRecord(record));
    if (std::memcmp(&record, &again, sizeof record) != 0)
        std::abort();
    return 0;
}
