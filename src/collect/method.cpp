// Methods and their "in" and "out" parameter blocks.
#include <utility>

#include "collect/collectors.h"

namespace kelvane {

Status collect_parameters(std::string_view source, const Publisher& tree, std::uint32_t node,
                          std::vector<VariableDeclaration>& list, NameIndex& names) {
  list.reserve(list.size() + ChildCounts(tree, node)[Rules::variable_declaration]);
  const FieldList kind =
      tree.node(node).rule == Rules::input_params ? FieldList::in_block : FieldList::out_block;
  for (std::uint32_t index : tree.children(node)) {
    const Node& child = tree.node(index);
    switch (child.rule) {
      // Annotations written on an "in" or "out" block are dropped.
      case Rules::annotation_block:
      case Rules::open_bracket:
      case Rules::close_bracket:
      case Rules::comment:
      case Rules::multiline_comment:
        break;
      case Rules::variable_declaration: {
        Result<VariableDeclaration> declaration = collect_variable_declaration(source, tree, index);
        if (!declaration) return std::move(declaration).error();
        Status pushed = push_unique_field(list, std::move(declaration).value(), names, kind);
        if (!pushed) return pushed;
        break;
      }
      default:
        return unexpected_node(child.rule, labels::kParams);
    }
  }
  return {};
}

Result<Method> collect_method(std::string_view source, const Publisher& tree, std::uint32_t node) {
  const Node& self = tree.node(node);
  Method method;
  method.start_position = self.start;
  method.end_position = self.end;
  Pending<TextView> name(bug_texts::kMethodName);
  NameIndex input_names;
  NameIndex output_names;

  for (std::uint32_t index : tree.children(node)) {
    const Node& child = tree.node(index);
    switch (child.rule) {
      case Rules::open_bracket:
      case Rules::close_bracket:
      case Rules::comment:
      case Rules::multiline_comment:
        break;
      case Rules::annotation_block: {
        Status replaced = replace_annotations(method.annotations, source, tree, index);
        if (!replaced) return std::move(replaced).error();
        break;
      }
      case Rules::variable_name:
      case Rules::type_dec:
        name.set(node_view(child, source));
        break;
      // A second block of one kind appends to the same list, so parameter
      // names stay unique across both.
      case Rules::input_params: {
        Status collected =
            collect_parameters(source, tree, index, method.input_parameters, input_names);
        if (!collected) return std::move(collected).error();
        break;
      }
      case Rules::output_params: {
        Status collected =
            collect_parameters(source, tree, index, method.output_parameters, output_names);
        if (!collected) return std::move(collected).error();
        break;
      }
      default:
        return unexpected_node(child.rule, labels::kMethod);
    }
  }
  if (name.missing()) return name.error();
  method.name = name.take();
  return method;
}

}  // namespace kelvane
