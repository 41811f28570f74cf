# Sourced by the build scripts: the options they share.
#   -j N, -jN      build (and test) jobs; else $CMAKE_BUILD_PARALLEL_LEVEL, else
#                  one per core (cmake --build and ctest read the exported value)
#   --no-install   installs no Debian packages (as TETHRA_SKIP_INSTALL=1 does)
# take_option reads one of them from the arguments given to it and sets
# TAKEN to the number of arguments it used; it fails on any other argument.
: "${CMAKE_BUILD_PARALLEL_LEVEL:=$(nproc 2>/dev/null || echo 2)}"
export CMAKE_BUILD_PARALLEL_LEVEL
NO_INSTALL=${TETHRA_SKIP_INSTALL:-}

take_option() {
    case $1 in
        --no-install) NO_INSTALL=1; TAKEN=1; return 0 ;;
        -j) [ $# -ge 2 ] || { echo "-j needs a number" >&2; exit 2; }
            CMAKE_BUILD_PARALLEL_LEVEL=$2; TAKEN=2 ;;
        -j*) CMAKE_BUILD_PARALLEL_LEVEL=${1#-j}; TAKEN=1 ;;
        *) return 1 ;;
    esac
    case $CMAKE_BUILD_PARALLEL_LEVEL in
        ""|*[!0-9]*|0) echo "-j needs a number of jobs, not '$CMAKE_BUILD_PARALLEL_LEVEL'" >&2; exit 2 ;;
    esac
    export CMAKE_BUILD_PARALLEL_LEVEL
}

# Installs the Debian packages unless asked not to.
install_packages() {
    [ -n "$NO_INSTALL" ] || sh scripts/install-deps.sh
}
