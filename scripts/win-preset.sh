# The build directory of a Windows preset, for the scripts that take one:
# kv_preset_build win32 sets kv_preset_build_dir to build-win, win64 to
# build-win64; any other name returns 1.
kv_preset_build() {
  case "$1" in
  win32) kv_preset_build_dir=build-win ;;
  win64) kv_preset_build_dir=build-win64 ;;
  *) return 1 ;;
  esac
}
