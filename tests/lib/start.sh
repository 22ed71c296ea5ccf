# The opening every shell test shares. Sourced first, with the test's own
# words still its positional parameters:
#   bash tests/<test>.sh <tirk binary> <source dir>
# Afterwards: strict mode, a pinned locale, tirk and source_dir as absolute
# paths, screen.sh's functions (screen_of, need), and dir, a scratch directory
# anyone may enter (a screen may run as another user), removed at the end. A
# test that needs more at its end sets its own EXIT trap and removes dir there.

set -euo pipefail
# A command that fails ends the test: say which, or its end is silent.
set -E
trap 'echo "$0: line $LINENO: \"$BASH_COMMAND\" failed with status $?" >&2' ERR
if [ $# -lt 2 ]; then
    echo "usage: bash $0 <tirk binary> <source dir>" >&2
    exit 2
fi
# The caller's locale counts for nothing: the tools the tests use work in UTF-8.
export LC_ALL=C.UTF-8
unset LANGUAGE
tirk=$(realpath "$1")
source_dir=$(realpath "$2")
. "$source_dir/tests/lib/screen.sh"

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
chmod 755 "$dir"
