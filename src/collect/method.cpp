// Methods and their "in" and "out" parameter blocks.
#include <utility>

#include "collect/collectors.h"

namespace kelvane {

// Appends the declarations of one "in" or "out" block to `list`, tagging each as in_block when the
// node is input_params and out_block otherwise. `names` belongs to the caller, so it follows the
// list across every block of one kind.
Status collect_parameters(std::string_view source, const Publisher& tree, std::uint32_t node,
                          RecordStore& store, StoreVector<VariableDeclaration>& list,
                          NameIndex& names) {
  // The reserve adds to the current size: a second block of the same kind lands behind the first.
  // For example, 2 earlier inputs and a block of 3 reserve 5.
  list.reserve(list.size() + ChildCounts(tree, node)[Rules::variable_declaration]);
  const FieldList kind =
      tree.node(node).rule == Rules::input_params ? FieldList::in_block : FieldList::out_block;
  // Annotations written on an "in" or "out" block are dropped.
  return for_each_child(tree, node, kAnnotationsBracketsAndComments,
                        [&](std::uint32_t index, const Node& child) -> Status {
                          if (child.rule != Rules::variable_declaration) {
                            return unexpected_node(child.rule, labels::kParams);
                          }
                          return push_collected_field(
                              list, collect_variable_declaration(source, tree, index, store), names,
                              kind);
                        });
}

// Builds a Method from its node: annotations, a name, and separate input and output lists. Each
// list has its own NameIndex, so an input and an output are never compared with each other.
Result<Method> collect_method(std::string_view source, const Publisher& tree, std::uint32_t node,
                              RecordStore& store) {
  Method method = record_spanning<Method>(tree.node(node));
  Pending<TextView> name(bug_texts::kMethodName);
  StoreVector<VariableDeclaration> inputs(store);
  StoreVector<VariableDeclaration> outputs(store);
  NameIndex input_names;
  NameIndex output_names;

  Status walked = for_each_child(
      tree, node, kBracketsAndComments, [&](std::uint32_t index, const Node& child) -> Status {
        switch (child.rule) {
          case Rules::annotation_block:
            return replace_annotations(method.annotations, source, tree, index, store);
          case Rules::variable_name:
          // A type_dec child also supplies the name, the same way a variable_name child does.
          case Rules::type_dec:
            return name.set(node_view(child, source));
          // A second block of one kind appends to the same list, so parameter
          // names stay unique across both.
          case Rules::input_params:
            return collect_parameters(source, tree, index, store, inputs, input_names);
          case Rules::output_params:
            return collect_parameters(source, tree, index, store, outputs, output_names);
          default:
            return unexpected_node(child.rule, labels::kMethod);
        }
      });
  // Errors from a child come first. A missing name is reported only after a walk with no errors.
  if (!walked) return std::move(walked).error();
  if (name.missing()) return name.error();
  method.name = name.take();
  method.input_parameters = as_list(inputs);
  method.output_parameters = as_list(outputs);
  return method;
}

}  // namespace kelvane
