"""The project model's API on the example project and small in-memory
projects: resolution, identity, records, updates, threads, and never a word
on standard output."""

from __future__ import annotations

import pathlib

import pytest

import kelvane
from kelvane_tools.project import Import, Kind, Project, Status

EXAMPLE = pathlib.Path(__file__).resolve().parents[3] / "examples" / "project"
CLIMATE = "org.kelvane.vehicle.climate"


@pytest.fixture(scope="module")
def example() -> Project:
    return Project([EXAMPLE])


def test_example_project_resolves_completely(example: Project) -> None:
    assert len(example.files) == 7 and all(f.loaded for f in example.files)
    statuses = {
        resolution.status for source in example.files for _ref, resolution in example.resolutions(source)
    }
    assert statuses == {Status.BASIC, Status.RESOLVED}
    # The one finding: diagnostics/vehicle_diagnostics.fidl imports results.fidl
    # as a model and uses nothing from it.
    # (Its `typedef X is T[]` lines get W102 in the whole language.)
    assert [(pathlib.Path(d.path or "").name, d.code) for d in example.diagnostics(ignore=["W1"])] == [
        ("vehicle_diagnostics.fidl", "W202")
    ]


def test_find_parent_children_and_identity(example: Project) -> None:
    setting = example.find(f"{CLIMATE}.ClimateTypes.ZoneSetting")
    assert setting is not None and setting.kind == Kind.STRUCT and setting.is_type
    assert setting.parent is example.find(f"{CLIMATE}.ClimateTypes")
    assert setting.parent is not None and setting in setting.parent.children
    assert [c.name for c in setting.children] == ["zone", "target", "fan", "airflow"]
    assert setting.children[0].qualified_name == f"{CLIMATE}.ClimateTypes.ZoneSetting.zone"
    assert setting.description == "Requested climate set-up for one cabin zone."
    # Members are found too; one object per declaration.
    method = example.find(f"{CLIMATE}.ClimateControl.setTemperature")
    assert method is not None and method.kind == Kind.METHOD
    assert example.find(f"{CLIMATE}.ClimateControl.setTemperature.target") is method.children[0].children[1]
    assert example.find("no.such.Name") is None


def test_resolution_names_the_import_that_made_it_visible(example: Project) -> None:
    source = example.file(EXAMPLE / "climate" / "climate_control.fidl")
    assert source is not None
    ref = next(r for r in source.references if r.text == "VehicleTypes.Zone")
    resolution = example.resolution(ref)
    assert resolution.status == Status.RESOLVED and resolution.not_imported is False
    assert resolution.target is example.find("org.kelvane.vehicle.common.VehicleTypes.Zone")
    assert isinstance(resolution.via, Import) and resolution.via.path == "../common/vehicle_types.fidl"
    assert ref.owner.kind == Kind.PARAMETER and ref.owner.name == "zone"
    assert ref.container is not None and ref.container.name == "ClimateControl"


def test_references_to_lists_every_use_across_files(example: Project) -> None:
    zone = example.find("org.kelvane.vehicle.common.VehicleTypes.Zone")
    assert zone is not None
    uses = sorted(
        (pathlib.Path(r.file.path).name, r.owner.qualified_name or "") for r in example.references_to(zone)
    )
    assert uses == [
        ("climate_control.fidl", f"{CLIMATE}.ClimateControl.setFanLevel.zone"),
        ("climate_control.fidl", f"{CLIMATE}.ClimateControl.setTemperature.zone"),
        ("climate_types.fidl", f"{CLIMATE}.ClimateTypes.ZoneSetting.zone"),
        ("seat_adjustment.fidl", "org.kelvane.vehicle.body.SeatAdjustment.moveAxis.seat"),
    ]
    for ref in example.references_to(zone):
        assert example.resolve(ref) is zone


def test_every_declaration_has_its_module_record(example: Project) -> None:
    for decl in example.declarations():
        record = decl.record
        if decl.kind in (Kind.IN, Kind.OUT):
            assert record is None
        elif decl.kind == Kind.PACKAGE:
            assert ".".join(record.path) == decl.name
        elif decl.kind == Kind.IMPORT:
            assert isinstance(record, kelvane.FidlImportModel | kelvane.FidlImportNamespace)
        elif decl.kind == Kind.VERSION:
            assert isinstance(record, kelvane.FidlVersion)
        else:
            assert record.name == decl.name, decl
        assert decl.record is record  # kept


