#!/usr/bin/env bash
# How near the page's first picture can come to bench/minimal_page.html's:
# the page, with its service worker and without, beside the floors of any
# page that runs the presenter's module (the module alone with do-nothing
# imports; the module through Emscripten's vulqa.js, the PC run to its
# first frame; each also with the site's service worker), as ratios to the
# minimal page in the same run, on a visit again and on a first visit
# (bench/web_floors.js says how each is measured).
# Usage: bench/web_floors.sh [SITE_DIR [ROUNDS [again|first|both]]]
set -euo pipefail
export LC_ALL=C.UTF-8
usage() {
  cat <<'USAGE'
Usage: bench/web_floors.sh [SITE_DIR [ROUNDS [again|first|both]]]
Times the first picture of the site in SITE_DIR (default build-web/site;
tools/build-web builds it), with and without its service worker, beside the
least a page that runs its module does, and beside bench/minimal_page.html,
in headless chromium: ROUNDS (default 21) loads of each, taking turns, on a
visit again, a first visit, or both (the default). Medians, as ratios to the
minimal page, with the load average.
USAGE
}
case ${1:-} in
  -h | --help) usage; exit 0 ;;
  -*) usage >&2; exit 2 ;;
esac
(($# <= 3)) || { usage >&2; exit 2; }
root=$(cd "$(dirname "$0")/.." && pwd)
site=${1:-build-web/site}
rounds=${2:-21}
modes=${3:-both}
[[ $rounds =~ ^[1-9][0-9]*$ ]] || { echo "web_floors: ROUNDS is a whole number of rounds, not \"$rounds\"" >&2; exit 2; }
[[ $modes == again || $modes == first || $modes == both ]] ||
  { echo "web_floors: the visits are again, first or both, not \"$modes\"" >&2; exit 2; }
[[ -d $site ]] || { echo "web_floors: no site in $site: build it first (tools/build-web)" >&2; exit 1; }
command -v node >/dev/null || { echo "web_floors: node is missing (tools/install-deps)" >&2; exit 1; }
[[ -d $root/tests/web/node_modules/puppeteer-core ]] ||
  { echo "web_floors: puppeteer-core is not installed in tests/web (tools/install-deps installs it)" >&2; exit 1; }
exec node "$root/bench/web_floors.js" "$(cd "$site" && pwd)" "$rounds" "$modes"
