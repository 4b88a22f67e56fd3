#pragma once
// Counts the C++ heap: every operator new and delete of the program (and of the libraries it loads)
// passes through here once a translation unit defines WARDLANE_COUNT_ALLOCATIONS before including
// this header. Live bytes are tracked from a size header in front of each block.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace testing_support {

struct HeapCounters {
  std::atomic<std::uint64_t> allocations{0};
  std::atomic<std::int64_t> live_bytes{0};
  std::atomic<std::int64_t> peak_bytes{0};

  void ResetPeak() { peak_bytes = live_bytes.load(); }
};

inline HeapCounters& Heap() {
  static HeapCounters counters;
  return counters;
}

namespace detail {
constexpr std::size_t kHeader = alignof(std::max_align_t);

inline void* Allocate(std::size_t size) {
  auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (block == nullptr) throw std::bad_alloc();
  *reinterpret_cast<std::size_t*>(block) = size;
  auto& heap = Heap();
  heap.allocations.fetch_add(1, std::memory_order_relaxed);
  const auto live =
      heap.live_bytes.fetch_add(static_cast<std::int64_t>(size)) + static_cast<std::int64_t>(size);
  auto peak = heap.peak_bytes.load(std::memory_order_relaxed);
  while (live > peak && !heap.peak_bytes.compare_exchange_weak(peak, live)) {
  }
  return block + kHeader;
}

inline void Release(void* pointer) noexcept {
  if (pointer == nullptr) return;
  auto* block = static_cast<unsigned char*>(pointer) - kHeader;
  Heap().live_bytes.fetch_sub(static_cast<std::int64_t>(*reinterpret_cast<std::size_t*>(block)));
  std::free(block);
}
}  // namespace detail

}  // namespace testing_support

#if defined(WARDLANE_COUNT_ALLOCATIONS)
void* operator new(std::size_t size) { return testing_support::detail::Allocate(size); }
void* operator new[](std::size_t size) { return testing_support::detail::Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return testing_support::detail::Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* pointer) noexcept { testing_support::detail::Release(pointer); }
void operator delete[](void* pointer) noexcept { testing_support::detail::Release(pointer); }
void operator delete(void* pointer, std::size_t) noexcept {
  testing_support::detail::Release(pointer);
}
void operator delete[](void* pointer, std::size_t) noexcept {
  testing_support::detail::Release(pointer);
}
#endif
