#!/usr/bin/env bash
# Makes this machine able to run `make test`: installs the Debian packages of
# cmake/prerequisites.txt that are missing (as root, with apt-get) and the
# JavaScript package's npm packages from its lock file.  Where it cannot
# install (not root, no apt-get, or WTTABLE_NO_INSTALL=1) it prints the one
# command that would, and fails before anything runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
list="$root/cmake/prerequisites.txt"
# apt's and npm's own output goes here, not to the terminal.
log="$root/${BUILD:-build}/prerequisites.log"

missing=()
while read -r pkg how what; do
  case "$pkg" in ''|'#'*) continue ;; esac
  case "$how" in
    command) command -v "$what" > /dev/null 2>&1 || missing+=("$pkg") ;;
    file) [ -e "$what" ] || missing+=("$pkg") ;;
    glob) compgen -G "$what" > /dev/null || missing+=("$pkg") ;;
    package) dpkg-query -W -f='${Status}' "$pkg" 2> /dev/null | grep -q 'ok installed' ||
               missing+=("$pkg") ;;
    *) echo "prerequisites.txt: unknown check '$how' for $pkg" >&2; exit 2 ;;
  esac
done < "$list"

# npm ci is needed when the installed tree is not the locked one.
js="$root/js"
need_npm=0
if [ ! -f "$js/node_modules/.package-lock.json" ] ||
   [ "$js/package-lock.json" -nt "$js/node_modules/.package-lock.json" ]; then
  need_npm=1
fi

can_install=1
[ "${WTTABLE_NO_INSTALL:-0}" = 1 ] && can_install=0
[ "$(id -u)" = 0 ] || can_install=0
command -v apt-get > /dev/null 2>&1 || can_install=0

if [ ${#missing[@]} -gt 0 ]; then
  if [ $can_install = 0 ]; then
    command="sudo apt-get update && sudo apt-get install -y --no-install-recommends ${missing[*]}"
    [ $need_npm = 1 ] && command="$command && (cd js && npm ci)"
    echo "make test: missing Debian packages: ${missing[*]}" >&2
    echo "install them with:" >&2
    echo "  $command" >&2
    exit 1
  fi
  mkdir -p "$(dirname "$log")"
  echo "make test: installing ${#missing[@]} Debian packages as root (apt-get, output in $log):" \
       "${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  if ! { apt-get update -q && apt-get install -y -q --no-install-recommends "${missing[@]}"; } \
       >> "$log" 2>&1; then
    tail -n 20 "$log" >&2
    echo "make test: installing the Debian packages failed; see $log" >&2
    exit 1
  fi
fi

if [ $need_npm = 1 ]; then
  if [ "${WTTABLE_NO_INSTALL:-0}" = 1 ]; then
    echo "make test: the JavaScript package's npm packages are not installed" >&2
    echo "install them with:" >&2
    echo "  (cd js && npm ci)" >&2
    exit 1
  fi
  mkdir -p "$(dirname "$log")"
  echo "make test: installing the JavaScript package's npm packages (npm ci in js/, output in $log)"
  if ! (cd "$js" && npm ci --no-audit --no-fund) >> "$log" 2>&1; then
    tail -n 20 "$log" >&2
    echo "make test: npm ci failed; see $log" >&2
    exit 1
  fi
fi
