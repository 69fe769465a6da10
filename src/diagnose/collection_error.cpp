/*
 * Turns a collection error into one diagnostic by visiting its payload. Duplicate-name payloads go
 * through one builder, which places the later name and adds the earlier one as a related place. A
 * number gets a hint chosen from the shape of its text, a nameless type collection points at its
 * keyword, and the empty-annotation internal bug gets its own message. Every position comes from
 * span_of, which gives one only when a payload's view lies inside the error's source. Any other
 * payload keeps the first line of the error's own message and has no position.
 */
#include "diagnose/collection_error.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "collect/collectors.h"

namespace kelvane::diagnose {

namespace {

struct Span {
  std::uint32_t start;
  std::uint32_t end;
};

// Where `view` lies in `source`, or nothing when it does not view it.
std::optional<Span> span_of(std::string_view source, std::string_view view) {
  // A null view views nothing, so there is no place for it.
  if (view.data() == nullptr || source.data() == nullptr) return std::nullopt;
  // std::less gives a total order even for pointers into different objects, where a plain `<`
  // would not, so a view into other memory is rejected without comparing unrelated pointers
  // directly.
  const std::less<const char*> before;
  const char* const begin = source.data();
  const char* const end = begin + source.size();
  if (before(view.data(), begin) || before(end, view.data())) return std::nullopt;
  const auto start = static_cast<std::size_t>(view.data() - begin);
  // `start` is at most source.size() here, so the subtraction cannot wrap. For example, with a
  // source of 10 bytes, a 3-byte view at offset 8 gives 3 > 2 and is rejected because it runs past
  // the end.
  if (view.size() > source.size() - start) return std::nullopt;
  return Span{static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(start + view.size())};
}

std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.append("`").append(text).append("`");
  return out;
}

// A duplicate kind: its code, what one declaration is called, and where
// names must be unique.
struct DuplicateKind {
  // The diagnostic code reported for this kind of duplicate.
  Code code;
  // The word used in the message, as in "duplicate method name `x`".
  std::string_view noun;
  // The part of the hint that says where names must be unique; some entries also say which other
  // kind a name may share.
  std::string_view scope;
};

// Picks the kind at compile time. The last branch's static_assert makes any payload not listed
// here fail to build rather than silently reuse the enumerator entry.
template <class Payload>
constexpr DuplicateKind duplicate_kind() {
  using P = Payload;
  if constexpr (std::is_same_v<P, errors::DuplicateInterface>) {
    return {Code::kDuplicateInterface, "interface", "the interfaces of one file"};
  } else if constexpr (std::is_same_v<P, errors::DuplicateTypeCollection>) {
    return {Code::kDuplicateTypeCollection, "type collection", "the type collections of one file"};
  } else if constexpr (std::is_same_v<P, errors::DuplicateAttribute>) {
    return {Code::kDuplicateAttribute, "attribute",
            "the attributes of one interface (an attribute may share its name with a method)"};
  } else if constexpr (std::is_same_v<P, errors::DuplicateMethod>) {
    return {Code::kDuplicateMethod, "method",
            "the methods of one interface (a method may share its name with an attribute)"};
  } else if constexpr (std::is_same_v<P, errors::DuplicateStructure>) {
    return {Code::kDuplicateStructure, "structure",
            "the structures of one interface or type collection (a structure may share its name "
            "with an enumeration)"};
  } else if constexpr (std::is_same_v<P, errors::DuplicateEnumeration>) {
    return {Code::kDuplicateEnumeration, "enumeration",
            "the enumerations of one interface or type collection (an enumeration may share its "
            "name with a structure)"};
  } else if constexpr (std::is_same_v<P, errors::DuplicateTypeDef>) {
    return {Code::kDuplicateTypeDef, "typedef", "the typedefs of one interface or type collection"};
  } else {
    static_assert(std::is_same_v<P, errors::DuplicateEnumValue>);
    return {Code::kDuplicateEnumerator, "enumerator", "the enumerators of one enumeration"};
  }
}

// The payloads whose `first` and `second` are records with a `name` view. collection_error sends
// exactly these through duplicate_kind, so the two lists must name the same types.
template <class Payload>
constexpr bool kIsRecordDuplicate = std::is_same_v<Payload, errors::DuplicateInterface> ||
                                    std::is_same_v<Payload, errors::DuplicateTypeCollection> ||
                                    std::is_same_v<Payload, errors::DuplicateAttribute> ||
                                    std::is_same_v<Payload, errors::DuplicateMethod> ||
                                    std::is_same_v<Payload, errors::DuplicateStructure> ||
                                    std::is_same_v<Payload, errors::DuplicateEnumeration> ||
                                    std::is_same_v<Payload, errors::DuplicateTypeDef> ||
                                    std::is_same_v<Payload, errors::DuplicateEnumValue>;

// Both names of a duplicate: the later one is what is wrong, the earlier
// one the related place.
Diagnostic duplicate(std::string_view source, const DuplicateKind& kind, std::string_view name,
                     std::string_view first, std::string_view second) {
  Diagnostic out;
  out.code = kind.code;
  out.message = "duplicate " + std::string(kind.noun) + " name " + quoted(name);
  // When the second name does not view `source`, start and end keep their defaults and only the
  // message and hint are set.
  if (const std::optional<Span> at = span_of(source, second)) {
    out.start = at->start;
    out.end = at->end;
  }
  // The earlier declaration becomes a related place only when its name also lies in the source.
  if (const std::optional<Span> at = span_of(source, first)) {
    out.related.push_back(Related{at->start, at->end, "first declared here"});
  }
  out.hint = "rename one of them: names must be unique among " + std::string(kind.scope);
  return out;
}

Diagnostic duplicate_field(std::string_view source, const errors::DuplicateField& e) {
  DuplicateKind kind{Code::kDuplicateField, "field", "the fields of one structure"};
  // Structure fields keep the default kind. The `in` and `out` lists of a method share one code
  // and differ only in the scope named in the hint.
  if (e.list == FieldList::in_block) {
    kind = {Code::kDuplicateParameter, "parameter", "the `in` parameters of one method"};
  } else if (e.list == FieldList::out_block) {
    kind = {Code::kDuplicateParameter, "parameter", "the `out` parameters of one method"};
  }
  return duplicate(source, kind, e.name, e.first, e.second);
}

Diagnostic bad_number(std::string_view source, const errors::IntegerConversionFailed& e) {
  Diagnostic out;
  out.code = Code::kBadNumber;
  if (const std::optional<Span> at = span_of(source, e.number)) {
    out.start = at->start;
    out.end = at->end;
  }
  const std::string_view text = e.text;
  // Both prefixes are needed to skip the exponent test below, because `e` and `E` are hex digits.
  // For example, "0x1e" must not be taken for an exponent.
  const bool hex_or_binary = text.starts_with("0x") || text.starts_with("0b") ||
                             text.starts_with("+0x") || text.starts_with("+0b");
  out.message = quoted(text) + " is not an unsigned integer";
  // The tests run in order, and the first that matches picks the hint. For example, "-1" gets the
  // negative hint, "1.5" the fraction hint and "1e5" the exponent hint.
  if (text.find_first_of(" \t\r\n/") != std::string_view::npos) {
    out.hint = "write the number without blanks or comments inside it";
  } else if (text.starts_with("-")) {
    out.hint = "values are unsigned integers: negative numbers are not accepted";
  } else if (text.find('.') != std::string_view::npos) {
    out.hint = "values are whole numbers: write an integer such as `1`, not a fraction";
  } else if (!hex_or_binary && text.find_first_of("eE") != std::string_view::npos) {
    out.hint = "exponents are not accepted: write the number out in decimal or `0x` hexadecimal";
  } else {
    out.message = quoted(text) + " does not fit in an unsigned 64-bit integer";
    out.hint = "the largest value accepted is 18446744073709551615 (`0xFFFFFFFFFFFFFFFF`)";
  }
  return out;
}

Diagnostic nameless_type_collection(std::string_view source,
                                    const errors::TypeCollectionNameMissing& e) {
  Diagnostic out;
  out.code = Code::kNamelessTypeCollection;
  out.message = "this type collection has no name";
  if (const std::optional<Span> at = span_of(source, e.keyword)) {
    out.start = at->start;
    out.end = at->end;
  }
  out.hint = "give it a name on the line of the keyword: `typeCollection Name { … }`";
  return out;
}

// Only reached for the annotation-pair bug whose `place` views something; see collection_error.
Diagnostic empty_annotation(std::string_view source, const errors::InternalBug& e) {
  Diagnostic out;
  out.code = Code::kEmptyAnnotation;
  if (const std::optional<Span> at = span_of(source, e.place)) {
    out.start = at->start;
    out.end = at->end;
  }
  // The annotation is "@name", blanks, ":"; the name is letters and "_".
  std::string_view name = e.place.substr(e.place.empty() ? 0 : 1);
  std::size_t length = 0;
  while (length < name.size() && name[length] != ':' && name[length] != ' ' &&
         name[length] != '\t' && name[length] != '\r' && name[length] != '\n') {
    ++length;
  }
  name = name.substr(0, length);
  std::string annotation("@");
  annotation.append(name);
  out.message.append("the annotation ").append(quoted(annotation)).append(" has no text");
  out.hint = "write its text after the colon (";
  // append changes `annotation` in place. That is harmless only because the message was already
  // built from it on the line above, so the message keeps "`@author`" while the hint gets
  // "`@author: text`".
  out.hint->append(quoted(annotation.append(": text"))).append("), or remove the annotation");
  return out;
}

// An error that a tree made by the grammar cannot produce: kept as the
// module reports it, without a position.
Diagnostic unplaced(const FidlError& error) {
  Diagnostic out;
  out.code = Code::kSyntax;
  std::string message = error.message();
  // Only the first line of the error's message is kept, so a diagnostic message is always a single
  // line.
  const std::size_t line_end = message.find('\n');
  if (line_end != std::string::npos) message.resize(line_end);
  out.message = std::move(message);
  return out;
}

}  // namespace

