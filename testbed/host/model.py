# SPDX-License-Identifier: Apache-2.0
"""What an installation must leave behind, worked out on the host.

This is a model of burnkit's install mode written from the rules of the
installation (erase with bad blocks skipped, erase-block chunks, the NAND
page writer with its size test and bad-block skipping, the plain writer,
padding of the last chunk, selection, simulation files, discard mode) and of
the simulated chips (nandsim programs a page by AND-ing it into the old
content; mtdram simply overwrites). It knows nothing of burnkit's code: it
is handed each block's plain payload and computes, byte for byte, what must
be on every partition, in every simulation file and on standard output.

Only runs without -V are modelled: the guest compares whole outputs, and the
verbose trace is covered by the unit and end-to-end tests on the host.
"""

import struct
import zlib

ROM_MAGIC = 0xAD24EC0B
ROM_BLK_MAGIC = 0xEB9F56C9
HEADER_SIZE = 128
BLK_HSIZE_MAX = 144
CHUNK_READ = 65536  # the read loop's piece size, and the LZMA output's at most

from vocab import CYPHER_CODES, FLASH_TYPES, LZMA_CYPHERS, PASSED_OVER_TYPES, TYPE_CODES  # noqa: F401

KNOWN_CYPHERS = set(CYPHER_CODES.values())

NAND_GEOMETRIES = {(512, 16), (256, 8), (2048, 64)}

# Error texts of the guest's C library for the errors that the kernel gives
# in the cases we build. Where a message's %m follows no particular failing
# call, the model writes "%m", which the guest matches against any text.
ENOENT = "No such file or directory"
ENOTTY = "Inappropriate ioctl for device"
EINVAL = "Invalid argument"
EIO = "Input/output error"
EISDIR = "Is a directory"
ENOSPC = "No space left on device"


class Unpredictable(Exception):
    """The outcome depends on how the LZMA decoder cuts its output."""


