#pragma once
// Everything in the plug-in that one compiler spells differently from another. The rest of the
// product code is standard C++20 and includes this header where it needs one of these.

#include <cstddef>
#include <cstdint>

#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#include <stdlib.h>
#endif

// Forced inlining of a function, and of a lambda (written after its parameter list).
#if defined(_MSC_VER) && !defined(__clang__)
#define WARDLANE_FORCE_INLINE __forceinline
#define WARDLANE_LAMBDA_FORCE_INLINE [[msvc::forceinline]]
#else
#define WARDLANE_FORCE_INLINE __attribute__((always_inline)) inline
#define WARDLANE_LAMBDA_FORCE_INLINE __attribute__((always_inline))
#endif

// Functions that a shared library offers to others: the framework's and Permissions' exports,
// declared on both sides.
#if defined(_WIN32)
#define WARDLANE_DLL_EXPORT __declspec(dllexport)
#define WARDLANE_DLL_IMPORT __declspec(dllimport)
#else
#define WARDLANE_DLL_EXPORT __attribute__((visibility("default")))
#define WARDLANE_DLL_IMPORT __attribute__((visibility("default")))
#endif

// The C++ ABI, which decides the names under which a library exports its functions.
#if defined(_MSC_VER)
#define WARDLANE_MSVC_ABI 1
#else
#define WARDLANE_MSVC_ABI 0
#endif

// SSE2 is there on every x86-64 processor; MSVC says so by the target alone. A build may set it to
// 0 to compile the portable code instead (a test target does, so that that code is tested too).
#if defined(WARDLANE_HAS_SSE2)
#elif defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define WARDLANE_HAS_SSE2 1
#else
#define WARDLANE_HAS_SSE2 0
#endif

// A function that runs when the library is loaded, before the loader returns: the counterpart of a
// Windows DLL's process-attach notification on platforms that have none.
#if !defined(_WIN32)
#define WARDLANE_RUN_AT_LOAD(name) __attribute__((constructor)) void name()
#endif

namespace wardlane::compiler {

inline std::uint64_t ByteSwap64(std::uint64_t value) noexcept {
#if defined(_MSC_VER) && !defined(__clang__)
  return _byteswap_uint64(value);
#else
  return __builtin_bswap64(value);
#endif
}

// The value, hidden from the optimiser: a count known to be a power of two is then not turned into
// a shift by a variable amount, which costs three steps on common processors.
WARDLANE_FORCE_INLINE std::size_t Opaque(std::size_t value) noexcept {
#if defined(_MSC_VER) && !defined(__clang__)
  return value;  // no inline assembly on x64; only speed is at stake
#else
  asm("" : "+r"(value));
  return value;
#endif
}

// Starts fetching the cache line at `address` into the caches without waiting for it; a hint that
// never faults.
WARDLANE_FORCE_INLINE void Prefetch(const void* address) noexcept {
#if defined(_MSC_VER) && !defined(__clang__)
#if defined(_M_X64) || defined(_M_IX86)
  _mm_prefetch(static_cast<const char*>(address), _MM_HINT_T0);
#else
  (void)address;
#endif
#else
  __builtin_prefetch(address);
#endif
}

}  // namespace wardlane::compiler
