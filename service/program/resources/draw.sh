#!/bin/sh
# Draws the pictures of quillet's resources (ImageMagick). The PNG files are kept
# in the tree; run this again only to change them.
set -e
cd "$(dirname "$0")"
common="-depth 8 -background none -strip -define png:exclude-chunks=date,time"

# 201: a dark round button with a left chevron.
convert -size 96x96 xc:none $common -fill '#202020e0' -draw 'circle 48,48 48,4' \
  -stroke white -strokewidth 8 -fill none -draw 'polyline 56,26 34,48 56,70' PNG32:arrow_button.png
# 202: a generic picture: a framed landscape with a sun.
convert -size 246x195 xc:'#dfe6ee' $common -fill '#9fb3c8' -draw 'rectangle 10,10 235,184' \
  -fill '#f2c14e' -draw 'circle 185,55 185,33' \
  -fill '#4f7a5a' -draw 'polygon 10,184 85,80 150,184' -fill '#3d6147' -draw 'polygon 95,184 165,105 235,184' \
  PNG32:placeholder.png
# 203: a folder.
convert -size 256x256 xc:none $common -fill '#e0a93b' -draw 'roundrectangle 24,60 120,110 10,10' \
  -fill '#f3c15a' -draw 'roundrectangle 24,84 232,212 12,12' PNG32:folder.png
# 205: a document with a folded corner.
convert -size 256x256 xc:none $common -fill white -stroke '#8a8a8a' -strokewidth 4 \
  -draw 'polygon 64,24 160,24 200,64 200,232 64,232' -fill '#d0d0d0' -draw 'polygon 160,24 160,64 200,64' \
  -stroke '#b0b0b0' -strokewidth 6 -draw 'line 88,110 176,110' -draw 'line 88,140 176,140' -draw 'line 88,170 150,170' \
  PNG32:document.png
# 206: a phone.
convert -size 256x256 xc:none $common -fill '#2b2b2b' -draw 'roundrectangle 76,16 180,240 16,16' \
  -fill '#7fb2e5' -draw 'rectangle 86,40 170,206' -fill '#555555' -draw 'circle 128,222 128,214' PNG32:phone.png
# 207: a stack of photos.
convert -size 256x256 xc:none $common \
  -fill '#cfcfcf' -stroke '#7a7a7a' -strokewidth 3 -draw 'polygon 50,70 200,40 222,170 72,200' \
  -fill '#e8e8e8' -draw 'polygon 40,90 190,78 198,208 48,220' \
  -fill white -draw 'rectangle 30,96 210,226' -stroke none -fill '#6c9bd2' -draw 'rectangle 42,108 198,196' \
  -fill '#4f7a5a' -draw 'polygon 42,196 100,140 150,196' -fill '#f2c14e' -draw 'circle 170,132 170,120' \
  PNG32:photo_stack.png
# 208: a printer.
convert -size 256x256 xc:none $common -fill white -stroke '#7a7a7a' -strokewidth 3 -draw 'rectangle 72,28 184,100' \
  -fill '#4a4a4a' -stroke none -draw 'roundrectangle 28,92 228,196 14,14' \
  -fill white -stroke '#7a7a7a' -draw 'rectangle 72,160 184,232' -fill '#7ed957' -stroke none -draw 'circle 200,116 200,108' \
  PNG32:printer.png
