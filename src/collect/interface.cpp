// Interfaces: name, annotations, version and the five member lists.
#include <utility>

#include "collect/collectors.h"

namespace kelvane {

Result<Interface> collect_interface(std::string_view source, const Publisher& tree,
                                    std::uint32_t node) {
  const Node& self = tree.node(node);
  Interface interface;
  interface.start_position = self.start;
  interface.end_position = self.end;
  {
    const ChildCounts counts(tree, node);
    interface.structures.reserve(counts[Rules::structure]);
    interface.enumerations.reserve(counts[Rules::enumeration]);
    interface.typedefs.reserve(counts[Rules::typedef_]);
    interface.methods.reserve(counts[Rules::method]);
    interface.attributes.reserve(counts[Rules::attribute]);
  }
  NameIndex structure_names;
  NameIndex enumeration_names;
  NameIndex typedef_names;
  NameIndex method_names;
  NameIndex attribute_names;
  Pending<std::string> name(bug_texts::kInterfaceName);

  for (std::uint32_t index : tree.children(node)) {
    const Node& child = tree.node(index);
    switch (child.rule) {
      case Rules::open_bracket:
      case Rules::close_bracket:
      case Rules::comment:
      case Rules::multiline_comment:
        break;
      case Rules::annotation_block: {
        Result<std::vector<Annotation>> annotations = collect_annotation_block(source, tree, index);
        if (!annotations) return std::move(annotations).error();
        interface.annotations = std::move(annotations).value();
        break;
      }
      case Rules::variable_name:
        name.set(node_text(child, source));
        break;
      case Rules::structure: {
        Result<Structure> structure = collect_structure(source, tree, index);
        if (!structure) return std::move(structure).error();
        Status pushed = push_unique_by_name(interface.structures, std::move(structure).value(),
                                            structure_names);
        if (!pushed) return std::move(pushed).error();
        break;
      }
      case Rules::enumeration: {
        Result<Enumeration> enumeration = collect_enumeration(source, tree, index);
        if (!enumeration) return std::move(enumeration).error();
        Status pushed = push_unique_by_name(interface.enumerations, std::move(enumeration).value(),
                                            enumeration_names);
        if (!pushed) return std::move(pushed).error();
        break;
      }
      case Rules::typedef_: {
        Result<TypeDef> typedef_ = collect_typedef(source, tree, index);
        if (!typedef_) return std::move(typedef_).error();
        Status pushed =
            push_unique_by_name(interface.typedefs, std::move(typedef_).value(), typedef_names);
        if (!pushed) return std::move(pushed).error();
        break;
      }
      case Rules::version: {
        Result<Version> version = collect_version(source, tree, index);
        if (!version) return std::move(version).error();
        if (interface.version) return FidlError(errors::DuplicateVersion{*interface.version});
        interface.version = std::move(version).value();
        break;
      }
      case Rules::method: {
        Result<Method> method = collect_method(source, tree, index);
        if (!method) return std::move(method).error();
        Status pushed =
            push_unique_by_name(interface.methods, std::move(method).value(), method_names);
        if (!pushed) return std::move(pushed).error();
        break;
      }
      case Rules::attribute: {
        Result<Attribute> attribute = collect_attribute(source, tree, index);
        if (!attribute) return std::move(attribute).error();
        Status pushed = push_unique_by_name(interface.attributes, std::move(attribute).value(),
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
