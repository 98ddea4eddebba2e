# Sourced by the stage scripts: moves to the source tree and names the build
# they check, build/$QEL32_PRESET (default: release, the README's build).
cd "$(dirname "${BASH_SOURCE[0]}")/.."
preset=${QEL32_PRESET:-release}
build=build/$preset
# ensure_built FILE: configures and builds the preset unless FILE is there.
ensure_built() {
  [ -e "$build/$1" ] || { cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset"; }
}
