#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Builds the guest's scenario folder: for every scenario file, a guest script
(groups/NAME/run.sh) and the images and expected contents it refers to.

    prepare.py --out DIR --mkrom PATH --work DIR SCENARIO.py...

DIR/programs lists the further host programs that the groups run.
"""

import argparse
import runpy
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from group import Group  # noqa: E402
from images import Mkrom  # noqa: E402


def load(path):
    """Runs a scenario file and returns its name and its names (a namespace)."""
    name = os.path.splitext(os.path.basename(path))[0]
    module = argparse.Namespace(**runpy.run_path(path, run_name="scenario_" + name.replace("-", "_")))
    return name, module


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--out", required=True, help="folder that becomes /testbed in the guest")
    p.add_argument("--mkrom", required=True)
    p.add_argument("--work", required=True, help="scratch folder for mkrom inputs")
    p.add_argument("scenarios", nargs="+")
    a = p.parse_args()

    mkrom = Mkrom(os.path.abspath(a.mkrom), os.path.abspath(a.work))
    # Host programs beyond burnkit and mtd-utils that a scenario runs in the
    # guest (GUEST_PROGRAMS): packed with their libraries only when a group
    # of this run needs them, so that the others boot as small as before.
    programs = []
    for path in a.scenarios:
        name, module = load(path)
        title = (module.__doc__ or name).strip().splitlines()[0]
        group = Group(name, title, os.path.join(a.out, "groups", name), mkrom,
                      run_in_init=getattr(module, "RUN_IN_INIT", False))
        try:
            module.build(group)
        except Exception as e:  # one line that names the scenario, then the trace
            print("testbed: preparing %s failed: %s" % (name, e), file=sys.stderr)
            raise
        group.write()
        for program in getattr(module, "GUEST_PROGRAMS", []):
            if program not in programs:
                programs.append(program)
    with open(os.path.join(a.out, "programs"), "w") as f:
        f.write("".join(p + "\n" for p in programs))


if __name__ == "__main__":
    main()
