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
