#pragma once
// Keeps the loaded image (executable or shared object) that contains an address
// loaded for the rest of the process, so a detached thread may still run code
// in it after its owner was unloaded.
namespace kv6::platform {

// True when the image is pinned: a shared object reopened with RTLD_NODELETE,
// or the main program, which is never unloaded. False when the address lies in
// no loaded image or the loader refused.
bool pinModuleContaining(const void* address) noexcept;

}  // namespace kv6::platform
