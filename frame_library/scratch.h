// Scratch memory of the frame routines: where a call takes its memory from
// (Heap) and a scratch array that lives for one call (Scratch).
#ifndef TAVROLA_FRAME_SCRATCH_H
#define TAVROLA_FRAME_SCRATCH_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// In a namespace of their own, so that a Heap argument draws no function of
// tavrola::frame into overload resolution by argument-dependent lookup.
namespace tavrola::frame::memory {

// Where the routines that need scratch memory take it from. The exports use
// the C heap; tests hand in a heap that refuses, to reach the paths that a
// failed allocation takes.
struct Heap {
  void* (*allocate)(std::size_t bytes);
  void (*release)(void* block);
};

inline void* system_allocate(std::size_t bytes) { return std::malloc(bytes); }
inline void system_release(void* block) { std::free(block); }
inline constexpr Heap system_heap{system_allocate, system_release};

// Scratch array of `count` elements for the length of one call: a small
// fixed buffer on the stack when it fits, one heap block otherwise. The
// contents start undefined.
template <class T, std::size_t StackCount>
class Scratch {
 public:
  Scratch(const Heap& heap, std::size_t count) : heap_(heap) {
    if (count <= StackCount) {
      data_ = stack_;
    } else if (count <= SIZE_MAX / sizeof(T)) {
      data_ = static_cast<T*>(heap.allocate(count * sizeof(T)));
      owned_ = data_ != nullptr;
    }
  }
  ~Scratch() {
    if (owned_) heap_.release(data_);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  bool ok() const { return data_ != nullptr; }
  T* data() { return data_; }

 private:
  const Heap& heap_;
  T* data_ = nullptr;
  bool owned_ = false;
  T stack_[StackCount];
};

}  // namespace tavrola::frame::memory

namespace tavrola::frame {
using memory::Heap;
using memory::Scratch;
using memory::system_heap;
}  // namespace tavrola::frame

#endif  // TAVROLA_FRAME_SCRATCH_H
