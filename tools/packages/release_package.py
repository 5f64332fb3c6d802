"""Makes a package as CPack wrote it into the one people download, the same
bytes on every build of a commit: every time in it SOURCE_DATE_EPOCH (the
commit's, from scripts/package.sh), its members sorted, owned by root.

    release_package.py PACKAGE OUT
"""

import os
import sys

from tools.packages import repack


def main() -> int:
    if len(sys.argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    package, out = sys.argv[1:]
    epoch = int(os.environ["SOURCE_DATE_EPOCH"])
    (repack.repack_deb if package.endswith(".deb") else repack.repack_zip)(
        package, out, lambda tree: None, epoch
    )
    return 0


if __name__ == "__main__":
    sys.exit(main())
