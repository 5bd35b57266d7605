# SPDX-License-Identifier: Apache-2.0
"""Turns a scenario file's cases into a guest script and its data files.

A scenario file (testbed/scenarios/*.py) defines build(group). Each case
loads its chips, may leave earlier content on them, runs burnkit or other
programs, and states what must be there afterwards; the model supplies the
expected output, exit status and flash contents. The guest script that comes
out is a flat list of calls to the helpers of testbed/guest/tb.sh, kept
readable on purpose: it is what a reader of a failure looks at first.
"""

import os
import shlex

import chips
from images import Image, flip_bit, patch_block
from model import Mtd, Unpredictable, run_burnkit


def q(text):
    return shlex.quote(text)


class DataFile:
    """A data file that a run names (a key, a signature): guest_path for the
    guest script, path for expected output, where the guest spells it out."""

    def __init__(self, guest_path, path):
        self.guest_path = guest_path
        self.path = path


class Group:
    def __init__(self, name, title, out_dir, mkrom, run_in_init=False):
        self.name = name
        self.title = title
        self.dir = out_dir
        self.mkrom = mkrom
        self.run_in_init = run_in_init
        self.lines = []
        self._files = set()
        self._cases = 0
        os.makedirs(out_dir, exist_ok=True)

    # Data files live beside run.sh; the guest finds them under $TB_DATA.
    def file(self, stem, content):
        if stem in self._files:
            raise ValueError("data file %s written twice" % stem)
        self._files.add(stem)
        with open(os.path.join(self.dir, stem), "wb") as f:
            f.write(content)
        return '"$TB_DATA/%s"' % stem

    def data_file(self, stem, content):
        """A data file that runs name by its path (see DataFile)."""
        return DataFile(self.file(stem, content), "/testbed/groups/%s/%s" % (self.name, stem))

    def image(self, stem, blocks, block_file=False, patch=None, flip=None):
        """An image built by mkrom from Blocks; patch: {index: {field: value}}
        (header sealed again); flip: {index: byte offset in the block} (one
        bit flipped, nothing sealed: a damaged header, or for a payload of
        cypher none corrupted data, which is then what lands on flash)."""
        host_path = os.path.join(self.mkrom.workdir, "%s-%s" % (self.name, stem))
        content, plain = self.mkrom.build(host_path, blocks, block_file=block_file)
        for index, fields in (patch or {}).items():
            content = patch_block(content, index, **fields)
        for index, offset in (flip or {}).items():
            content = flip_bit(content, index, offset)
            if offset >= 128:
                if blocks[index].cypher != "none":
                    raise ValueError("flip: only a payload of cypher none can be corrupted")
                data = bytearray(plain[index])
                data[offset - 128] ^= 0x01
                plain[index] = bytes(data)
        self.file(stem, content)
        return Image('"$TB_DATA/%s"' % stem, content, plain)

    def sh(self, line):
        self.lines.append(line)

    def case(self, title):
        self._cases += 1
        return Case(self, title, self._cases)

    def write(self):
        head = ["# %s" % self.title, "# Made by testbed/host/prepare.py from testbed/scenarios/%s.py." % self.name]
        if self.run_in_init:
            head.insert(0, "# testbed: run in init")
        with open(os.path.join(self.dir, "run.sh"), "w") as f:
            f.write("\n".join(head + self.lines) + "\n")


