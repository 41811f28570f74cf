# Sourced by the build scripts: how many jobs a build (and ctest) runs.
# CMAKE_BUILD_PARALLEL_LEVEL as given, else one per core; take_jobs_option
# reads "-j N" or "-jN" from the arguments given to it and sets JOBS_SHIFT
# to the number of arguments it used.  cmake --build and ctest read the
# exported values.
: "${CMAKE_BUILD_PARALLEL_LEVEL:=$(nproc 2>/dev/null || echo 2)}"
export CMAKE_BUILD_PARALLEL_LEVEL

take_jobs_option() {
    case $1 in
        -j) [ $# -ge 2 ] || { echo "-j needs a number" >&2; exit 2; }
            CMAKE_BUILD_PARALLEL_LEVEL=$2; JOBS_SHIFT=2 ;;
        *) CMAKE_BUILD_PARALLEL_LEVEL=${1#-j}; JOBS_SHIFT=1 ;;
    esac
    case $CMAKE_BUILD_PARALLEL_LEVEL in
        ""|*[!0-9]*|0) echo "-j needs a number of jobs, not '$CMAKE_BUILD_PARALLEL_LEVEL'" >&2; exit 2 ;;
    esac
    export CMAKE_BUILD_PARALLEL_LEVEL
}