def test_parameters_map_to_their_own_block(example: Project) -> None:
    method = example.find(f"{CLIMATE}.ClimateControl.applySettings")
    assert method is not None
    blocks = {block.kind: block for block in method.children}
    assert [p.record.name for p in blocks[Kind.OUT].children] == ["status", "applied"]
    assert [p.record.type_name for p in blocks[Kind.OUT].children] == [
        "Results.RequestStatus", "ClimateTypes.ZoneSettings",
    ]  # fmt: skip


def test_visible_types_for_completion(example: Project) -> None:
    setting = example.find(f"{CLIMATE}.ClimateTypes.ZoneSetting")
    assert setting is not None
    names = example.visible_types(setting)
    assert {"UInt8", "FanLevel", "ClimateTypes.FanLevel", "VehicleTypes.Zone"} <= set(names)
    assert "Results.ResultCode" not in names  # results.fidl is not imported there
    assert names == sorted(names)


MAIN = "package p\nimport model \"lib.fidl\"\ninterface I { attribute L.Id id }\n"
LIB = "package p\ntypeCollection L { typedef Id is UInt8 }\n"


def test_update_re_resolves_and_keeps_other_files(tmp_path: pathlib.Path) -> None:
    (tmp_path / "main.fidl").write_text(MAIN)
    (tmp_path / "lib.fidl").write_text("package p\ntypeCollection L { typedef Other is UInt8 }\n")
    project = Project([tmp_path / "main.fidl"])
    main = project.file(tmp_path / "main.fidl")
    assert main is not None and [f.imported_only for f in project.files] == [False, True]
    (ref,) = main.references
    assert project.resolution(ref).status == Status.UNRESOLVED
    interface = main.all_declarations()[2]

    lib = project.update(tmp_path / "lib.fidl", LIB)  # an editor buffer, not on disk
    assert lib is not None and not lib.from_disk
    assert project.file(tmp_path / "main.fidl") is main and main.all_declarations()[2] is interface
    target = project.resolve(ref)
    assert target is not None and target.qualified_name == "p.L.Id" and target.file is lib
    assert project.dependents(tmp_path / "lib.fidl") == [main, lib]

    # A broken text: the file fails, the reference becomes unresolved again.
    project.update(tmp_path / "lib.fidl", "package p\ntypeCollection L {\n")
    assert project.resolution(ref).status == Status.UNRESOLVED
    assert project.references_to(target) == []  # a declaration of the replaced text
    # Objects of a replaced file are stale.
    project.update(tmp_path / "main.fidl", MAIN)
    with pytest.raises(ValueError, match="not part of this project"):
        project.resolution(ref)


def test_update_adds_a_missing_import_and_remove_drops_it(tmp_path: pathlib.Path) -> None:
    project = Project(texts={str(tmp_path / "main.fidl"): MAIN})
    (main,) = project.files
    assert [d.code for d in project.diagnostics()] == ["E203", "E201"]
    (imported,) = main.imports
    assert imported.target is None
    project.update(tmp_path / "lib.fidl", LIB)
    assert imported.target is project.file(tmp_path / "lib.fidl")
    assert project.diagnostics(main.path) == []
    project.remove(tmp_path / "lib.fidl")
    assert imported.target is None and [d.code for d in project.diagnostics()] == ["E203", "E201"]
    # Re-reading a file that is gone from disk drops it.
    assert project.update(tmp_path / "main.fidl") is None and project.files == []


def test_texts_win_over_disk_and_threads_agree(tmp_path: pathlib.Path) -> None:
    for i in range(20):
        (tmp_path / f"f{i}.fidl").write_text(
            f"package p\nimport model \"f{(i + 1) % 20}.fidl\"\n"
            f"typeCollection T{i} {{ typedef A is T{(i + 1) % 20}.A[] }}\n"
        )
    override = {str(tmp_path / "f3.fidl"): "package p\ntypeCollection T3 { typedef A is Nope }\n"}
    results = []
    for threads in (1, 2):
        project = Project([tmp_path], texts=override, threads=threads)
        results.append(
            sorted((pathlib.Path(d.path or "").name, d.code) for d in project.diagnostics(ignore=["W1"]))
        )
    assert results[0] == results[1]
    # f2 refers to T3.A, which is still declared; f3's own reference is unknown,
    # and f3 no longer imports f4.
    assert results[0] == [("f3.fidl", "E201")]


