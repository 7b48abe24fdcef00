#!/usr/bin/env bash
# Boots Debian's kernel under QEMU (software emulation) with quarnell-cli in a
# small initramfs, against real kernel SCSI hosts: two virtio-scsi HBAs (one
# disk whose inquiry names a supported controller model, one plain disk) and
# scsi_debug hosts of type-12 devices. In the one boot the guest then builds
# further topologies at run time through scsi_debug's driver attributes: CD-ROMs
# on one host before disks at the same addresses on the next, a host of 64
# LUNs before a host of controllers, more than 19 hosts, and sparse host
# numbers after the second HBA is removed, and last a controller claimed by
# the tape driver whose node another program holds. For each it prints the tool's view,
# sysfs's, and for every device the tool's VPD page 0x80 beside sg3_utils'
# from that device's own node; on the first, devices, list and a refused flash
# are also recorded and replayed from their recordings. It powers off at the
# end; the console goes to LOG.
#   boot-vm.sh QUARNELL_CLI LOG [bench HELLO]
# With "bench" the guest times instead, each figure beside its referee and in
# turn with it: TEST UNIT READY round trips through quarnell-cli and through a
# bare SG_IO loop (bench/vm/tur_floor.c) on the same device, 7 rounds of
# 10,000; discovery (quarnell-cli devices) beside sg3_utils' lsscsi -g, 20
# runs each, on the base topology and on one of 260 LUNs; and quarnell-cli
# --version beside HELLO, a C++ hello world built as it is. The discovery and
# start-up runs are repeated with address-space randomisation off.
set -euo pipefail
cli=$1
log=$2
mode=${3:-test}
hello=${4:-}

kver=$(ls /lib/modules | sort -V | tail -1)
kernel=/boot/vmlinuz-$kver
for need in qemu-system-x86_64 busybox sg_vpd sg_turs lsscsi cpio; do
  command -v "$need" >/dev/null || { echo "missing: $need" >&2; exit 2; }
done
[ -r "$kernel" ] || { echo "missing: $kernel" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
mkdir -p "$root"/{bin,dev,proc,sys,tmp,lib/modules}

# busybox, our binary, the referee, and the libraries they load.
cp "$(command -v busybox)" "$root/bin/busybox"
cp "$cli" "$root/bin/quarnell-cli"
cp "$(command -v sg_vpd)" "$root/bin/sg_vpd"
cp "$(command -v sg_turs)" "$root/bin/sg_turs"
# The referee keeps its full path: busybox's shell runs its own, different
# lsscsi applet for the bare name.
mkdir -p "$root/usr/bin"
cp "$(command -v lsscsi)" "$root/usr/bin/lsscsi"
echo "$mode" > "$root/mode"
binaries="$cli $(command -v sg_vpd) $(command -v sg_turs) $(command -v lsscsi)"
# A program holding a device node open, as another user of the device would.
cc -O2 -Wall -Wextra -Werror -static -o "$root/bin/hold_node" "$(dirname "$0")/hold_node.c"
if [ "$mode" = bench ]; then
  # The floor and the timer, built static from bench/vm, and the referee for
  # start-up.
  bench_sources=$(dirname "$0")/../../bench/vm
  for tool in tur_floor interleave; do
    cc -O2 -Wall -Wextra -Werror -static -o "$root/bin/$tool" "$bench_sources/$tool.c"
  done
  cp "$hello" "$root/bin/hello"
  binaries="$binaries $hello"
fi
for binary in $binaries; do
  for lib in $(ldd "$binary" | grep -o '/[^ ]*'); do
    mkdir -p "$root$(dirname "$lib")"
    cp -L "$lib" "$root$lib"
  done
done

# The modules in load order, each once.
modules=""
for module in virtio_pci virtio_scsi sd_mod sr_mod st sg scsi_debug; do
  modules="$modules $(modprobe -S "$kver" --show-depends "$module" | awk '/^insmod/ {print $2}')"
done
order=""
for path in $modules; do
  case " $order " in *" $path "*) ;; *) order="$order $path" ;; esac
