#!/bin/sh
# Host stand-in: runs a command in private mount and UTS namespaces where a fixture node tree hides
# /sys/devices/system/node, a fixture device list hides /sys/bus/pci/devices, the host name is set,
# and a stub directory comes first on PATH.
# usage: host-run.sh NODE_TREE PCI_TREE HOSTNAME STUB_DIR WORKDIR COMMAND [ARG...]
set -eu
if [ "${RINGLAT_IN_NS:-}" != 1 ]; then
  RINGLAT_IN_NS=1 exec unshare --mount --uts --propagation private -- "$0" "$@"
fi
unset RINGLAT_IN_NS
nodes=$1 pci=$2 host=$3 stubs=$4 work=$5
shift 5
mount --bind "$nodes" /sys/devices/system/node
mount --bind "$pci" /sys/bus/pci/devices
printf %s "$host" > /proc/sys/kernel/hostname
PATH="$stubs:$PATH"
export PATH
cd "$work"
exec "$@"
