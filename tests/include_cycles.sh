# No circle of files in src/: a file (its .h and .cpp together) that includes
# another's header depends on it, and no file depends on itself through
# others. tsort finds a loop among the pairs and names its files.
# Usage: bash include_cycles.sh <tirk binary> <source dir>
set -euo pipefail
source_dir=$(realpath "$2")
cd "$source_dir/src"
pairs=$(
    find . -name '*.h' -o -name '*.cpp' | sort | while read -r path; do
        file=${path#./}
        file=${file%.*}
        sed -n 's/^#include "\(.*\)\.h".*/\1/p' "$path" | while read -r used; do
            [ "$used" = "$file" ] || echo "$file $used"
        done
    done | sort -u
)
if ! loops=$(printf '%s\n' "$pairs" | tsort 2>&1 >/dev/null) || [ -n "$loops" ]; then
    echo "include_cycles: files in src/ include each other in a circle:" >&2
    echo "$loops" >&2
    exit 1
fi
