#!/usr/bin/env bash
# Writes under ROOT a sysfs tree (sys/ and dev/) shaped as the VM bench's
# default topology: two virtio-scsi hosts behind PCI devices with one disk
# each, and two scsi_debug hosts with one array controller each. It holds the
# attributes quarnell-cli (--sysfs-root ROOT) and lsscsi (--sysfsroot ROOT/sys)
# read, so that both can be counted natively on the same machine.
#   sysfs_tree.sh ROOT
set -euo pipefail
r=$1
rm -rf "$r"
mkdir -p "$r/dev" "$r/sys/class/scsi_host" "$r/sys/bus/scsi/devices"
w() { mkdir -p "$(dirname "$r/$1")"; printf '%b' "$2" > "$r/$1"; }
# host N PROC_NAME PARENT
host() {
  mkdir -p "$r/$3/host$1/scsi_host/host$1"
  ln -s "../../devices/${3#sys/devices/}/host$1/scsi_host/host$1" "$r/sys/class/scsi_host/host$1"
  ln -s "../../../host$1" "$r/$3/host$1/scsi_host/host$1/device"
  w "$3/host$1/scsi_host/host$1/proc_name" "$2\n"
  w "$3/host$1/scsi_host/host$1/max_sectors" "1024\n"
  w "$3/host$1/scsi_host/host$1/sg_tablesize" "128\n"
}
# device H:C:T:L PARENT TYPE VENDOR MODEL REV DRIVER SG BLOCK
device() {
  local d="$2/host${1%%:*}/target${1%:*}/$1"
  mkdir -p "$r/$d/scsi_generic/$8" "$r/sys/bus/scsi/drivers/$7"
  ln -s "../../../devices/${d#sys/devices/}" "$r/sys/bus/scsi/devices/$1"
  w "$d/type" "$3\n"; w "$d/vendor" "$4\n"; w "$d/model" "$5\n"; w "$d/rev" "$6\n"
  w "$d/scsi_level" "6\n"; w "$d/device_blocked" "0\n"; w "$d/state" "running\n"
  printf "\\x$(printf %02x "$3")\\x00\\x05\\x02\\x1f\\x00\\x00\\x00%-8s%-16s%-4s" "$4" "$5" "$6" > "$r/$d/inquiry"
  [ -z "$7" ] || ln -s "../../../bus/scsi/drivers/$7" "$r/$d/driver"
  if [ -n "$9" ]; then
    w "$d/block/$9/queue/max_hw_sectors_kb" "512\n"
    w "$d/block/$9/queue/dma_alignment" "511\n"
    w "$d/block/$9/dev" "8:0\n"
    : > "$r/dev/$9"
  fi
  w "$d/scsi_generic/$8/dev" "21:0\n"
  : > "$r/dev/$8"
}
for slot in 04 05; do
  w "sys/devices/pci0000:00/0000:00:$slot.0/vendor" "0x1af4\n"
  w "sys/devices/pci0000:00/0000:00:$slot.0/device" "0x1004\n"
  w "sys/devices/pci0000:00/0000:00:$slot.0/class" "0x010000\n"
done
host 0 virtio_scsi "sys/devices/pci0000:00/0000:00:04.0/virtio1"
host 1 virtio_scsi "sys/devices/pci0000:00/0000:00:05.0/virtio2"
host 2 scsi_debug "sys/devices/pseudo_0/adapter0"
host 3 scsi_debug "sys/devices/pseudo_0/adapter1"
device 0:0:0:0 "sys/devices/pci0000:00/0000:00:04.0/virtio1" 0 QUANTEV QTV7300 2.5+ sd sg0 sda
device 1:0:0:0 "sys/devices/pci0000:00/0000:00:05.0/virtio2" 0 QEMU "QEMU HARDDISK" 2.5+ sd sg1 sdb
device 2:0:0:0 "sys/devices/pseudo_0/adapter0" 12 BELQUOR "BELQUOR CTL-12" 3.04 "" sg2 ""
device 3:0:0:0 "sys/devices/pseudo_0/adapter1" 12 BELQUOR "BELQUOR CTL-12" 3.04 "" sg3 ""