class Mtd:
    """One MTD device as the guest sees it.

    kind: "nand" (nandsim), "ram" (mtdram, NOR-like), or "null" (a device node
    that is not an MTD device, so MEMGETINFO fails).
    Bad blocks and weak blocks are erase-block numbers within this device.
    """

    def __init__(self, number, kind, size=0, erasesize=0, writesize=0, oobsize=0,
                 bad=(), weak=(), weak_pages=(), oobfree=None, ecc=()):
        self.number = number
        self.kind = kind
        self.size = size
        self.erasesize = erasesize
        self.writesize = writesize
        self.oobsize = oobsize
        self.bad = set(bad)
        self.weak = set(weak)  # every erase reports failure (nandsim weakblocks=B:0)
        self.weak_pages = set(weak_pages)  # every program fails (weakpages=P:0)
        self.oobfree = oobfree  # None: MEMGETOOBSEL is refused
        self.ecc = list(ecc)
        self._blocks = {}  # erase block -> bytearray, allocated on first write
        self._oob = {}  # page -> bytearray

    @property
    def name(self):
        return "mtd%d" % self.number

    @property
    def path(self):
        return "/dev/mtd%d" % self.number

    @property
    def kind_code(self):
        return {"nand": 1, "ram": 2, "null": -1}[self.kind]

    def _block(self, index):
        if index not in self._blocks:
            self._blocks[index] = bytearray(b"\xff" * self.erasesize)
        return self._blocks[index]

    def erase(self, index):
        self._blocks.pop(index, None)
        pages = self.erasesize // self.writesize if self.kind == "nand" else 0
        for p in range(index * pages, (index + 1) * pages):
            self._oob.pop(p, None)

    def program(self, offset, data):
        """Data at a byte offset: AND-ed on NAND, overwritten on RAM."""
        pos = 0
        while pos < len(data):
            b, inner = divmod(offset + pos, self.erasesize)
            n = min(len(data) - pos, self.erasesize - inner)
            blk = self._block(b)
            if self.kind == "nand":
                for i in range(n):
                    blk[inner + i] &= data[pos + i]
            else:
                blk[inner:inner + n] = data[pos:pos + n]
            pos += n

    def program_oob(self, page, oob):
        cur = self._oob.setdefault(page, bytearray(b"\xff" * self.oobsize))
        for i in range(self.oobsize):
            cur[i] &= oob[i]

    def dump(self):
        """The data area, bad blocks included (nanddump --bb=dumpbad)."""
        out = bytearray()
        for b in range(self.size // self.erasesize):
            out += self._blocks.get(b, b"\xff" * self.erasesize)
        return bytes(out)

    def dump_padbad(self):
        """The data area with bad blocks read as 0xFF (nanddump --bb=padbad)."""
        out = bytearray()
        for b in range(self.size // self.erasesize):
            if b in self.bad:
                out += b"\xff" * self.erasesize
            else:
                out += self._blocks.get(b, b"\xff" * self.erasesize)
        return bytes(out)

    def dump_oob(self):
        """Pages followed by their OOB bytes (nanddump --oob --bb=padbad):
        bad blocks read as 0xFF; ECC bytes are left at 0xFF here and are not
        compared, since the driver computes them."""
        ws, oob = self.writesize, self.oobsize
        out = bytearray()
        pages_per_block = self.erasesize // ws
        for b in range(self.size // self.erasesize):
            blk = self._blocks.get(b, b"\xff" * self.erasesize)
            for p in range(pages_per_block):
                if b in self.bad:
                    out += b"\xff" * (ws + oob)
                    continue
                out += blk[p * ws:(p + 1) * ws]
                area = bytearray(self._oob.get(b * pages_per_block + p, b"\xff" * oob))
                for e in self.ecc:
                    area[e] = 0xFF
                out += area
        return bytes(out)

    def fill(self, value, count):
        """Earlier content: count bytes of one value, written as below."""
        self.write_through(bytes([value]) * count)

    def write_through(self, data):
        """Data from offset 0 as nandwrite -p writes it on NAND (bad blocks
        skipped, the last page padded with 0xFF) or a plain write elsewhere."""
        if self.kind != "nand":
            self.program(0, data)
            return
        ofs = 0
        pos = 0
        while pos < len(data):
            if (ofs // self.erasesize) in self.bad:
                ofs += self.erasesize
                continue
            n = min(self.writesize, len(data) - pos)
            self.program(ofs, data[pos:pos + n] + b"\xff" * (self.writesize - n))
            pos += n
            ofs += self.writesize


class Options:
    def __init__(self):
        self.image = None
        self.select = []
        self.skip_bad = False
        self.simulate = False
        self.discard = False
        self.block_align = False
        self.pad = 0xFF
        self.standalone = False
        self.verbose = False
        self.force = False
        self.check = 0  # the check kind of -f: 0x100 crc, 0x200 checksum
        self.readback = False
        self.mark_bad = False
        self.changed_only = False
        self.progress = False


def parse_args(argv):
    """The install options, one word each (no grouping, no long forms), read
    as burnkit would."""
    o = Options()
    it = iter(argv)
    for a in it:
        if a == "-e":
            o.image = next(it)
        elif a == "-o":
            o.select = [int(x) for x in next(it).split(",") if x != ""]
        elif a == "-a":
            for w in next(it).split(","):
                if w == "block-align":
                    o.block_align = True
                elif w == "page-align":
                    o.block_align = False
                elif w.startswith("pad=0x"):
                    o.pad = int(w[6:8], 16)
                else:
                    raise ValueError("model: unknown -a word " + w)
        elif a == "-s":
            o.skip_bad = True
        elif a == "-m":
            o.simulate = True
        elif a == "-z":
            o.discard = True
        elif a == "-q":
            o.standalone = True
        elif a == "-V":
            o.verbose = True  # the trace is not modelled; contents still are
        elif a == "-f":
            o.force, o.check = False, 0
            for w in next(it).split(","):
                if w == "force":
                    o.force = True
                elif w == "crc":
                    o.check = 0x100
                elif w == "checksum":
                    o.check = 0x200
                elif w != "tool":
                    raise ValueError("model: unknown -f word " + w)
        elif a == "--readback":
            o.readback = True  # a read-back that passes changes nothing
        elif a in ("-t", "-p", "-d", "-y", "-v"):
            next(it)  # checked and recorded; nothing changes on flash
        elif a in ("-b", "-g"):
            pass
        elif a in ("--pubkey", "--signature"):
            # The signature check comes before the run and prints nothing
            # when it passes; a refused signature the scenario states itself.
            next(it)
        elif a == "--markbad":
            o.mark_bad = True
        elif a == "--changed-only":
            o.changed_only = True
        elif a == "--progress":
            o.progress = True
        else:
            raise ValueError("model: option not modelled: " + a)
    return o


class BlockInfo:
    def __init__(self, raw, pos=0):
        self.raw = raw
        self.pos = pos
        (self.magic, self.hsize, self.hcrc, self.format, self.flags, self.length,
         self.total, self.verify, self.type, self.id) = struct.unpack(">10I", raw[:40])
        self.id = struct.unpack(">i", raw[36:40])[0]
        self.name = raw[40:56].split(b"\0", 1)[0].decode("latin-1")
        self.cypher = struct.unpack(">I", raw[80:84])[0]


def walk_blocks(image):
    """Block headers in walk order, as (index, BlockInfo); stops as the
    installation does (fewer than 128 bytes left; hsize above 144)."""
    pos = 0
    if struct.unpack(">I", image[:4])[0] == ROM_MAGIC:
        pos = struct.unpack(">I", image[4:8])[0]
    index = 0
    while pos + HEADER_SIZE <= len(image):
        h = BlockInfo(image[pos:pos + HEADER_SIZE], pos)
        yield index, h
        if h.hsize > BLK_HSIZE_MAX:
            return
        if h.total == 0:
            raise ValueError("model: a block of total 0 is left to the implementation")
        pos += h.total
        index += 1


def refusal_reason(line):
    """The summary's reason for a block that the pre-flight's line refused."""
    for words, reason in (("a block of type", "type cannot be installed"),
                          ("bad header checksum", "bad header checksum"),
                          ("header checksum covers only", "header checksum covers too little"),
                          ("data check failed", "data check failed"),
                          ("ends inside its payload", "payload cut short"),
                          ("is not one burnkit decodes", "payload cannot be decoded"),
                          ("LZMA header cannot be decoded", "payload cannot be decoded"),
                          ("cannot open", "partition cannot be opened"),
                          ("erase blocks,", "too large for its partition"),
                          ("do not fit", "too large for its partition"),
                          ("LZMA stream decodes to more than", "too large for its partition")):
        if words in line:
            return reason
    return "partition cannot take it"


class Run:
    """One burnkit run against the given devices and working folder."""

    def __init__(self, devices, fake_files, blocked_names=(), fake_room=None):
        self.devices = devices  # number -> Mtd
        self.fake_files = fake_files  # name -> bytearray, the working folder
        self.blocked = set(blocked_names)
        self.fake_room = fake_room  # bytes the working folder can take
        self.out = []

    def say(self, text):
        self.out.append(text)

    # --- the installation ---------------------------------------------------

    def data_check(self, image, index, h):
        """The check -f asks for, with its line when it fails: True when bad."""
        opts = self.opts
        if not (opts.check and h.flags & 0xFF00):
            return False
        stored = image[h.pos + h.hsize:h.pos + h.hsize + h.length]
        if len(stored) < h.length:
            raise ValueError("model: a data check of a cut-off payload is not modelled")
        kind = h.flags & 0xFF00
        value = zlib.crc32(stored) if kind == 0x100 else sum(stored) & 0xFFFFFFFF
        if kind in (0x100, 0x200) and value != h.verify:
            self.say("invalid verify,0x%08x!=0x%08x\n" % (value, h.verify))
            return True
        return False

    def partition_of(self, h):
        """The device the block's partition is, as the installation opens it:
        (path, Mtd or None)."""
        opts = self.opts
        path = "/dev/mtd%d" % h.id
        dev = self.devices.get(h.id)
        if dev is None and opts.skip_bad and opts.simulate and 0 in self.devices:
            path, dev = "/dev/mtd0", self.devices[0]
        return path, dev

    def decoded_size(self, image, h, data):
        """What decoding delivers, or None when only the end mark tells."""
        if h.cypher not in LZMA_CYPHERS:
            return h.length
        size = struct.unpack("<Q", image[h.pos + h.hsize + 5:h.pos + h.hsize + 13])[0]
        return None if size == (1 << 64) - 1 else size

    def preflight(self, image, index, h, bad_verify, data):
        """The line of a block that the pre-flight keeps out, or None. Every
        rule here is known before anything is erased: a damaged header or
        failed data check (unless -f force), a payload the image does not
        hold, a type that is never installed, a cypher or LZMA header that
        cannot be decoded, a partition that is not there, does not answer or
        does not suit the block, and a decoded size that does not fit after
        the partition's bad blocks (never passed by -f force)."""
        opts = self.opts
        name = {v: k for k, v in TYPE_CODES.items()}
        # The checksum before any field it covers: a damaged header is
        # refused whatever type or id it shows.
        covered = bytearray(h.raw[:min(h.hsize, HEADER_SIZE)]) + bytes(max(0, h.hsize - HEADER_SIZE))
        covered[8:12] = bytes(4)
        if not opts.force:
            if zlib.crc32(bytes(covered)) != h.hcrc:
                return "block %d not installed: bad header checksum (-f force installs it)\n" % index
            if h.hsize < HEADER_SIZE:
                return ("block %d not installed: its header checksum covers only %d bytes, not its id, type "
                        "and length (-f force installs it),%s\n" % (index, h.hsize, opts.image))
            if bad_verify:
                return "block %d not installed: data check failed (-f force installs it)\n" % index
        if h.type in PASSED_OVER_TYPES:
            return None
        if h.type not in FLASH_TYPES:
            return "block %d not installed: a block of type %s (%d) is never installed\n" % (
                index, name.get(h.type, "unknown"), h.type)
        if opts.select and h.id not in opts.select:
            return None
        if h.pos + h.hsize + h.length > len(image):
            return "block %d not installed: the image ends inside its payload of %d bytes\n" % (index, h.length)
        if h.cypher not in KNOWN_CYPHERS:
            return "block %d not installed: cypher type %d is not one burnkit decodes\n" % (index, h.cypher)
        if h.cypher in LZMA_CYPHERS and (h.length < 13 or image[h.pos + h.hsize] > 224):
            return "block %d not installed: its LZMA header cannot be decoded\n" % index
        path, dev = self.partition_of(h)
        if dev is None:
            return "block %d not installed: cannot open %s,%s\n" % (index, path, ENOENT)
        if dev.kind == "null":
            return "block %d not installed: the geometry of %s cannot be read\n" % (index, path)
        nand_block = h.type != TYPE_CODES["nor-raw"]
        if nand_block != (dev.kind == "nand"):
            return "block %d not installed: a %s block does not go on %s, a %s partition\n" % (
                index, name[h.type], path, dev.kind)
        if dev.kind == "nand":
            if (dev.writesize, dev.oobsize) not in NAND_GEOMETRIES:
                return ("block %d not installed: the NAND writer does not handle the pages of %s "
                        "(%d bytes, %d OOB bytes)\n" % (index, path, dev.writesize, dev.oobsize))
            if h.type == TYPE_CODES["nand-oob"] and dev.oobfree is None:
                return "block %d not installed: the OOB layout of %s cannot be read,%s\n" % (index, path, EINVAL)
        size = self.decoded_size(image, h, data)
        eb, ws, oob = dev.erasesize, dev.writesize, dev.oobsize
        if dev.kind == "nand" and h.type == TYPE_CODES["nand-oob"]:
            chunk = (eb // ws) * oob + eb
            align = chunk if opts.block_align else ws + oob
        else:
            chunk = eb
            align = eb if opts.block_align else ws
        if size is None:
            # Open size: decoded once in advance, up to what the partition takes.
            if data is None:
                raise Unpredictable("an open-size stream whose decoded bytes the scenario did not give")
            room = dev.size
            if dev.kind == "nand":
                room = (dev.size // eb - len([b for b in dev.bad if b < dev.size // eb])) * chunk
            if len(data) > room:
                return "block %d not installed: its LZMA stream decodes to more than the %d bytes that %s takes\n" % (
                    index, room, path)
            size = len(data)
        full = size // chunk * chunk
        written = full + -(-(size - full) // align) * align
        if dev.kind == "nand":
            good = dev.size // eb - len([b for b in dev.bad if b < dev.size // eb])
            needed = -(-written // chunk)
            if needed > good:
                return "block %d not installed: %d bytes need %d erase blocks, %s has %d good ones (%d bad)\n" % (
                    index, size, needed, path, good, dev.size // eb - good)
        elif written > dev.size:
            return "block %d not installed: %d bytes do not fit %s of %d bytes\n" % (index, size, path, dev.size)
        return None

    def file_disagreements(self, image, blocks):
        """The lines of a file that does not end where its blocks end, or
        whose ROM header counts other blocks or bytes; how many."""
        rom = struct.unpack(">I", image[:4])[0] == ROM_MAGIC
        first = struct.unpack(">I", image[4:8])[0] if rom else 0
        end = blocks[-1][1].pos + blocks[-1][1].total if blocks else first
        lines = 0
        if len(image) > end:
            self.say("image ends %d bytes into the header of block %d\n" % (len(image) - end, len(blocks)))
            lines += 1
        elif len(image) < end and blocks:
            h = blocks[-1][1]
            if h.pos + h.hsize + h.length <= len(image):
                self.say("image ends inside the payload of block %d\n" % blocks[-1][0])
                lines += 1
        if rom:
            length, count = struct.unpack(">I", image[20:24])[0], struct.unpack(">I", image[28:32])[0]
            if count != len(blocks) or length != end - first:
                self.say("rom header says %d blocks in %d bytes, the image holds %d blocks in %d bytes\n"
                         % (count, length, len(blocks), end - first))
                lines += 1
        return lines

    def install_image(self, image, plain, opts):
        # --changed-only: what its comparisons decided, over the whole run.
        self.kept = self.rewritten = self.erased = 0
        r = self.install_blocks(image, plain, opts)
        if opts.changed_only:
            self.say("changed-only: kept %d erase blocks, rewrote %d, erased %d\n"
                     % (self.kept, self.rewritten, self.erased))
        return r

    def install_blocks(self, image, plain, opts):
        self.opts = opts
        self.installed = []  # the decoded bytes of every installed block
        self.failed = []  # (index, name, partition, reason)
        self.stopped_at = None
        self.planned = []  # (index, id, name) of every flash block the run was to install
        self.left = {}  # index -> what its installation left on the partition
        blocks, bad_hsize = [], None
        for index, h in walk_blocks(image):
            if h.hsize > BLK_HSIZE_MAX:
                bad_hsize = h.hsize
                break
            blocks.append((index, h))
        # The pre-flight: the data checks first, then what the whole file
        # tells, then one line per block kept out and per -o id that no
        # block carries.
        bad_verify = {index: self.data_check(image, index, h) for index, h in blocks}
        self.planned = [(index, h.id, h.name) for index, h in blocks
                        if h.type in FLASH_TYPES and not (opts.select and h.id not in opts.select)]
        if bad_hsize is not None:
            # Nothing after it can be found: refused before anything is erased.
            self.say("suck ,invalid blk header size,%d\n" % bad_hsize)
            self.stopped_at = 0
            return -14
        disagrees = self.file_disagreements(image, blocks)
        refused = {}
        for index, h in blocks:
            line = self.preflight(image, index, h, bad_verify[index], plain.get(index))
            if line:
                self.say(line)
                refused[index] = line
        missing = False
        seen = set()
        for i in opts.select:
            if i in seen:
                continue
            seen.add(i)
            if not any(h.id == i for _, h in blocks):
                self.say("-o %d: no block of the image carries this id\n" % i)
                missing = True
        if missing or disagrees or (refused and not opts.skip_bad):
            # Nothing was erased: every refused block failed, none was installed.
            self.failed = [(index, h.name, "", refusal_reason(refused[index])) for index, h in blocks if index in refused]
            self.stopped_at = 0
            return -14
        skipped, walked = 0, 0
        for index, h in walk_blocks(image):
            walked = index
            if h.hsize > BLK_HSIZE_MAX:
                self.say("suck ,invalid blk header size,%d\n" % h.hsize)
                break
            walked = index + 1
            self.index, self.partition, self.reason = index, "", None
            if index in refused:
                self.reason = refusal_reason(refused[index])
                r = -14
            else:
                r = self.install_block(h, plain.get(index))
            if r < 0:
                self.failed.append((index, h.name, self.partition, self.reason or "decoding or writing failed"))
                if not opts.skip_bad:
                    self.stopped_at = index
                    return -14
                self.say("block %d skipped\n" % index)
                skipped += 1
            elif self.reason is None:
                self.installed.append(r)
        # -s goes on past a failed block, but the run fails all the same.
        if skipped:
            self.say("%d of %d blocks failed and were skipped\n" % (skipped, walked))
            return -14
        return 0

    def device_state(self):
        """The line that ends a failed installation: what each partition the
        run was to install holds now."""
        if self.planned:
            self.say("; ".join("mtd%d %s: %s" % (i, "".join(c if 0x20 <= ord(c) < 0x7f else "?" for c in name),
                                                 self.left.get(index, "untouched"))
                               for index, i, name in self.planned) + "\n")

    def summary(self):
        """The lines at the end of every installation; the time is any text."""
        if self.out and not self.out[-1].endswith("\n"):
            self.say("\n")
        self.say("installed %d blocks, %d bytes in %%m s\n" % (len(self.installed), sum(self.installed)))
        shown = lambda t: "".join(c if 0x20 <= ord(c) < 0x7f else "?" for c in t)
        for index, name, partition, reason in self.failed:
            on = " on %s" % shown(partition) if partition else ""
            self.say("failed: block %d (%s)%s: %s\n" % (index, shown(name), on, reason))
        if self.stopped_at is not None:
            self.say("not installed: block %d and every block after it\n" % self.stopped_at)

    def install_block(self, h, data):
        opts = self.opts
        if h.type in PASSED_OVER_TYPES:
            self.reason = "skipped"
            return 0
        if h.type not in FLASH_TYPES:
            self.reason = "type cannot be installed"
            return -14
        if opts.select and h.id not in opts.select:
            self.reason = "skipped"
            return 0
        self.partition = ("fake-mtd%d-%s" % (h.id, h.name[:16])) if opts.simulate else "/dev/mtd%d" % h.id
        path = "/dev/mtd%d" % h.id
        dev = self.devices.get(h.id)
        if dev is None and opts.skip_bad and opts.simulate and 0 in self.devices:
            path, dev = "/dev/mtd0", self.devices[0]
        if dev is None:
            self.say("failed to open mtd,%s,%s\n" % (ENOENT, path))
            self.reason = "partition cannot be opened"
            return -14
        kind = dev.kind_code
        if kind < 0:
            self.say("failed to MEMGETINFO mtd %s\n" % ENOTTY)
        fake = None
        if opts.simulate:
            fake_name = "fake-mtd%d-%s" % (h.id, h.name[:16])
            if fake_name in self.blocked:
                self.say("failed to open fake mtd,%s,%s\n" % (EISDIR, path))
                self.reason = "partition cannot be opened"
                return -14
            old_fake = self.fake_files.get(fake_name, b"")
            fake = self.fake_files[fake_name] = bytearray()
            self.left[self.index] = "erased"
        else:
            self.left[self.index] = "erased"
            if opts.changed_only:
                r = self.install_changed_only(h, data, dev, kind, path)
                if r >= 0:
                    self.left[self.index] = "new"
                return r
            if self.erase(dev) < 0:
                self.say("failed to erase mtd,%%m,%s\n" % path)
                self.reason = "erase failed"
                return -14
        self.chunks = []  # (start, end) in the simulation file of each writer call
        if not opts.discard:
            self.left[self.index] = "erased, partly written"
        r = self.decode_write(h, data, dev, kind, fake)
        if r >= 0 and not opts.discard:
            self.left[self.index] = "new"
        if r < 0:
            self.say("failed to decode,%%m,%s\n" % path)
        elif opts.simulate and opts.changed_only:
            # The file ends up as a new one would; a chunk counts as kept
            # when the old file held the same bytes where it goes.
            for start, end in self.chunks:
                if old_fake[start:end] == fake[start:end]:
                    self.kept += 1
                else:
                    self.rewritten += 1
        return r

    def install_changed_only(self, h, data, dev, kind, path):
        """--changed-only on the device: the partition ends up as after the
        erase of the whole partition and the writing, except that an erase
        block whose data (and, for nand-oob blocks, free OOB bytes) already
        were what the writing leaves is not touched at all, so it keeps its
        other OOB bytes; one past the data counts as kept when it was erased
        already (every data and OOB byte 0xFF)."""
        if dev.weak or dev.weak_pages or self.opts.discard:
            raise ValueError("model: --changed-only with worn blocks or -z is not modelled")
        if kind < 0:
            self.say("invalid mtd type,%d\n" % kind)
            self.say("failed to decode,%%m,%s\n" % path)
            return -14
        eb = dev.erasesize
        pages = eb // dev.writesize if dev.kind == "nand" else 0
        before_blocks = {b: bytes(v) for b, v in dev._blocks.items()}
        before_oob = {p: bytes(v) for p, v in dev._oob.items()}
        self.erase(dev)
        self.touched = set()
        r = self.decode_write(h, data, dev, kind, None)
        touched, self.touched = self.touched, None
        if r < 0:
            raise ValueError("model: a failing block with --changed-only is not modelled")
        with_oob = kind == 1 and h.type == TYPE_CODES["nand-oob"]
        free = set()
        if with_oob:
            for o, n in dev.oobfree:
                free.update(range(o, o + n))
        erased_block = b"\xff" * eb
        erased_oob = b"\xff" * dev.oobsize
        for b in range(dev.size // eb):
            if dev.kind == "nand" and b in dev.bad:
                continue
            old = before_blocks.get(b, erased_block)
            old_oob = [before_oob.get(p, erased_oob) for p in range(b * pages, (b + 1) * pages)]
            if b in touched:
                same = old == bytes(dev._blocks.get(b, erased_block))
                for i, p in enumerate(range(b * pages, (b + 1) * pages)):
                    new_oob = bytes(dev._oob.get(p, erased_oob))
                    if same and with_oob and any(old_oob[i][j] != new_oob[j] for j in free):
                        same = False
                if same:
                    self.kept += 1
                    # Not touched: the block keeps what it held, OOB included.
                    if b in before_blocks:
                        dev._blocks[b] = bytearray(before_blocks[b])
                    for p in range(b * pages, (b + 1) * pages):
                        if p in before_oob:
                            dev._oob[p] = bytearray(before_oob[p])
                        else:
                            dev._oob.pop(p, None)
                else:
                    self.rewritten += 1
            elif old == erased_block and all(o == erased_oob for o in old_oob):
                self.kept += 1
            else:
                self.erased += 1
        return r

    def erase(self, dev):
        if dev.kind == "null":
            self.say("failed to MEMGETINFO mtd %s\n" % ENOTTY)
            return -1
        failed = False
        for b in range(dev.size // dev.erasesize):
            if dev.kind == "nand" and b in dev.bad:
                continue
            dev.erase(b)
            if b in dev.weak:
                # nandsim erases a weak block and then reports the failure;
                # the others are erased all the same, but the erase fails,
                # unless --markbad marks the block bad.
                self.say("MTD Erase failure: %s\n" % EIO)
                if self.opts.mark_bad and dev.kind == "nand":
                    dev.bad.add(b)
                    self.say("Marked bad block at 0x%08x after its erase failed\n" % (b * dev.erasesize))
                else:
                    failed = True
        return -1 if failed else 0

    def decode_write(self, h, data, dev, kind, fake):
        opts = self.opts
        if kind not in (1, 2):
            self.say("invalid mtd type,%d\n" % kind)
            return -14
        if h.cypher not in KNOWN_CYPHERS:
            self.say("invalid extract type,%d\n" % h.cypher)
            self.say("failed to decode by cypher(%d)!\n" % h.cypher)
            return -22
        eb, ws, oob = dev.erasesize, dev.writesize, dev.oobsize
        with_oob = kind == 1 and h.type == TYPE_CODES["nand-oob"]
        if with_oob:
            chunk = (eb // ws) * oob + eb
            if opts.block_align:
                raise ValueError("model: block alignment of nand-oob blocks is the implementer's choice")
            align = ws + oob
        else:
            chunk = eb
            align = eb if opts.block_align else ws
        chosen = self.write_nand if kind == 1 else self.write_plain

        def writer(dev, chunk, offset_ref, with_oob, fake):
            start = len(fake) if fake is not None else 0
            r = chosen(dev, chunk, offset_ref, with_oob, fake)
            if fake is not None:
                self.chunks.append((start, len(fake)))
            return r

        buf = bytearray()
        mtd_offset = [0]
        lzma = h.cypher in LZMA_CYPHERS
        if opts.progress and lzma:
            raise Unpredictable("--progress lines of an LZMA block follow the decoder's pieces")
        # --progress: a line as the data begin to flow, one per new percent
        # (at most 99) after each piece, and 100 once the block is written.
        total, shown = len(data), 0
        if opts.progress:
            self.say("progress %d 0 %d 0\n" % (self.index, total))
        for start in range(0, len(data), CHUNK_READ):
            piece = data[start:start + CHUNK_READ]
            done = start + len(piece)
            while piece:
                room = chunk - len(buf)
                if len(piece) < room:
                    buf += piece
                    break
                buf += piece[:room]
                piece = piece[room:]
                full, buf = bytes(buf), bytearray()
                if opts.discard:
                    continue
                if writer(dev, full, mtd_offset, with_oob, fake) < 0:
                    self.say("failed to mtd write,%m\n")
                    if lzma:
                        # The rest of the piece is lost, and where the
                        # decoder's pieces end is the decoder's business.
                        raise Unpredictable("a failed chunk write inside an LZMA block")
                    self.say("failed to decode by cypher(%d)!\n" % h.cypher)
                    return -14
            if opts.progress and min(done * 100 // total, 99) > shown:
                shown = min(done * 100 // total, 99)
                self.say("progress %d %d %d %d\n" % (self.index, done, total, shown))
        fill = len(buf)
        if fill:
            padded = -(-fill // align) * align
            buf += bytes([opts.pad]) * (padded - fill)
            if not opts.discard:
                if writer(dev, bytes(buf), [mtd_offset[0]], with_oob, fake) < 0:
                    self.say("failed to mtd write,%m\n")
                    return -14
        if opts.progress:
            self.say("progress %d %d %d 100\n" % (self.index, total, total))
        return len(data)

    def fake_write(self, fake, data):
        """A write to the simulation file; False when the folder is full.
        A write that only partly fits counts as done, as the writers take it."""
        if self.fake_room is not None:
            used = sum(len(f) for f in self.fake_files.values())
            room = self.fake_room - used
            if room <= 0:
                return False
            data = data[:room]
        fake += data
        return True

    def write_nand(self, dev, data, offset_ref, with_oob, fake):
        ws, oob, eb, size = dev.writesize, dev.oobsize, dev.erasesize, dev.size
        if (ws, oob) not in NAND_GEOMETRIES:
            self.say("Unknown flash (not normal NAND)\n")
            return -1
        if with_oob and dev.oobfree is None:
            self.say("failed to MEMGETOOBSEL,%s\n" % EINVAL)
            return -1
        pagelen = ws + (oob if with_oob else 0)
        length = len(data)
        if with_oob and length % pagelen:
            self.say("buffer not page aligned, bufleft = %d,pagelen = %d\n" % (length, pagelen))
            return -1
        if (length // pagelen) * ws > (size - offset_ref[0]) % (1 << 32):
            self.say("Image %d bytes, NAND page %d bytes, OOB area %u bytes, device size %u bytes\n"
                     % (length, pagelen, oob, size))
            return -1
        ofs, last, remaining, pos = offset_ref[0], None, length, 0
        mark_bad = self.opts.mark_bad and fake is None
        moved = False  # --markbad moved a worn block's data: erase where it goes
        entry = (pos, remaining)
        while remaining > 0 and ofs < size:
            while ofs - ofs % eb != last:
                last = ofs - ofs % eb
                if last >= size:
                    self.say("Data did not fit into device, due to bad blocks\n")
                    return -1
                if last // eb in dev.bad:
                    self.say("Bad block at %x, from %x will be skipped\n" % (last, last))
                    ofs = last + eb
                    continue
                entry = (pos, remaining)
                if moved:
                    dev.erase(last // eb)
                    moved = False
            worn = mark_bad and ofs // ws in dev.weak_pages
            if remaining < ws:
                if with_oob:
                    break
                page = data[pos:pos + remaining] + b"\xff" * (ws - remaining)
                pos += remaining
                remaining = 0
            else:
                page = data[pos:pos + ws]
                pos += ws
                remaining -= ws
            area = None
            if with_oob:
                given = data[pos:pos + oob]
                pos += oob
                remaining -= oob
                area = bytearray(b"\xff" * oob)
                for o, n in dev.oobfree:
                    area[o:o + n] = given[o:o + n]
                if fake is None:
                    if worn:
                        pos, remaining, ofs, moved = self.mark_worn(dev, ofs, entry)
                        continue
                    if ofs // ws in dev.weak_pages:
                        self.say("failed to MEMWRITEOOB,%s\n" % EIO)
                        return -1
                    dev.program_oob(ofs // ws, area)
            if fake is not None:
                if not self.fake_write(fake, page) or (area is not None and not self.fake_write(fake, area)):
                    self.say("failed to write,%s\n" % ENOSPC)
                    return -1
            else:
                if worn:
                    pos, remaining, ofs, moved = self.mark_worn(dev, ofs, entry)
                    continue
                if ofs // ws in dev.weak_pages:
                    self.say("failed to write,%s\n" % EIO)
                    return -1
                dev.program(ofs, page)
                if getattr(self, "touched", None) is not None:
                    self.touched.add(ofs // eb)
            ofs += ws
        offset_ref[0] = ofs
        if remaining > 0:
            self.say("Data did not fit into device, due to bad blocks\n")
            return -1
        return 0

    def mark_worn(self, dev, ofs, entry):
        """--markbad after a failed program at ofs: the block is marked bad and
        what the chunk put into it is written again from the next block on.
        Returns the data position, the remaining count and the offset to go
        on with, and that the next block must be erased first."""
        block = ofs - ofs % dev.erasesize
        dev.bad.add(block // dev.erasesize)
        self.say("Marked bad block at 0x%08x after a write at 0x%08x failed; its data go to the next good block\n"
                 % (block, ofs))
        return entry[0], entry[1], block + dev.erasesize, True

    def write_plain(self, dev, data, offset_ref, with_oob, fake):
        ws, size = dev.writesize, dev.size
        length = len(data)
        if length % ws:
            self.say("buffer not writesize aligned, bufleft = %d,writesize = %d\n" % (length, ws))
            return -22
        if length > (size - offset_ref[0]) % (1 << 32):
            self.say("buffer outof range,buffer=%u bytes,writesize=%u,device size=%u\n" % (length, ws, size))
            return -22
        ofs, pos = offset_ref[0], 0
        if fake is None and getattr(self, "touched", None) is not None and length:
            self.touched.update(range(ofs // dev.erasesize, (min(ofs + length, size) - 1) // dev.erasesize + 1))
        while pos < length and ofs < size:
            unit = data[pos:pos + ws]
            if fake is not None:
                if not self.fake_write(fake, unit):
                    self.say("failed to write,%s\n" % ENOSPC)
                    return -5
            else:
                dev.program(ofs, unit)
            pos += ws
            ofs += ws
        offset_ref[0] = ofs
        if pos < length:
            self.say("Data did not fit into device, io failed,lef=%d,writesize=%d\n" % (length - pos, ws))
            return -14
        return 0


def run_burnkit(devices, fake_files, image, plain, argv, blocked_names=(), fake_room=None):
    """(stdout text, exit status) of `burnkit ARGV` for an install run."""
    opts = parse_args(argv)
    run = Run(devices, fake_files, blocked_names, fake_room)
    result = run.install_image(image, plain, opts)
    run.summary()
    if result < 0:
        run.device_state()
    return "".join(run.out), (1 if result < 0 else 0)
