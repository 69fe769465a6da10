// Interfaces: name, annotations, version and the five member lists.
#include <utility>

#include "collect/collectors.h"
#include "collect/container_members.h"

namespace kelvane {

// Walks the interface node's children once and fills one Interface record. Methods and attributes
// each get their own list and NameIndex, so a name is checked only against earlier members of the
// same kind. Every rule not handled here goes to the members shared with other containers.
Result<Interface> collect_interface(std::string_view source, const Publisher& tree,
                                    std::uint32_t node, RecordStore& store) {
  Interface interface = record_spanning<Interface>(tree.node(node));
  // The counts are taken once and serve both the shared members and the two reserves below, so no
  // list regrows during the walk.
  const ChildCounts counts(tree, node);
  ContainerMembers<Interface> shared(interface, counts, store);
  StoreVector<Method> methods(store);
  StoreVector<Attribute> attributes(store);
  methods.reserve(counts[Rules::method]);
  attributes.reserve(counts[Rules::attribute]);
  NameIndex method_names;
  NameIndex attribute_names;
  Pending<TextView> name(bug_texts::kInterfaceName);

  Status walked = for_each_child(
      tree, node, kBracketsAndComments, [&](std::uint32_t index, const Node& child) -> Status {
        switch (child.rule) {
          case Rules::annotation_block:
            return replace_annotations(interface.annotations, source, tree, index, store);
          case Rules::variable_name:
            return name.set(node_view(child, source));
          case Rules::method:
            return push_collected(methods, collect_method(source, tree, index, store),
                                  method_names);
          case Rules::attribute:
            return push_collected(attributes, collect_attribute(source, tree, index, store),
                                  attribute_names);
          default:
            return shared.collect(source, tree, index, labels::kInterface);
        }
      });
  // A child's error wins over a missing name, because the name is checked only after the walk.
  if (!walked) return std::move(walked).error();
  if (name.missing()) return name.error();
  interface.name = name.take();
  interface.methods = as_list(methods);
  interface.attributes = as_list(attributes);
  // The method and attribute lists are attached only after a successful walk, and finish() runs at
  // that same point.
  shared.finish();
  return interface;
}

}  // namespace kelvane
