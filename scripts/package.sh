#!/usr/bin/env bash
# Builds the two installed programs optimised in build-package/ and makes the Debian package there:
# build-package/quillop_<version>_<arch>.deb, ready for `apt-get install ./quillop_<version>_<arch>.deb`.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLOP_BENCH=OFF >/dev/null
cmake --build build-package -j "$(nproc)" --target quillop quillop-cli
(cd build-package && cpack -G DEB)
ls -l build-package/quillop_*.deb
