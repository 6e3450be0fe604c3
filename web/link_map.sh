#!/bin/sh
# A link's launcher that keeps its standard output, the linker's map (-Wl,--print-map), in a file:
#   link_map.sh MAP LINK-COMMAND...
# The module it links is the same, byte for byte, as without the map.
map=$1
shift
exec "$@" >"$map"
