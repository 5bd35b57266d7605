# SPDX-License-Identifier: Apache-2.0
"""An installation cut short by a signal is repaired by running it again

SIGTERM, SIGINT and SIGHUP stop burnkit -e at the next chunk boundary with
one line naming the signal and exit status 1; SIGKILL ends it wherever it
is. Either way the same command run again leaves every partition as one
uninterrupted run does. A few seeded SIGKILL points run here; make
testbed-long runs a longer series (testbed/long/).
"""

from interrupted import image, interrupted_case, points


# The signals that burnkit catches go early in the run, so that they find it
# still working whatever the machine's speed.
CAUGHT = [("TERM", ("erase", "Erasing", 2, 0)), ("INT", ("write", "write       :", 2, 0)),
          ("HUP", ("tail", "write pad", 1, 0))]


def build(g):
    img = image(g)
    for signal, (phase, pattern, n, delay) in CAUGHT:
        interrupted_case(g, img, "SIG%s during the %s (%s #%d + %d us) stops at a chunk boundary; the rerun repairs"
                         % (signal, phase, pattern.strip(), n, delay), signal, pattern, n, delay)
    for phase, pattern, n, delay in points(seed=71, count=3):
        interrupted_case(g, img, "SIGKILL during the %s (%s #%d + %d us); the rerun repairs"
                         % (phase, pattern.strip(), n, delay), "KILL", pattern, n, delay)
