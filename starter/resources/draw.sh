#!/bin/sh
# Draws the pictures of Tovrin's resources (ImageMagick). The PNG files are kept in
# the tree; run this again only to change them.
set -e
cd "$(dirname "$0")"
common="-depth 8 -background none -strip -define png:exclude-chunks=date,time"

# 128, the program's icon: a blue rounded square with a white start arrow.
convert -size 256x256 xc:none $common -fill '#1f6fc5' -draw 'roundrectangle 16,16 240,240 40,40' \
  -fill white -draw 'polygon 96,70 192,128 96,186' PNG32:tovrin.png
# 130, the icon of its configuration files: a page with braces.
convert -size 256x256 xc:none $common -fill white -stroke '#8a8a8a' -strokewidth 4 \
  -draw 'polygon 64,24 160,24 200,64 200,232 64,232' -fill '#d0d0d0' -draw 'polygon 160,24 160,64 200,64' \
  -stroke '#1f6fc5' -strokewidth 10 -fill none -draw 'polyline 118,104 98,104 98,136 86,144 98,152 98,184 118,184' \
  -draw 'polyline 146,104 166,104 166,136 178,144 166,152 166,184 146,184' PNG32:document.png
