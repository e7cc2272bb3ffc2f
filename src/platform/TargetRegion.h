#pragma once
// A stretch of a source file compiled for a wider instruction set than the build's, for
// code that only runs where the processor has it (the caller checks at run time):
//   KV6_TARGET_BEGIN("avx2,fma")  ...functions...  KV6_TARGET_END
// GCC takes its target pragmas; clang ignores those, so there an attribute region gives
// every function defined inside the target, lambdas included.
// KV6_CLANG_TARGET_BEGIN/END are the clang half alone, for functions that name their target
// in their own attribute: clang gives a lambda inside such a function none of it.

#define KV6_TARGET_PRAGMA(text) _Pragma(#text)

#if defined(__clang__)
#define KV6_CLANG_TARGET_BEGIN(features) \
    KV6_TARGET_PRAGMA(clang attribute push(__attribute__((target(features))), apply_to = function))
#define KV6_CLANG_TARGET_END KV6_TARGET_PRAGMA(clang attribute pop)
#define KV6_TARGET_BEGIN(features) KV6_CLANG_TARGET_BEGIN(features)
#define KV6_TARGET_END KV6_CLANG_TARGET_END
#else
#define KV6_CLANG_TARGET_BEGIN(features)
#define KV6_CLANG_TARGET_END
#define KV6_TARGET_BEGIN(features) KV6_TARGET_PRAGMA(GCC push_options) KV6_TARGET_PRAGMA(GCC target(features))
#define KV6_TARGET_END KV6_TARGET_PRAGMA(GCC pop_options)
#endif
