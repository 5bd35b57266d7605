# SPDX-License-Identifier: Apache-2.0
"""The simulated flash chips of the guest kernel, as measured there.

A NandChip is a nandsim geometry chosen by its id bytes; nandsim(...) turns
one into the module parameters and the MTD devices (partitions) that appear.
Free OOB regions and ECC positions are what MEMGETOOBSEL reports for the
driver's default software ECC on these geometries.
"""

from model import Mtd

KIB = 1024
MIB = 1024 * 1024


class NandChip:
    def __init__(self, label, ids, writesize, oobsize, erasesize, chip_size, oobfree, ecc):
        self.label = label
        self.ids = ids
        self.writesize = writesize
        self.oobsize = oobsize
        self.erasesize = erasesize
        self.chip_size = chip_size
        self.oobfree = oobfree  # None: MEMGETOOBSEL answers EINVAL
        self.ecc = ecc

    @property
    def blocks(self):
        return self.chip_size // self.erasesize


NAND_2048 = NandChip("2048/64", (0x20, 0xAA, 0x00, 0x15), 2048, 64, 128 * KIB, 256 * MIB,
                     [(2, 38)], list(range(40, 64)))
# Small pages; kept at 16 MiB, since nandsim reads every block of a
# small-page chip above 32 MiB as bad.
NAND_512 = NandChip("512/16", (0x98, 0x73), 512, 16, 16 * KIB, 16 * MIB,
                    [(8, 8)], [0, 1, 2, 3, 6, 7])
# A geometry burnkit's page writer does not handle: more OOB bytes than its
# page buffers hold, and more ECC bytes than the old OOB-layout query reports.
NAND_4096 = NandChip("4096/128", (0x20, 0xDC, 0x00, 0x26), 4096, 128, 256 * KIB, 512 * MIB,
                     None, [])

class ChipTiming:
    """What a real chip's operations take, as nandsim's do_delays adds them:
    a page read costs access_us (tR) plus a byte cycle of cycle_ns (tRC) for
    each data byte of the page, a page program program_us (tPROG) plus the
    same cycles (tWC), an erase erase_ms (tBERS). nandsim busy-waits in the
    guest kernel for each, so that the time passes on the guest's clock
    whatever else the host runs."""

    def __init__(self, label, access_us, program_us, erase_ms, cycle_ns):
        self.label = label
        self.access_us, self.program_us, self.erase_ms, self.cycle_ns = access_us, program_us, erase_ms, cycle_ns

    def params(self):
        # nandsim's own names: programm_delay (us) per program, erase_delay
        # (ms) per erase, access_delay (us) per page read; input_cycle (ns a
        # byte) is charged on reads and output_cycle on programs.
        return ["do_delays=1", "access_delay=%d" % self.access_us, "programm_delay=%d" % self.program_us,
                "erase_delay=%d" % self.erase_ms, "input_cycle=%d" % self.cycle_ns,
                "output_cycle=%d" % self.cycle_ns]

    def describe(self):
        return "tR %d us, tPROG %d us, tBERS %d ms, %d ns a byte" % (
            self.access_us, self.program_us, self.erase_ms, self.cycle_ns)


# A common 2 Gbit 3.3 V SLC NAND of 2048+64-byte pages and 64-page erase
# blocks, as its datasheet gives it (typical values): tPROG 250 us, tBERS
# 2 ms, tR 25 us, tRC = tWC = 25 ns. nandsim takes whole milliseconds for
# the erase.
SLC_2GBIT = ChipTiming("2 Gbit SLC NAND", access_us=25, program_us=250, erase_ms=2, cycle_ns=25)

_ID_PARAMS = ("first_id_byte", "second_id_byte", "third_id_byte", "fourth_id_byte")


def nandsim(chip, parts=(), badblocks=(), weakblocks=(), weakpages=(), gravepages=(), bch=None, timing=None):
    """(module parameters, [Mtd...]) for one nandsim load.

    parts: partition sizes in erase blocks; the rest of the chip becomes one
    more partition. badblocks and weakblocks: erase-block numbers of the whole
    chip (weak ones fail every erase). weakpages and gravepages: page numbers
    of the whole chip; a weak page fails every program (EIO), a grave page
    reads back with uncorrectable ECC errors. bch: BCH ECC strength, which makes the
    2048/64 OOB layout too large for MEMGETOOBSEL. timing: a ChipTiming,
    whose busy-waits nandsim then adds to every read, program and erase.

    The chip's size stays what its id bytes say: with overridesize, nandsim
    reads every block of a 2048/64 chip as bad, as it does for small-page
    chips above 32 MiB.
    """
    params = ["%s=0x%02x" % (n, v) for n, v in zip(_ID_PARAMS, chip.ids)]
    if parts:
        params.append("parts=" + ",".join(str(p) for p in parts))
    if badblocks:
        params.append("badblocks=" + ",".join(str(b) for b in badblocks))
    if weakblocks:
        params.append("weakblocks=" + ",".join("%d:0" % b for b in weakblocks))
    if weakpages:
        params.append("weakpages=" + ",".join("%d:0" % p for p in weakpages))
    if gravepages:
        params.append("gravepages=" + ",".join("%d:0" % p for p in gravepages))
    if timing is not None:
        params += timing.params()
    oobfree, ecc = chip.oobfree, chip.ecc
    if bch is not None:
        params.append("bch=%d" % bch)
        oobfree, ecc = None, []
    sizes = list(parts)
    if sum(sizes) < chip.blocks:
        sizes.append(chip.blocks - sum(sizes))
    devices = []
    first = 0
    pages = chip.erasesize // chip.writesize
    for number, count in enumerate(sizes):
        devices.append(Mtd(number, "nand", count * chip.erasesize, chip.erasesize,
                           chip.writesize, chip.oobsize,
                           bad=[b - first for b in badblocks if first <= b < first + count],
                           weak=[b - first for b in weakblocks if first <= b < first + count],
                           weak_pages=[p - first * pages for p in weakpages
                                       if first * pages <= p < (first + count) * pages],
                           oobfree=oobfree, ecc=ecc))
        first += count
    return params, devices


def mtdram(number, total_kib, erase_kib):
    """The mtdram device: type "ram", writesize 1, no bad blocks."""
    return Mtd(number, "ram", total_kib * KIB, erase_kib * KIB, 1, 0)
