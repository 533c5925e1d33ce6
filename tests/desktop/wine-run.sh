#!/usr/bin/env bash
# Runs a Windows program in the prefix prepared by wine-fixture.sh.
set -euo pipefail
state=${TVQ_WINE_STATE:?TVQ_WINE_STATE names the wine state folder}
# shellcheck disable=SC1091
. "$state/env"
exec wine "$@"
