#!/usr/bin/env bash
# Runs the browser suites on a built site: run.sh SITE_DIR [NATIVE_BUILD_DIR].
# The native build's vulqa and vulqa-convert are what photos made into
# pictures in the page are compared with. Ends with 77 (skipped) when there
# is no chromium or the suite's packages are missing.
set -euo pipefail
export LC_ALL=C.UTF-8 TZ=UTC
cd "$(dirname "$0")"
site=$(cd "${1:?usage: run.sh SITE_DIR}" && pwd)
command -v chromium >/dev/null || command -v chromium-browser >/dev/null ||
  { echo "web tests: no chromium on PATH (tools/install-deps installs it); skipped"; exit 77; }
[[ -d node_modules/puppeteer-core ]] ||
  { echo "web tests: puppeteer-core is not installed (tools/install-deps installs it); skipped"; exit 77; }
[[ -f $site/vulqa.wasm ]] || { echo "web tests: no site in $site (tools/build-web)" >&2; exit 1; }
native=${2:+$(cd "$2" && pwd)}
VULQA_SITE=$site VULQA_BUILD=$native exec node --test page_test.js phone_test.js
