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
  // Sizes the shared lists from the child counts of the container's node.
  ContainerMembers(Container& container, const ChildCounts& counts, RecordStore& store)
      : container_(container),
        store_(store),
        structures_(store),
        enumerations_(store),
        typedefs_(store) {
    structures_.reserve(counts[Rules::structure]);
    enumerations_.reserve(counts[Rules::enumeration]);
    typedefs_.reserve(counts[Rules::typedef_]);
  }

  // Hands the shared lists to the container, once every child is collected.
  void finish() {
    container_.structures = as_list(structures_);
    container_.enumerations = as_list(enumerations_);
    container_.typedefs = as_list(typedefs_);
  }

  // Collects the child at `index` when its rule is one of the shared members;
  // any other rule, which the container's own dispatch did not take, is
  // unexpected there (`label`).
  Status collect(std::string_view source, const Publisher& tree, std::uint32_t index,
                 std::string_view label) {
    const Rules rule = tree.node(index).rule;
    switch (rule) {
      case Rules::structure:
        return push_collected(structures_, collect_structure(source, tree, index, store_),
                              structure_names_);
      case Rules::enumeration:
        return push_collected(enumerations_, collect_enumeration(source, tree, index, store_),
                              enumeration_names_);
      case Rules::typedef_:
        return push_collected(typedefs_, collect_typedef(source, tree, index, store_),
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
  RecordStore& store_;
  StoreVector<Structure> structures_;
  StoreVector<Enumeration> enumerations_;
  StoreVector<TypeDef> typedefs_;
  NameIndex structure_names_;
  NameIndex enumeration_names_;
  NameIndex typedef_names_;
};

}  // namespace kelvane
