"""Loads the example project and lists its interfaces, their methods and the
methods' parameters.

Run from the repository root: python examples/walk_project.py [DIRECTORY]
"""

import sys
from pathlib import Path

import kelvane

project = sys.argv[1] if len(sys.argv) > 1 else Path(__file__).parent / "project"

for fidl in kelvane.load_fidl_project(project):
    package = ".".join(fidl.package.path) if fidl.package else ""
    for interface in fidl.interfaces:
        version = interface.version
        suffix = f" {version.major}.{version.minor}" if version else ""
        print(f"{package}.{interface.name}{suffix}  ({fidl.file_path})")
        for method in interface.methods:
            params = [f"{p.type_name}{'[]' if p.is_array else ''} {p.name}"
                      for p in method.input_parameters]
            results = [f"{p.type_name}{'[]' if p.is_array else ''} {p.name}"
                       for p in method.output_parameters]
            print(f"    {method.name}({', '.join(params)}) -> ({', '.join(results)})")
