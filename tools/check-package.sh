#!/usr/bin/env bash
# Builds the Debian package from a configured build folder (default:
# build/default) and checks that it holds what it should: the program, the
# generator, the manual page, the systemd unit, the service's user, the
# configuration as a conffile, the web page when it is built, and
# dependencies on the device libraries the program links.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/default}

rm -f "$build"/skyloom_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/skyloom_*.deb)
contents=$(dpkg-deb --contents "$deb" | awk '{print $6}')
control=$(dpkg-deb --field "$deb" Depends)
conffiles=$(dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles)

fail=0
need() {
  if ! grep -qx -- "$1" <<<"$contents"; then
    echo "check-package: $deb lacks $1"
    fail=1
  fi
}
need ./usr/bin/skyloom
need ./usr/bin/skyloom-siggen
need ./usr/share/man/man1/skyloom.1
need ./usr/lib/systemd/system/skyloom.service
need ./usr/lib/sysusers.d/skyloom.conf
need ./etc/skyloom.conf
if [ -f web/index.html ]; then
  need ./usr/share/skyloom/web/index.html
fi
if grep -q -- '^\./usr/local/' <<<"$contents"; then
  echo "check-package: files under /usr/local in the package"
  fail=1
fi
if [ "$conffiles" != "/etc/skyloom.conf" ]; then
  echo "check-package: conffiles should be /etc/skyloom.conf, not: $conffiles"
  fail=1
fi
# Each device library the program links is a dependency.
for lib in librtlsdr libhackrf libbladeRF libLimeSuite libSoapySDR; do
  if ldd "$build/receiver/skyloom" | grep -q "$lib"; then
    path=$(ldd "$build/receiver/skyloom" | awk -v l="$lib" '$1 ~ l {print $3; exit}')
    # The package that owns the library file (/lib is /usr/lib on Debian 12).
    pkg=$(dpkg -S "$(readlink -f "$path")" 2>/dev/null | cut -d: -f1 || true)
    [ -n "$pkg" ] || pkg=$(dpkg -S "/usr$path" | cut -d: -f1)
    if ! grep -q "$pkg" <<<"$control"; then
      echo "check-package: no dependency on $pkg (for $lib): $control"
      fail=1
    fi
  fi
done
[ $fail -eq 0 ] && echo "check-package: $deb holds what it should; Depends: $control"
exit $fail