def test_one_name_resolves_in_each_container(tmp_path: pathlib.Path) -> None:
    # An undotted name looks in its own container first, so the same text in
    # two containers of one file may name two types; a dotted one may not.
    (tmp_path / "a.fidl").write_text(
        "package p\n"
        "interface A {\n"
        "    struct S { UInt8 x }\n"
        "    attribute S first\n"
        "    attribute S again\n"
        "    attribute B.S other\n"
        "}\n"
        "interface B {\n"
        "    struct S { UInt8 y }\n"
        "    attribute S first\n"
        "    attribute B.S same\n"
        "    attribute A.S back\n"
        "}\n"
    )
    project = Project([tmp_path])
    found = [
        (ref.owner.name, resolution.target.qualified_name if resolution.target else None)
        for ref, resolution in project.resolutions(project.files[0])
        if ref.container is not None and ref.owner.kind == Kind.ATTRIBUTE
    ]
    assert found == [
        ("first", "p.A.S"),
        ("again", "p.A.S"),
        ("other", "p.B.S"),
        ("first", "p.B.S"),
        ("same", "p.B.S"),
        ("back", "p.A.S"),
    ]


@pytest.mark.parametrize(
    "text",
    [
        "package p\ninterface I {",  # does not parse
        "package p\ninterface I { }\ninterface I { }\n",  # duplicate
        "package p\ntypeCollection { }\n",  # no name
        "\ud800",  # not UTF-8
    ],
)
def test_failing_texts_print_nothing(text: str, capfd: pytest.CaptureFixture[str]) -> None:
    project = Project(texts={"/virtual/x.fidl": text, "/virtual/y.fidl": LIB}, dialect="module")
    x, y = project.files
    assert not x.loaded and x.all_declarations() == [] and x.record is None
    assert y.loaded and y.all_declarations()
    assert [d.code[0] for d in project.diagnostics(x.path)] == ["E"]
    assert capfd.readouterr() == ("", "")


def test_api_is_typed_strictly(tmp_path: pathlib.Path) -> None:
    pytest.importorskip("mypy", reason="needs mypy (installed by scripts/run-tests)")
    import subprocess
    import sys

    usage = tmp_path / "usage.py"
    usage.write_text(
        "from kelvane_tools.project import Declaration, Project, TypeReference\n"
        "project = Project(['.'], import_roots=['lib'])\n"
        "ref: TypeReference = project.files[0].references[0]\n"
        "target: Declaration | None = project.resolve(ref)\n"
        "names: list[str] = project.visible_types(ref)\n"
        "line: int = ref.location.span.start.line\n"
    )
    modules = [arg for name in ("project", "checks", "graph") for arg in ("-m", f"kelvane_tools.{name}")]
    strict = [sys.executable, "-m", "mypy", "--strict", "--no-error-summary", "--cache-dir",
              str(tmp_path / ".mypy")]  # fmt: skip
    for args in (modules, [str(usage)]):
        done = subprocess.run(strict + args, capture_output=True, text=True, check=False, cwd=tmp_path)
        assert done.returncode == 0, done.stdout + done.stderr


def _resolutions(project: Project) -> list[tuple[str, int, str, str | None, bool]]:
    return [
        (pathlib.Path(ref.file.path).name, ref.location.start, r.status,
         r.target.qualified_name if r.target else None, r.not_imported)
        for source in project.files
        for ref, r in project.resolutions(source)
    ]  # fmt: skip


EDITS = [
    # (file, text): each applied in turn; after each, the updated project must
    # resolve exactly as a project built from scratch on the same texts.
    ("b.fidl", "package p\ntypeCollection B { typedef Id is UInt8 struct S { C.Kind k } }\n"),
    ("c.fidl", "package p\ntypeCollection C { enumeration Kind { X } typedef Id is String }\n"),
    ("b.fidl", "package p\ntypeCollection B { struct Id { UInt8 a } enumeration Id { X } }\n"),
    ("c.fidl", "package p\ntypeCollection C {\n"),  # breaks: references into it go away
    ("a.fidl", 'package p\nimport model "c.fidl"\ninterface I { attribute B.Id x attribute C.Id y }\n'),
    ("c.fidl", "package q\ntypeCollection C { typedef Id is UInt8 }\n"),  # another package
    ("b.fidl", "package p\ninterface B { }\n"),
]


def test_an_update_resolves_as_a_fresh_project(tmp_path: pathlib.Path) -> None:
    texts = {
        "a.fidl": 'package p\nimport model "b.fidl"\ninterface I { attribute B.Id x attribute C.Kind k }\n',
        "b.fidl": "package p\ntypeCollection B { typedef Id is UInt8 }\n",
        "c.fidl": "package p\ntypeCollection C { enumeration Kind { X } }\n",
    }
    paths = {name: str(tmp_path / name) for name in texts}
    project = Project(texts={paths[name]: text for name, text in texts.items()})
    for name, text in EDITS:
        texts[name] = text
        project.update(paths[name], text)
        fresh = Project(texts={paths[n]: t for n, t in texts.items()})
        assert _resolutions(project) == _resolutions(fresh), (name, text)
        assert [d.code for d in project.diagnostics()] == [d.code for d in fresh.diagnostics()]