done
for path in $order; do
  cp "$path" "$root/lib/modules/"
  echo "$(basename "$path")" >> "$root/lib/modules/order"
done

cat > "$root/init" <<'INIT'
#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
echo 0 > /proc/sys/kernel/printk
for m in $(cat /lib/modules/order); do
  case $m in
    # The kernel reads the quotes itself: a product name with a blank.
    scsi_debug.ko) insmod /lib/modules/$m delay=0 add_host=2 num_tgts=1 max_luns=1 ptype=12 inq_vendor=BELQUOR 'inq_product="BELQUOR CTL-12"' inq_rev=3.04 ;;
    *) insmod /lib/modules/$m ;;
  esac
done
i=0
while [ $i -lt 50 ] && [ "$(ls /sys/class/scsi_generic 2>/dev/null | wc -l)" -lt 4 ]; do sleep 0.2; i=$((i+1)); done
run() { name=$1; shift; echo "=== BEGIN $name"; "$@"; rc=$?; echo "=== END $name rc=$rc t=$(cut -d' ' -f1 /proc/uptime)"; }
sd=/sys/bus/pseudo/drivers/scsi_debug
hosts() { ls /sys/class/scsi_host | sed 's/^host//' | sort -n; }
# Waits until the SCSI devices number $1 and those with a class-driver block
# node $2 (the scans and the sd/sr probes run asynchronously), at most $3
# fifths of a second (100 when not given).
settle() {
  i=0
  while [ $i -lt "${3:-100}" ]; do
    n=$(ls -d /sys/bus/scsi/devices/*:*:*:* 2>/dev/null | wc -l)
    b=$(ls -d /sys/bus/scsi/devices/*:*:*:*/block/* 2>/dev/null | wc -l)
    g=$(ls /sys/class/scsi_generic 2>/dev/null | wc -l)
    [ "$n" -eq "$1" ] && [ "$b" -eq "$2" ] && [ "$g" -eq "$1" ] && return 0
    sleep 0.2; i=$((i+1))
  done
  echo "settle: $n devices, $b block nodes, $g generic nodes; wanted $1 and $2"
}
# scsi_debug hosts from now on: peripheral type, LUNs, product text, then add.
add_hosts() {
  echo "$1" > $sd/ptype; echo "$2" > $sd/max_luns
  echo "$3" > /sys/module/scsi_debug/parameters/inq_product
  echo "$4" > $sd/add_host
}
# The tool's and sysfs's view of the machine as it stands.
view() {
  run "hosts $1" hosts
  run "sysfs $1" sh -c 'for d in /sys/bus/scsi/devices/*:*:*:*; do read v < $d/vendor; read m < $d/model; read r < $d/rev; echo "${d##*/}|$v|$m|$r"; done'
  run "devices $1" sh -c 'quarnell-cli devices --json 2>/dev/null'
  run "list $1" sh -c 'quarnell-cli list --json 2>/dev/null'
}
# The tool's copy of the machine as it stands, and the tool's views of the
# machine and of the copy, taken after a view has cleared the unit attentions.
copy() {
  run "snapshot $1" sh -c 'quarnell-cli snapshot > /tmp/site.json'
  run "host devices $1" sh -c 'quarnell-cli devices --json 2>/dev/null'
  run "host list $1" sh -c 'quarnell-cli list --json 2>/dev/null'
  run "copy devices $1" sh -c 'quarnell-cli --lab-file /tmp/site.json devices --json 2>/dev/null'
  run "copy list $1" sh -c 'quarnell-cli --lab-file /tmp/site.json list --json 2>/dev/null'
}
# VPD page 0x80 of every device through the tool, each sent by its
# port:path:target:lun, and, as referee, through sg3_utils on each device's
# own generic node. route GROUP [HOST "LUNS"]: on that host only those LUNs
# get a referee (a sample, to keep the run short).
# Of the tool's print-out only each device's line and its last hex dump (the
# data) go to the console, which is slow.
route_tool() {
  quarnell-cli diag vpd 80 --device all 2>&1 | awk '
    /^--- device / { printf "%s", rows; rows = ""; print; next }
    /^ [0-9A-F][0-9A-F][0-9A-F]  / { if (substr($0, 2, 3) == "000") rows = ""; rows = rows $0 "\n"; next }
    END { printf "%s", rows }'
}
route() {
  run "route $1" route_tool
  ports=$(hosts)
  for d in /sys/bus/scsi/devices/*:*:*:*; do
    a=${d##*/}; h=${a%%:*}; rest=${a#*:}; lun=${a##*:}
    if [ -n "$2" ] && [ "$h" = "$2" ]; then
      case " $3 " in *" $lun "*) ;; *) continue ;; esac
    fi
    p=0; for x in $ports; do [ "$x" = "$h" ] && break; p=$((p+1)); done
    for g in $d/scsi_generic/*; do g=${g##*/}; done
    run "referee $1 $p:$rest" sg_vpd -p sn -HHH /dev/$g
  done
}

