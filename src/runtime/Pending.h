#pragma once
// Marks a stand-in for code whose owning area is not built yet. A stand-in does
// nothing observable and never reports success; `grep -rn KV6_PENDING src`
// lists every one of them. The argument names the owning folder under src/.
#define KV6_PENDING(ownerFolder) static_cast<void>(sizeof(ownerFolder))
