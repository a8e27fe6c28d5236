#!/bin/sh
# gate-entry.sh WORKSPACE PLAN_JSON VERDICT_JSON
# Runs the release gate on the mounted workspace and writes its verdict. The
# gate program itself ("kinemora-gate", apps/kinemora-gate.cpp, taking the
# same three arguments) is installed into the image by the release that
# ships it; without it no verdict is written and the host reports that.
set -eu
. "/opt/ros/${ROS_DISTRO}/setup.sh"
if ! command -v kinemora-gate >/dev/null 2>&1; then
  echo "kinemora-gate is not installed in this image" >&2
  exit 127
fi
exec kinemora-gate "$1" "$2" "$3"
