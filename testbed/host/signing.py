# SPDX-License-Identifier: Apache-2.0
"""Keys and signatures of the real minisign tool, made on the host for the
scenarios that install signed images (minisign itself does not run in the
guest)."""

import os
import subprocess
import tempfile


class Minisign:
    """One key pair without a password in a scratch folder."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="burnkit-testbed-minisign-")
        self.public = os.path.join(self.dir, "key.pub")
        self.secret = os.path.join(self.dir, "key.sec")
        subprocess.run(["minisign", "-G", "-W", "-p", self.public, "-s", self.secret],
                       check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)

    def public_key(self):
        with open(self.public, "rb") as f:
            return f.read()

    def key_id(self):
        """The key id as minisign prints it in the public key's comment."""
        return self.public_key().split(b"\n")[0].split()[-1].decode()

    def sign(self, content, legacy=False):
        """The .minisig text of content (prehashed, or legacy when asked)."""
        path = os.path.join(self.dir, "signed")
        with open(path, "wb") as f:
            f.write(content)
        subprocess.run(["minisign", "-S", "-s", self.secret, "-m", path] + (["-l"] if legacy else []),
                       check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        with open(path + ".minisig", "rb") as f:
            return f.read()


def mkrom_signed(g, stem, blocks, maker, sig_stem=None):
    """Builds blocks with mkrom --sign on the host, as a maker would, and puts
    the signature and its chunk list into the group as SIG_STEM and
    SIG_STEM.chunks (default: STEM.minisig). Returns the signature's
    DataFile and its bytes; the image must be the one g.image(stem, blocks)
    built (packed: mkrom --sign --no-align-chunks builds the same bytes)."""
    sig_stem = sig_stem or stem + ".minisig"
    host = os.path.join(g.mkrom.workdir, "%s-signed-%s" % (g.name, stem))
    os.makedirs(host, exist_ok=True)
    out = os.path.join(host, stem)
    # Packed as the model builds its images: by default a signed image has
    # its flash payloads on the chunk grid, and then other bytes.
    args = [g.mkrom.exe, "-o", out, "--sign", maker.secret, "--no-align-chunks"]
    for i, b in enumerate(blocks):
        src = os.path.join(host, "input-%d" % i)
        with open(src, "wb") as f:
            f.write(b.data)
        args += ["--block", "type=%s,id=%d,name=%s,cypher=%s,check=%s,file=%s" % (b.type, b.id, b.name, b.cypher,
                                                                                    b.check, src)]
    subprocess.run(args, check=True, capture_output=True, stdin=subprocess.DEVNULL)
    with open(out + ".minisig", "rb") as f:
        text = f.read()
    with open(out + ".minisig.chunks", "rb") as f:
        g.file(sig_stem + ".chunks", f.read())
    return g.data_file(sig_stem, text), text
