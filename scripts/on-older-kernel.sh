#!/usr/bin/env bash
# Runs a command in the project tree on Debian 12's own kernel (Linux 6.1),
# inside a virtual machine, and ends with the command's status:
#
#   bash scripts/on-older-kernel.sh COMMAND...
#   (e.g. make timeline ARGS="--setting all-pipe --out build/timeline-6.1",
#    or bash tools/test.sh timeline)
#
# What for: the timeline reads the kernel's record of a run, and kernels
# record a run differently (Linux 7 gives sys_enter_write the first bytes of
# each write, 6.1 does not; a record of the program alone on 6.1 holds no
# thread's sched_process_exit). This shows, on a real 6.1 kernel, that
# `make timeline` and the tools' tests work there too, and it is how the
# records in tools/perf/tests/records/linux-6.1/ and tools/page/records/linux-6.1/
# were made; and since 6.1's fair scheduler is CFS, not EEVDF, it is where the
# one is seen beside the other (the kept records' timeline and policies). It is not part of
# CI (a run of the timeline's tests takes minutes in an emulated guest): it is
# run by hand when the recording or the reading of a record changes.
#
# The first run builds the guest into build/older-kernel/ (here in about 4
# minutes, 1.9 GB on disk): a Debian 12 system made with mmdebstrap from
# Debian's mirror (the stable release with its updates and security fixes)
# with the kernel (linux-image-amd64), perf (linux-perf), bpftrace, Python with
# matplotlib, Pillow, rich and Jinja2 (the kept records' READMEs), util-linux, and make, CMake, Ninja and g++, so
# that `make` finds the program built and goes on; then a file system image
# of it, with the kernel and its initramfs beside it and the versions in
# versions.txt. Later runs reuse it (a change to what it holds, here, builds
# it anew). Every run boots it with qemu, the project tree shared in with 9p
# at the same path as here (the guest writes into it as root), the image
# itself never changed (its writes go to a temporary overlay), runs COMMAND
# there as root in the tree with no network, prints what it printed (kept in
# build/older-kernel/run/output) and powers off. The guest's console is in
# build/older-kernel/run/console.log. The command sees VLAKNA_GUEST, which
# says what the guest is (the kept records' READMEs say it), and
# VLAKNA_COMMIT, the tree's commit (the guest has no git).
#
# Needs root (for mmdebstrap, the 9p share and perf in the guest). Installs
# qemu-system-x86, mmdebstrap and e2fsprogs when missing (scripts/apt-install.sh);
# apart from them it writes only into build/older-kernel/, and COMMAND writes
# what it writes into the tree (`make` in the guest runs CMake's configure
# step of build/release again, with the same compiler at the same paths).
#
# Settings, in the environment: OLDER_KERNEL_CPUS (the guest's processors:
# this machine's, 2 to 4), OLDER_KERNEL_MEMORY (MiB, 4096), OLDER_KERNEL_TIMEOUT
# (seconds for the whole guest run, 3600), OLDER_KERNEL_ACCEL (kvm or tcg; by
# default kvm where it can boot the guest, see below).
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
guest=$repo/build/older-kernel
name=on-older-kernel

[ $# -gt 0 ] || { echo "usage: bash scripts/$name.sh COMMAND..." >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "$name: needs root (sudo bash scripts/$name.sh ...)" >&2; exit 2; }
case $repo in
*[[:space:]]*)
  echo "$name: the tree's path ($repo) must have no spaces: it goes on the guest's kernel command line" >&2
  exit 2
  ;;
esac

need=()
command -v qemu-system-x86_64 >/dev/null || need+=(qemu-system-x86)
command -v mmdebstrap >/dev/null || need+=(mmdebstrap)
command -v mke2fs >/dev/null || need+=(e2fsprogs)
bash "$repo/scripts/apt-install.sh" "${need[@]}"

# What the guest holds. Debian 12 is "bookworm".
suite=bookworm
packages=(
  linux-image-amd64 linux-perf bpftrace python3 python3-matplotlib python3-pil python3-rich python3-jinja2 util-linux
  mount kmod make cmake ninja-build g++
)

# The guest's first process: it mounts what the tools need and the project
# tree, then runs the steps that this script writes for each run into the tree.
boot_init='#!/bin/bash
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
mountpoint -q /proc || mount -t proc proc /proc
mountpoint -q /sys || mount -t sysfs sysfs /sys
mountpoint -q /dev || mount -t devtmpfs devtmpfs /dev
mkdir -p /dev/pts /dev/shm
mountpoint -q /dev/pts || mount -t devpts -o gid=5,mode=620 devpts /dev/pts
mount -t tmpfs tmpfs /dev/shm
mount -t tmpfs tmpfs /tmp
mount -t tmpfs tmpfs /run
mount -t tracefs tracefs /sys/kernel/tracing
mount -t debugfs debugfs /sys/kernel/debug
tree=$(sed -n "s/.*vlakna_tree=\([^ ]*\).*/\1/p" /proc/cmdline)
modprobe 9pnet_virtio && modprobe 9p && mkdir -p "$tree" &&
  mount -t 9p -o trans=virtio,version=9p2000.L,msize=1048576,cache=mmap project "$tree" &&
  bash "$tree/build/older-kernel/run/steps.sh"
