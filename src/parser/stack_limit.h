// The stack the calling thread has left, for the parse engine: a parse nests
// one call per rule, and a thread with a small stack (Python allows 32 KiB)
// would overflow long before the fixed nesting limit.
//
// Used by parse.cpp (the query, once per parse) and the engine (the check).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelvane {

// The address below which the calling thread has less than `margin` bytes of
// stack left, or 0 when its stack bounds cannot be found (then nothing is
// checked and only the nesting limit applies).
std::uintptr_t stack_limit(std::size_t margin);

// The current stack position of the caller: the address of its frame.
[[gnu::always_inline]] inline std::uintptr_t stack_position() {
  return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
}

}  // namespace kelvane