def test_threaded_native_load_matches_one_file_at_a_time(tmp_path: pathlib.Path) -> None:
    from kelvane_tools import _native

    paths = []
    for i in range(40):
        path = tmp_path / f"f{i}.fidl"
        path.write_text(f"package p\ntypeCollection T{i} {{ typedef A is UInt8 }}\n")
        paths.append(str(path))
    (tmp_path / "f5.fidl").write_text("package p\ninterface I {")  # does not parse
    (tmp_path / "f6.fidl").write_bytes(b"package p\n// \xff\n")  # not UTF-8
    (tmp_path / "f7.fidl").write_text("package p\ninterface I { }\ninterface I { }\n")
    paths.append(str(tmp_path / "missing.fidl"))

    def shape(loaded: object) -> object:
        if loaded is None or isinstance(loaded, bytes):
            return loaded
        if isinstance(loaded, list):  # why the file cannot be read
            return [row[0] for row in loaded]
        return ("model", loaded.source)  # type: ignore[attr-defined]

    one_by_one = [shape(_native.load_file(path)) for path in paths]
    assert one_by_one[5] == b"package p\ninterface I {" and one_by_one[6] == ["E002"]
    assert one_by_one[-1] == ["E001"] and one_by_one[7] == (tmp_path / "f7.fidl").read_bytes()
    for threads in (1, 3):
        assert [shape(m) for m in _native.load_files(paths, threads)] == one_by_one


def _shape(decl: object) -> object:
    """What a declaration says about itself and its neighbours, by identity."""
    from kelvane_tools.project import Declaration

    assert isinstance(decl, Declaration)
    return (decl.kind, decl.name, decl.parent, list(decl.children), list(decl.annotations),
            decl.type, decl.location.start, decl.location.end)  # fmt: skip


def test_declarations_made_one_by_one_are_those_of_the_whole_file() -> None:
    # Reached from a reference, as a definition or hover reaches them: only
    # the declarations on the way are made, and a later whole build keeps
    # the same objects with the same neighbours.
    lazy = Project([EXAMPLE])
    climate = lazy.file(EXAMPLE / "climate" / "climate_control.fidl")
    assert climate is not None
    start = climate.data.index(b"ClimateTypes.ZoneSettings")
    ref = climate.reference_at(start + 3)
    assert ref is not None and ref.text == "ClimateTypes.ZoneSettings"
    typedef = lazy.resolve(ref)
    assert typedef is not None and typedef.kind == Kind.TYPEDEF
    inner = typedef.type
    assert inner is not None and inner.text == "ZoneSetting" and inner.owner is typedef
    target = lazy.resolve(inner)
    assert target is not None and target.kind == Kind.STRUCT
    reached = [ref.owner, typedef, target, *target.children, *target.annotations, target.parent]
    before = [_shape(d) for d in reached]
    assert climate._decls is None and target.file._decls is None
    # The whole files, built afterwards, hold the very same objects.
    assert ref is climate.references[ref._index] and inner is typedef.file.references[inner._index]
    for decl, shape in zip(reached, before):
        assert decl is not None and decl is decl.file.all_declarations()[decl._index]
        assert _shape(decl) == shape
    # And the same as a project that built everything at once.
    eager = Project([EXAMPLE])
    for source in eager.files:
        source.all_declarations()
    same = eager.find(target.qualified_name or "")
    assert same is not None and _shape(same)[:2] == before[2][:2]
    assert [c.name for c in same.children] == [c.name for c in target.children]


def test_the_public_names_are_the_cores() -> None:
    # Kinds, statuses and basic types are named once, by the native part.
    from kelvane_tools import _native
    from kelvane_tools.features import BASIC_TYPES
    from kelvane_tools.project import Status

    statuses = (Status.BASIC, Status.RESOLVED, Status.UNRESOLVED, Status.AMBIGUOUS, Status.KEYWORD)
    assert tuple(_native.RESOLUTION_STATUSES) == statuses
    assert list(BASIC_TYPES) == [name for name, _description in _native.BASIC_TYPES]
    assert {"UInt8", "String", "ByteBuffer"} <= set(BASIC_TYPES) and BASIC_TYPES["String"] == "text"
    assert {getattr(Kind, name) for name in dir(Kind) if name.isupper()} == set(_native.DECLARATION_KINDS)
