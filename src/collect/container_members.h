// The members that interfaces and type collections take alike: structures,
// enumerations and typedefs (each list under its own name-uniqueness rule) and
// at most one version block. Used by interface.cpp and type_collection.cpp, so
// that both containers handle these children by one piece of code.
#pragma once

#include <string_view>
#include <utility>

#include "collect/collectors.h"

namespace kelvane {

template <class Container>
class ContainerMembers {
 public:
  // Sizes the container's shared lists from the child counts of its node.
  ContainerMembers(Container& container, const ChildCounts& counts) : container_(container) {
    container_.structures.reserve(counts[Rules::structure]);
    container_.enumerations.reserve(counts[Rules::enumeration]);
    container_.typedefs.reserve(counts[Rules::typedef_]);
  }

  // Collects the child at `index` when its rule is one of the shared members;
  // any other rule, which the container's own dispatch did not take, is
  // unexpected there (`label`).
  Status collect(std::string_view source, const Publisher& tree, std::uint32_t index,
                 std::string_view label) {
    const Rules rule = tree.node(index).rule;
    switch (rule) {
      case Rules::structure:
        return push_collected(container_.structures, collect_structure(source, tree, index),
                              structure_names_);
      case Rules::enumeration:
        return push_collected(container_.enumerations, collect_enumeration(source, tree, index),
                              enumeration_names_);
      case Rules::typedef_:
        return push_collected(container_.typedefs, collect_typedef(source, tree, index),
                              typedef_names_);
      case Rules::version: {
        Result<Version> version = collect_version(source, tree, index);
        if (!version) return std::move(version).error();
        // A second block fails with the one already held; the new one is dropped.
        if (container_.version) return FidlError(errors::DuplicateVersion{*container_.version});
        container_.version = std::move(version).value();
        return {};
      }
      default:
        return unexpected_node(rule, label);
    }
  }

 private:
  Container& container_;
  NameIndex structure_names_;
  NameIndex enumeration_names_;
  NameIndex typedef_names_;
};

}  // namespace kelvane
