#!/usr/bin/env bash
# Builds ZOR-FILE's Debian package (build-package/zorfile_<version>_<arch>.deb) and, with
# --install, installs it through apt, which also fetches its run-time dependencies.
#   bash scripts/package.sh [--install]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --package
flags=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DZOR_BUILD_TESTS=OFF
  -DZOR_BUILD_BENCH=OFF)
command -v ccache >/dev/null && flags+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B build-package "${flags[@]}" >/dev/null
cmake --build build-package -j"$(nproc)"
(cd build-package && cpack -G DEB)
deb=$(ls -t "$PWD"/build-package/zorfile_*.deb | head -n1)
echo "built $deb"
if [ "${1:-}" = "--install" ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y "$deb"
fi
