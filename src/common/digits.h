// The value of one digit of a number literal, shared by the collectors'
// number conversion and the fast reader, which must agree on every digit.
#pragma once

namespace kelvane {

// Value of `c` as a digit of `base` (2, 10 or 16), or -1 when it is none.
inline int digit_value(unsigned char c, unsigned base) {
  int v = -1;
  if (c >= '0' && c <= '9') {
    v = c - '0';
  } else if (c >= 'a' && c <= 'f') {
    v = c - 'a' + 10;
  } else if (c >= 'A' && c <= 'F') {
    v = c - 'A' + 10;
  }
  return v >= 0 && static_cast<unsigned>(v) < base ? v : -1;
}

}  // namespace kelvane
