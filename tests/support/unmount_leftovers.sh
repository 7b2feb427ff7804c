#!/usr/bin/env bash
# Unmounts whatever the NTFS tests left mounted (a crashed test runs no destructor).
awk '{print $5}' /proc/self/mountinfo | grep '^/tmp/tessivar-tests/' | sort -r | while read -r m; do
  umount "$m" 2>/dev/null || umount -l "$m" 2>/dev/null || true
done
exit 0
