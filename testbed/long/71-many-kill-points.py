# SPDX-License-Identifier: Apache-2.0
"""SIGKILL at 24 seeded points across erase, write and tail; every rerun repairs

Each case kills burnkit -e on the interrupted-installation image at one
point and runs the same command again; every partition must then read back
as after one uninterrupted run. The tally of this group is the count of
points tried (PASS plus FAIL) and of mismatches (FAIL).
"""

from interrupted import image, interrupted_case, points


def build(g):
    img = image(g)
    for i, (phase, pattern, n, delay) in enumerate(points(seed=1971, count=24)):
        interrupted_case(g, img, "kill point %d: SIGKILL during the %s (%s #%d + %d us); the rerun repairs"
                         % (i + 1, phase, pattern.strip(), n, delay), "KILL", pattern, n, delay)
