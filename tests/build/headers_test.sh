#!/usr/bin/env bash
# The program's code reaches the platform's API alone: built as the program is, a file that
# includes a kit's back end does not build for want of the header, and one that includes the API
# builds. Usage: headers_test.sh BUILD_DIR
set -uo pipefail
build=$1
status=0
check() {  # TARGET HEADER EXPECTED(builds|missing)
  local output
  output=$(cmake --build "$build" --target "$1" 2>&1)
  local built=$?
  if [ "$3" = builds ] && [ $built -ne 0 ]; then
    echo "FAIL: $2 should build for the program:"; echo "$output" | tail -5; status=1
  elif [ "$3" = missing ] && { [ $built -eq 0 ] || ! grep -q "No such file" <<<"$output"; }; then
    echo "FAIL: $2 should be out of the program's reach:"; echo "$output" | tail -5; status=1
  else
    echo "ok: $2 $3"
  fi
}
check lvheader_probe_api '<media/MediaTrack.h>' builds
check lvheader_probe_media_kit '<media/decode/DecodeWorker.h>' missing
check lvheader_probe_media_back_end '<decode/DecodeWorker.h>' missing
check lvheader_probe_interface '<interface/QtPeers.h>' missing
check lvheader_probe_app '<app/GuiThread.h>' missing
exit $status