Diagnostic collection_error(const FidlError& error) {
  const std::string_view source = error.source();
  return std::visit(
      [&](const auto& payload) -> Diagnostic {
        using P = std::decay_t<decltype(payload)>;
        // Record duplicates carry whole records, so their names are taken from the records; the
        // second name is passed twice, once as the name quoted in the message and once as the
        // error place.
        if constexpr (kIsRecordDuplicate<P>) {
          return duplicate(source, duplicate_kind<P>(), payload.second.name, payload.first.name,
                           payload.second.name);
        } else if constexpr (std::is_same_v<P, errors::DuplicateField>) {
          return duplicate_field(source, payload);
        } else if constexpr (std::is_same_v<P, errors::IntegerConversionFailed>) {
          return bad_number(source, payload);
        } else if constexpr (std::is_same_v<P, errors::TypeCollectionNameMissing>) {
          return nameless_type_collection(source, payload);
        } else if constexpr (std::is_same_v<P, errors::InternalBug>) {
          // Only the annotation-pair bug that carries a place becomes E122. Every other internal
          // bug, and that one without a place, falls back to the unplaced message.
          if (payload.text == bug_texts::kAnnotationPair && payload.place.data() != nullptr) {
            return empty_annotation(source, payload);
          }
          return unplaced(error);
        } else {
          return unplaced(error);
        }
      },
      error.payload());
}

}  // namespace kelvane::diagnose
