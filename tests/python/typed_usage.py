"""Typed use of the kelvane API; checked with `mypy --strict`, not run by pytest."""

import pathlib

import kelvane


def method_signatures(project: pathlib.Path) -> list[str]:
    lines: list[str] = []
    for fidl_file in kelvane.load_fidl_project(project):
        path: str | None = fidl_file.file_path
        package = fidl_file.package
        prefix = ".".join(package.path) if package is not None else ""
        for model in fidl_file.import_models:
            imported: pathlib.Path = model.file_path
            lines.append(f"{path}: imports {imported.name}")
        for namespace in fidl_file.namespaces:
            source: pathlib.Path = namespace.from_
            wildcard: bool = namespace.wildcard
            lines.append(f"{'.'.join(namespace.imports)} from {source} {wildcard}")
        for interface in fidl_file.interfaces:
            version = interface.version
            major: int | None = version.major if version is not None else None
            lines.append(f"{prefix}.{interface.name} v{major}")
            for method in interface.methods:
                inputs = ", ".join(
                    f"{p.type_name}{'[]' if p.is_array else ''} {p.name}"
                    for p in method.input_parameters
                )
                outputs = [p.name for p in method.output_parameters]
                lines.append(f"  {method.name}({inputs}) -> {outputs}")
            lines.extend(f"  attribute {a.type_name} {a.name}" for a in interface.attributes)
        for collection in fidl_file.type_collections:
            for enumeration in collection.enumerations:
                values: list[int | None] = [v.value for v in enumeration.values]
                lines.append(f"{collection.name}.{enumeration.name} {values}")
            for typedef in collection.typedefs:
                lines.append(f"{typedef.name} is {typedef.type_name} {typedef.is_array}")
            for structure in collection.structures:
                notes = [f"{a.name}:{a.contents}" for a in structure.annotations]
                fields = [field.name for field in structure.contents]
                lines.append(f"{structure.name} {fields} {notes}")
    return lines


def from_text(text: str) -> str:
    fidl_file = kelvane.FidlFile.new_from_string(text)
    assert fidl_file.file_path is None
    answer: int = kelvane._respond_42()
    return f"{answer} {fidl_file}"


def from_path(path: str) -> kelvane.FidlFile:
    return kelvane.FidlFile(path)


Member = kelvane.FidlEnumeration | kelvane.FidlStructure | kelvane.FidlTypeDef


def members(collection: kelvane.FidlTypeCollection) -> list[Member]:
    found: list[Member] = [*collection.enumerations, *collection.structures]
    found.extend(collection.typedefs)
    return found


def describe_by_isinstance(member: Member) -> str:
    if isinstance(member, kelvane.FidlEnumeration):
        return f"enumeration {member.name}: {[v.name for v in member.values]}"
    if isinstance(member, kelvane.FidlStructure):
        return f"structure {member.name}: {[f.type_name for f in member.contents]}"
    return f"typedef {member.name} is {member.type_name}"


def describe_by_match(member: Member | kelvane.FidlAnnotation) -> str:
    match member:
        case kelvane.FidlEnumeration(values=values):
            return f"enumeration {member.name}: {len(values)} values"
        case kelvane.FidlStructure():
            return f"structure {member.name}: {len(member.contents)} fields"
        case kelvane.FidlTypeDef(name=name, is_array=True):
            return f"typedef {name} is {member.type_name}[]"
        case kelvane.FidlTypeDef():
            return f"typedef {member.name} is {member.type_name}"
        case kelvane.FidlAnnotation(name=name, contents=contents):
            return f"@{name}:{contents}"


def record_or_value(value: object) -> str:
    if isinstance(value, kelvane.FidlVersion):
        return f"{value.major}.{value.minor}"
    if isinstance(value, (kelvane.FidlImportModel, kelvane.FidlImportNamespace)):
        return str(value.file_path if isinstance(value, kelvane.FidlImportModel) else value.from_)
    return repr(value)
