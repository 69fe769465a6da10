// The codes of the checks of values (values.cpp), one per kind of problem.
#pragma once

#include <string_view>

namespace kelvane::check {

inline constexpr std::string_view kValueKind = "E330";        // a value of the wrong kind for its type
inline constexpr std::string_view kValueRange = "E331";       // an integer outside its type's range
inline constexpr std::string_view kUnknownField = "E332";     // a struct initializer names no field
inline constexpr std::string_view kOperands = "E333";         // an operator on operands it cannot take
inline constexpr std::string_view kUnknownName = "E334";      // a name in a value names no value
inline constexpr std::string_view kByteElement = "E335";      // a ByteBuffer element that is no UInt8
inline constexpr std::string_view kDivisionByZero = "E336";   // a division by zero
// Warnings.
inline constexpr std::string_view kStringEnumerator = "W330";  // `A = "1"`: an older form

}  // namespace kelvane::check
