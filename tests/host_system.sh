# shellcheck shell=sh
# Sourced by the checks that build or install in a system of their own: mount_host_system ROOT
# CHANGES makes the folder ROOT a system of this machine's own, in the mount namespace of the
# caller's own (unshare --mount), which throws it away when it ends: /usr, /etc and /var are this
# machine's under overlays whose changes go to CHANGES alone, /dev and /proc are bound from this
# machine's, and /tmp is empty. Nothing of it reaches this machine's own system.
mount_host_system() {
  root=$1 changes=$2
  mount --make-rprivate /
  for folder in usr etc var; do
    mkdir -p "$root/$folder" "$changes/$folder" "$changes/.work-$folder"
    mount -t overlay overlay \
      -o "lowerdir=/$folder,upperdir=$changes/$folder,workdir=$changes/.work-$folder" \
      "$root/$folder"
  done
  for folder in dev proc; do
    mkdir -p "$root/$folder"
    mount --rbind "/$folder" "$root/$folder"
  done
  for link in bin sbin lib lib64 lib32 libx32; do
    if [ -L "/$link" ] && [ ! -e "$root/$link" ]; then
      ln -s "$(readlink "/$link")" "$root/$link"
    fi
  done
  mkdir -p "$root/tmp" "$root/run"
  chmod 1777 "$root/tmp"
}