if [ "$(cat /mode)" = bench ]; then
  node=$(basename /sys/bus/scsi/devices/2:0:0:0/scsi_generic/*)
  quarnell-cli diag clear-ua --device 2:0:0:0 >/dev/null 2>&1
  # TEST UNIT READY: the bare loop and the tool in turn, 7 rounds of 10,000.
  r=0
  while [ $r -lt 7 ]; do
    run "tur floor $r" tur_floor /dev/$node 10000
    run "tur quarnell $r" quarnell-cli bench-tur --count 10000 --device 2:0:0:0
    r=$((r+1))
  done
  # Discovery beside lsscsi -g and start-up beside a hello world, each pair
  # in turn, with address-space randomisation as it comes and then off.
  pairs() {
    run "luns $1" sh -c 'ls -d /sys/bus/scsi/devices/*:*:*:* | wc -l'
    run "referee lsscsi $1" /usr/bin/lsscsi -g
    run "discovery $1" interleave 20 "/usr/bin/lsscsi -g" "/bin/quarnell-cli devices"
    echo 0 > /proc/sys/kernel/randomize_va_space
    run "discovery $1 no-aslr" interleave 20 "/usr/bin/lsscsi -g" "/bin/quarnell-cli devices"
    echo 2 > /proc/sys/kernel/randomize_va_space
  }
  run "start-up" interleave 20 /bin/hello "/bin/quarnell-cli --version"
  echo 0 > /proc/sys/kernel/randomize_va_space
  run "start-up no-aslr" interleave 20 /bin/hello "/bin/quarnell-cli --version"
  echo 2 > /proc/sys/kernel/randomize_va_space
  pairs default
  echo 8 > $sd/num_tgts
  add_hosts 3 4 "LAB PROCESSOR" 8
  settle 260 2 1500
  pairs large
  echo "=== DONE"
  poweroff -f
fi

# Base: two virtio-scsi HBAs, two scsi_debug hosts of array controllers.
# A fresh scsi_debug device first reports its power-on unit attention.
run tur quarnell-cli diag tur --device 2:0:0:0
# Its attention reported, the device answers a run of them GOOD: the
# prepared command's own path, on the kernel.
run "tur repeated" quarnell-cli bench-tur --count 50 --device 2:0:0:0
view base
# The referee: what sg3_utils reads from each device's VPD pages.
for sg in /sys/class/scsi_generic/*; do
  node=$(basename $sg)
  run "serial $node" sg_vpd -p sn /dev/$node
  run "identifier $node" sh -c "sg_vpd -p di -r /dev/$node | od -An -tx1 -v"
done
route base
dd if=/dev/zero of=/tmp/fw.bin bs=65536 count=1 2>/dev/null
run "flash 1" quarnell-cli flash /tmp/fw.bin --controller 1
run "flash 2" quarnell-cli flash /tmp/fw.bin --controller 2
run "reset 2" quarnell-cli reset --controller 2 --yes
# The same runs recorded on the kernel, then answered from their recordings.
for v in devices list flash; do
  case $v in flash) args="flash /tmp/fw.bin --controller 1" ;; *) args=$v ;; esac
  run "recorded $v" sh -c "quarnell-cli --record /tmp/$v.rec $args 2>&1"
  run "replayed $v" sh -c "quarnell-cli --replay /tmp/$v.rec $args 2>&1"
done
copy base
# An update rehearsed on a copy of the host fails as the real flash did.
run "rehearse 1" quarnell-cli update /tmp/fw.bin --model QTV7300 --controller 1 --dry-run

# CD-ROMs (sr) on one host, disks at the same addresses on the next.
# Each host is added once the one before it is scanned: the type and LUN count
# are read while a host is scanned.
echo -2 > $sd/add_host
add_hosts 5 2 "LAB CD-ROM" 1
settle 4 4
add_hosts 0 2 "LAB DISK" 1
settle 6 6
view cdrom
route cdrom

# A host of 64 LUNs before a host of array controllers.
echo -2 > $sd/add_host
add_hosts 3 64 "LAB PROCESSOR" 1
settle 66 2
add_hosts 12 2 "BELQUOR CTL-12" 1
settle 68 2
# scsi_debug answers no LUN past its current count: the 64 LUNs answer again.
echo 64 > $sd/max_luns
view many
copy many
route many 2 "0 1 31 62 63"

# More than 19 hosts, then sparse host numbers once the second HBA is gone.
echo -2 > $sd/add_host
add_hosts 12 1 "BELQUOR CTL-12" 20
settle 22 2
view hosts
echo 1 > /sys/bus/pci/devices/0000:00:05.0/remove
settle 21 1
view sparse
copy sparse
route sparse

# A controller claimed by a class driver whose node another program holds:
# a type-1 (tape) unit whose inquiry names a controller model, its tape node
# held open so that the tool's own open of it is refused (EBUSY). The tool
# reaches it all the same, through its generic node.
add_hosts 1 1 "BELQUOR CTL-12" 1
settle 22 1
i=0
while [ $i -lt 50 ] && [ ! -e /dev/nst0 ]; do sleep 0.2; i=$((i+1)); done
hold_node /dev/nst0 > /tmp/held 2>&1 &
holder=$!
i=0
while [ $i -lt 50 ] && [ ! -s /tmp/held ]; do sleep 0.2; i=$((i+1)); done
run "tape held" cat /tmp/held
# The tape's port: its host's place among the hosts (a freed host number is
# given again, so the new host need not be the last).
for d in /sys/bus/scsi/devices/*:*:*:*; do [ "$(cat $d/type)" = 1 ] && a=${d##*/}; done
p=0; for x in $(hosts); do [ "$x" = "${a%%:*}" ] && break; p=$((p+1)); done
tape=$p:${a#*:}
run "tape devices" sh -c 'quarnell-cli devices --json 2>/dev/null'
run "tape inquiry" quarnell-cli diag inquiry --device $tape
run "tape tur" quarnell-cli diag tur --device $tape
run "tape list" sh -c 'quarnell-cli list --json 2>/dev/null'
kill $holder
echo "=== DONE"
poweroff -f
INIT
chmod +x "$root/init"
(cd "$root" && find . | cpio -o -H newc --quiet | gzip -1) > "$work/initrd.gz"

truncate -s 16M "$work/disk.img"
truncate -s 4M "$work/disk2.img"
timeout 900 qemu-system-x86_64 -machine pc,accel=tcg -m 1024 -nographic -no-reboot \
  -kernel "$kernel" -initrd "$work/initrd.gz" -append "console=ttyS0 quiet loglevel=0 panic=-1" \
  -device virtio-scsi-pci,id=vscsi0,addr=0x4 \
  -drive if=none,id=disk0,file="$work/disk.img",format=raw \
  -device scsi-hd,bus=vscsi0.0,drive=disk0,vendor=QUANTEV,product=QTV7300,serial=QVM0001,wwn=0x5000c50012345678 \
  -device virtio-scsi-pci,id=vscsi1,addr=0x5 \
  -drive if=none,id=disk1,file="$work/disk2.img",format=raw \
  -device scsi-hd,bus=vscsi1.0,drive=disk1,serial=QVM0002 \
  > "$log" 2>&1 < /dev/null || true
tr -d '\r' < "$log" > "$log.tmp" && mv "$log.tmp" "$log"
grep -q '^=== DONE' "$log"
