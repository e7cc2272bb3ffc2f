#pragma once
// Functions built twice, for a wider instruction set and for any x86-64, picked once
// at load time by the processor the program runs on.
//
// The clone's resolver runs while the program is being relocated, before the thread
// sanitizer's runtime exists; an instrumented resolver crashes there, so that build
// (and any other compiler or processor) keeps the default code only.
#if defined(__SANITIZE_THREAD__) || !defined(__x86_64__) || !defined(__GNUC__)
#define KV6_TARGET_CLONES(...)
#else
#define KV6_TARGET_CLONES(...) __attribute__((target_clones(__VA_ARGS__)))
#endif
