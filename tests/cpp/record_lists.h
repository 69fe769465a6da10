// Lists for records that tests build by hand or collect from hand-built
// trees. They live in one store that lasts as long as the test program, so a
// record stays valid however long a test keeps it.
#pragma once

#include <initializer_list>
#include <vector>

#include "collect/records.h"

namespace kelvane {

inline RecordStore& test_store() {
  static RecordStore store;
  return store;
}

template <class T>
List<T> list_of(std::initializer_list<T> items) {
  return test_store().copy(items);
}

// The records of a list, for comparing with an expected vector.
template <class T>
std::vector<T> as_vector(const List<T>& list) {
  return std::vector<T>(list.begin(), list.end());
}

}  // namespace kelvane
