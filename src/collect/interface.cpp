// Interfaces: name, annotations, version and the five member lists.
#include <utility>

#include "collect/collectors.h"
#include "collect/container_members.h"

namespace kelvane {

Result<Interface> collect_interface(std::string_view source, const Publisher& tree,
                                    std::uint32_t node) {
  const Node& self = tree.node(node);
  Interface interface;
  interface.start_position = self.start;
  interface.end_position = self.end;
  const ChildCounts counts(tree, node);
  ContainerMembers<Interface> shared(interface, counts);
  interface.methods.reserve(counts[Rules::method]);
  interface.attributes.reserve(counts[Rules::attribute]);
  NameIndex method_names;
  NameIndex attribute_names;
  Pending<TextView> name(bug_texts::kInterfaceName);

  for (std::uint32_t index : tree.children(node)) {
    if (std::optional<Status> member = shared.collect(source, tree, index)) {
      if (!*member) return std::move(*member).error();
      continue;
    }
    const Node& child = tree.node(index);
    switch (child.rule) {
      case Rules::open_bracket:
      case Rules::close_bracket:
      case Rules::comment:
      case Rules::multiline_comment:
        break;
      case Rules::annotation_block: {
        Status replaced = replace_annotations(interface.annotations, source, tree, index);
        if (!replaced) return std::move(replaced).error();
        break;
      }
      case Rules::variable_name:
        name.set(node_view(child, source));
        break;
      case Rules::method: {
        Status pushed =
            push_collected(interface.methods, collect_method(source, tree, index), method_names);
        if (!pushed) return std::move(pushed).error();
        break;
      }
      case Rules::attribute: {
        Status pushed = push_collected(interface.attributes, collect_attribute(source, tree, index),
                                       attribute_names);
        if (!pushed) return std::move(pushed).error();
        break;
      }
      default:
        return unexpected_node(child.rule, labels::kInterface);
    }
  }
  if (name.missing()) return name.error();
  interface.name = name.take();
  return interface;
}

}  // namespace kelvane