class Case:
    def __init__(self, group, title, number):
        self.g = group
        self.n = number
        self.devices = {}
        self.fake_files = {}
        self.blocked = set()
        self.fake_room = None
        self._runs = 0
        self._cleanup = []
        group.sh("")
        group.sh("tb_case %s" % q(title))

    def __enter__(self):
        return self

    def __exit__(self, kind, value, tb):
        if kind is None:
            for line in self._cleanup:
                self.g.sh(line)
            self.g.sh("tb_case_end")
        return False

    def sh(self, line):
        self.g.sh(line)

    def _stem(self, what):
        return "c%02d-%s" % (self.n, what)

    # --- chips --------------------------------------------------------------

    def nandsim(self, chip, **kw):
        params, devices = chips.nandsim(chip, **kw)
        self.sh("tb_nandsim " + " ".join(params))
        self.devices = {d.number: d for d in devices}
        return devices

    def mtdram(self, total_kib, erase_kib):
        number = max(self.devices, default=-1) + 1
        dev = chips.mtdram(number, total_kib, erase_kib)
        self.sh("tb_mtdram %d %d" % (total_kib, erase_kib))
        self.sh("[ \"$(cat /sys/class/mtd/mtd%d/name 2>/dev/null)\" = 'mtdram test device' ] || "
                "tb_fail 'mtdram is not mtd%d'" % (number, number))
        self.devices[number] = dev
        return dev

    def not_an_mtd_device(self, number):
        """/dev/mtdN as a character device of another driver (memory's null)."""
        self.sh("mknod /dev/mtd%d c 1 3" % number)
        self._cleanup.append("rm -f /dev/mtd%d" % number)
        self.devices[number] = Mtd(number, "null")

    def prefill(self, dev, value, count=None):
        """Earlier content: `count` bytes of `value` from the start (all the
        good space when not given)."""
        if count is None:
            good = dev.size // dev.erasesize - (len(dev.bad) if dev.kind == "nand" else 0)
            count = good * dev.erasesize
        self.sh("tb_prefill %s %03o %d" % (dev.name, value, count))
        dev.fill(value, count)

    def write_with_tools(self, dev, data):
        """Data written by mtd-utils, not by burnkit: nandwrite -p on NAND,
        flash_erase and flashcp elsewhere."""
        f = self.g.file(self._stem("%s.input" % dev.name), data)
        if dev.kind == "nand":
            self.sh("nandwrite -q -p /dev/%s %s || tb_fail 'nandwrite failed'" % (dev.name, f))
        else:
            self.sh("flashcp %s /dev/%s || tb_fail 'flashcp failed'" % (f, dev.name))
        dev.write_through(data)

    # --- the working folder -------------------------------------------------

    def folder_entry_in_the_way(self, name):
        self.sh("mkdir %s" % q(name))
        self.blocked.add(name)

    def small_working_folder(self, kib):
        self.sh("mount -t tmpfs -o size=%dk tb-small . && cd ." % kib)
        self.fake_room = kib * 1024

    # --- runs ---------------------------------------------------------------

    def burnkit(self, *argv, image=None, output=None, status=None, output_has=None):
        """Runs burnkit with argv (an Image stands for its path). The expected
        output and exit status come from the model unless given. output_has:
        lines the output must hold, for a run whose whole output depends on
        where the LZMA decoder cuts its pieces (give status= then)."""
        self._runs += 1
        args = []
        for a in argv:
            if isinstance(a, Image):
                image = a
                args.append(a.guest_path)
            elif isinstance(a, DataFile):
                args.append(a.guest_path)
            else:
                args.append(q(str(a)))
        model_argv = [a.guest_path if isinstance(a, (Image, DataFile)) else str(a) for a in argv]
        if output_has is not None:
            try:  # for what the run leaves on the devices; its output is not modelled
                _, m_status = run_burnkit(self.devices, self.fake_files, image.content, image.plain, model_argv,
                                          self.blocked, self.fake_room)
                status = m_status if status is None else status
            except Unpredictable:
                pass  # the scenario states what must be there
            if status is None:
                raise ValueError("case %d: the model cannot say how the run ends; give status=" % self.n)
            lines = self.g.file(self._stem("run%d.lines" % self._runs), "".join(l + "\n" for l in output_has).encode())
            self.sh("tb_burnkit_lines %d %s %s" % (status, lines, " ".join(args)))
            return
        if output is None or status is None:
            try:
                m_out, m_status = run_burnkit(self.devices, self.fake_files, image.content,
                                              image.plain, model_argv, self.blocked, self.fake_room)
            except Unpredictable as e:
                raise ValueError("case %d: %s; give output= and status=" % (self.n, e))
            output = m_out if output is None else output
            status = m_status if status is None else status
        out_file = self.g.file(self._stem("run%d.out" % self._runs), output.encode())
        self.sh("tb_burnkit %d %s %s" % (status, out_file, " ".join(args)))

    def burnkit_beside_another(self, first, second, output):
        """burnkit FIRST runs (with -V) and, while it works, burnkit SECOND
        is refused with OUTPUT and exit status 1; the first then ends with
        0 and the devices hold what the model says of the first run alone."""
        def words(argv):
            return [a.guest_path if isinstance(a, (Image, DataFile)) else q(str(a)) for a in argv]
        image = next(a for a in first if isinstance(a, Image))
        model_argv = [a.guest_path if isinstance(a, (Image, DataFile)) else str(a) for a in first]
        _, status = run_burnkit(self.devices, self.fake_files, image.content, image.plain, model_argv,
                                self.blocked, self.fake_room)
        if status != 0:
            raise ValueError("case %d: the first run must succeed" % self.n)
        self._runs += 1
        out_file = self.g.file(self._stem("run%d.out" % self._runs), output.encode())
        self.sh("tb_burnkit_beside_another %s %s -- %s" % (out_file, " ".join(words(first)), " ".join(words(second))))

    def burnkit_into_head(self, lines, *argv):
        """burnkit -V ARGV | head -n LINES: the run goes on to its end and
        exits 0; the devices hold what the model says of the run."""
        image = next(a for a in argv if isinstance(a, Image))
        model_argv = [a.guest_path if isinstance(a, (Image, DataFile)) else str(a) for a in argv]
        _, status = run_burnkit(self.devices, self.fake_files, image.content, image.plain, model_argv,
                                self.blocked, self.fake_room)
        if status != 0:
            raise ValueError("case %d: the run must succeed" % self.n)
        args = [a.guest_path if isinstance(a, (Image, DataFile)) else q(str(a)) for a in argv]
        self.sh("tb_burnkit_into_head %d %s" % (lines, " ".join(args)))

    def burnkit_result(self, actual_path, *argv):
        """For a run that the case started itself: the expected output of
        burnkit ARGV, compared with what the run left in actual_path."""
        image = next(a for a in argv if isinstance(a, Image))
        model_argv = [a.guest_path if isinstance(a, Image) else str(a) for a in argv]
        output, _ = run_burnkit(self.devices, self.fake_files, image.content, image.plain,
                                model_argv, self.blocked, self.fake_room)
        self._runs += 1
        out_file = self.g.file(self._stem("run%d.out" % self._runs), output.encode())
        self.sh("tb_expect_output %s %s %s" % (out_file, q(actual_path), q("burnkit " + " ".join(model_argv))))

    def expect_flash(self, dev, length=None):
        """The device's data, or only its first `length` bytes."""
        content = dev.dump() if length is None else dev.dump()[:length]
        f = self.g.file(self._stem("%s.data" % dev.name), content)
        self.sh("tb_expect_flash %s %s%s" % (dev.name, f, "" if length is None else " %d" % length))

    def expect_flash_padbad(self, dev):
        """The data with bad blocks read as 0xFF, and the kernel's count of
        bad blocks: where each erase block's data landed, and which blocks
        are marked bad now."""
        f = self.g.file(self._stem("%s.padbad" % dev.name), dev.dump_padbad())
        self.sh("tb_expect_flash_padbad %s %s %d" % (dev.name, f, len(dev.bad)))

    def expect_flash_oob(self, dev):
        f = self.g.file(self._stem("%s.oob" % dev.name), dev.dump_oob())
        ecc = ",".join(str(e) for e in dev.ecc)
        self.sh("tb_expect_flash_oob %s %s %d %d %s" % (dev.name, f, dev.writesize, dev.oobsize, q(ecc)))

    def expect_fake(self, name):
        if name not in self.fake_files:
            raise ValueError("case %d: the model leaves no %s" % (self.n, name))
        f = self.g.file(self._stem(name), bytes(self.fake_files[name]))
        self.sh("tb_expect_file %s %s" % (q(name), f))

    def expect_no_fake(self, name):
        if name in self.fake_files:
            raise ValueError("case %d: the model leaves %s" % (self.n, name))
        self.sh("tb_expect_absent %s" % q(name))
