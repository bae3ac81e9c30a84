#!/bin/sh
# Re-renders the raster pictures of ui/public/ from the SVG sources kept here.
# Needs rsvg-convert (librsvg2-bin) and ffmpeg.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
pub="$here/../public"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

png() { # source width height target
  rsvg-convert -w "$2" -h "$3" "$here/$1" -o "$pub/$4"
}

png brand/quorvane-icon.svg 48 48 brand/quorvane-icon-48.png
png brand/quorvane-icon.svg 64 64 brand/quorvane-icon-64.png
png brand/quorvane-icon.svg 512 512 brand/quorvane-icon.png

png teaching-assets/teacher-avatar.svg 256 256 teaching-assets/teacher-avatar.png
png teaching-assets/student_icon.svg 128 128 teaching-assets/student_icon.png
png teaching-assets/empty-folder-hero.svg 640 440 teaching-assets/empty-folder-hero.png
png teaching-assets/empty-folder.svg 320 240 teaching-assets/empty-folder.png
cp "$here/teaching-assets/empty-folder.svg" "$pub/teaching-assets/empty-folder.svg"

# JPEG has no transparency: flatten onto white first.
rsvg-convert -w 640 -h 440 -b white "$here/teaching-assets/empty-folder-hero.svg" -o "$tmp/hero.png"
ffmpeg -loglevel error -y -i "$tmp/hero.png" -q:v 3 "$pub/teaching-assets/empty-folder-hero.jpg"

png class-memory-hero.svg 640 400 homeroom-memory/class-memory-hero.png
