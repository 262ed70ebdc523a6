#pragma once

#include "platform/catalogue/provider_interface.h"

// The procedure table of the provider below this one, as it filled it at the latest
// start-up. Every hook and the proxy client reach the lower provider only through it.
namespace vx::provider {

// Valid once a start-up has succeeded; before that every entry is null.
const ProcTable& NextProcTable();
// Each successful start-up replaces the table. Earlier copies stay alive: a hook on another
// thread may be in the middle of a call through one.
void SetNextProcTable(const ProcTable& table);

}  // namespace vx::provider