echo "guest: the steps could not be run" >&2
sync
echo o > /proc/sysrq-trigger
sleep 60
'
stamp=$(printf '%s\n' "$suite" "${packages[*]}" "$boot_init" | sha256sum | cut -c1-16)

build_guest() {
  echo "$name: building the guest into $guest (once)"
  rm -rf "$guest"
  mkdir -p "$guest/tmp"
  local root=$guest/root
  # No mirror named: mmdebstrap takes Debian's own, with the stable release's
  # updates and security fixes.
  TMPDIR=$guest/tmp mmdebstrap --variant=apt --include="$(IFS=,; echo "${packages[*]}")" \
    "$suite" "$root"
  printf '%s' "$boot_init" > "$root/sbin/vlakna-init"
  chmod 755 "$root/sbin/vlakna-init"
  local kernel
  kernel=$(cd "$root/boot" && ls vmlinuz-* | sort -V | tail -n 1)
  cp "$root/boot/$kernel" "$guest/vmlinuz"
  cp "$root/boot/initrd.img-${kernel#vmlinuz-}" "$guest/initrd.img"
  dpkg-query --admindir="$root/var/lib/dpkg" -W -f '${Package} ${Version}\n' \
    "linux-image-${kernel#vmlinuz-}" linux-perf python3 python3-matplotlib > "$guest/versions.txt"
  local megabytes
  megabytes=$(($(du -sm "$root" | cut -f1) + 1024))
  mke2fs -q -t ext4 -L vlakna-guest -d "$root" "$guest/root.img.part" "${megabytes}M"
  mv "$guest/root.img.part" "$guest/root.img"
  rm -rf "$root" "$guest/tmp"
  echo "$stamp" > "$guest/built"
  echo "$name: the guest holds:"
  sed 's/^/  /' "$guest/versions.txt"
}

[ "$(cat "$guest/built" 2>/dev/null)" = "$stamp" ] || build_guest

cpus=${OLDER_KERNEL_CPUS:-$(nproc)}
[ "$cpus" -ge 2 ] || cpus=2
[ -n "${OLDER_KERNEL_CPUS:-}" ] || [ "$cpus" -le 4 ] || cpus=4
# KVM where it can run an ordinary kernel. A KVM of PVM (the kvm_pvm module,
# for nested machines) runs only kernels built as PVM guests: Debian's hangs
# at its first instructions there, so the guest is emulated instead (TCG, a
# thread a processor), many times slower.
accel=${OLDER_KERNEL_ACCEL:-}
if [ -z "$accel" ]; then
  accel=tcg
  [ -w /dev/kvm ] && ! [ -d /sys/module/kvm_pvm ] && accel=kvm
fi
case $accel in
kvm) machine_options=(-machine q35 -accel kvm -cpu host) ;;
tcg) machine_options=(-machine q35 -accel tcg,thread=multi -cpu max) ;;
*) echo "$name: OLDER_KERNEL_ACCEL is kvm or tcg, not $accel" >&2; exit 2 ;;
esac

# This run's steps, in the guest: the command in the tree, its output and
# status into the tree, then off.
run=$guest/run
rm -rf "$run"
mkdir -p "$run"
printf -v command '%q ' "$@"
case $accel in
kvm) help="with hardware help (KVM)" ;;
*) help="emulated without hardware help (qemu's TCG)" ;;
esac
cat > "$run/steps.sh" << EOF
export HOME=/root LANG=C.UTF-8 TERM=dumb
export VLAKNA_GUEST=$(printf '%q' "a qemu guest of $cpus processors $help")
export VLAKNA_COMMIT=$(git -C "$repo" describe --always --dirty 2>/dev/null || true)
status=0
cd $(printf '%q' "$repo") && { $command; } < /dev/null > $(printf '%q' "$run/output") 2>&1 || status=\$?
echo "\$status" > $(printf '%q' "$run/status")
sync
echo o > /proc/sysrq-trigger
sleep 60
EOF
: > "$run/output"

read -r image version < "$guest/versions.txt"
echo "$name: on Linux ${image#linux-image-} ($version) in a guest of $cpus processors ($accel): $*"
timeout "${OLDER_KERNEL_TIMEOUT:-3600}" qemu-system-x86_64 "${machine_options[@]}" \
  -smp "$cpus" -m "${OLDER_KERNEL_MEMORY:-4096}" -nodefaults -display none -no-reboot \
  -kernel "$guest/vmlinuz" -initrd "$guest/initrd.img" \
  -append "console=ttyS0 root=/dev/vda rw init=/sbin/vlakna-init panic=-1 quiet vlakna_tree=$repo" \
  -drive "file=$guest/root.img,format=raw,if=virtio,snapshot=on" \
  -virtfs "local,path=$repo,mount_tag=project,security_model=passthrough,multidevs=remap" \
  -device virtio-rng-pci \
  -serial "file:$run/console.log" &
machine=$!
trap 'kill "$machine" 2>/dev/null || true' EXIT # timeout passes it on to qemu
tail -f -n +1 --pid="$machine" "$run/output" &
shown=$!
status=0
wait "$machine" || status=$?
wait "$shown" || true
if ! [ -s "$run/status" ]; then
  echo "$name: the guest ended (status $status) without running the command; its console:" >&2
  tail -n 30 "$run/console.log" >&2
  exit 125
fi
exit "$(cat "$run/status")"
