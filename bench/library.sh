# The libraries of the whole-run benchmark, and the check that the floor
# program writes the tool's files. Sourced by bench/whole_run.sh and
# bench/floor_check.sh, which set $tool, $floor and $inputs (a folder holding
# the sample parts: CHAIR.SUF and CHAIR.BMP, and others) first; $part names
# the sample part check_library registers (CHAIR unless set).

# make_library <folder, an absolute path> <menu entries> <more categories> <unrelated files> <taken>
# A suite in <folder> (removed first), the last menu entry naming the user
# category that new parts go to, with <taken> (1 to 16) of its slots taken;
# before it on the menu, <more categories> full user categories (16 parts
# each, with their catalog list images) and shelf entries up to <menu
# entries> in all. With <unrelated files> above 0, each folder a run writes
# in (the suite folder, CATALOG, PARTS, SPARTS and the last category's
# folders) also holds that many unrelated files. A previous backup
# KEMUL1.BAK is there too. Beside the folder: <folder>.tpl with the files a
# run changes, <folder>.made with the paths a run makes, for restore.
make_library() {
  ml_lib=$1 ml_entries=$2 ml_more=$3 ml_unrelated=$4 ml_taken=$5
  ml_last=$((ml_more + 1))
  ml_shelves=$((ml_entries - ml_last))
  rm -rf "$ml_lib" "$ml_lib.tpl"
  mkdir -p "$ml_lib/CATALOG" "$ml_lib/PARTS" "$ml_lib/SPARTS" "$ml_lib.tpl/CATALOG"
  awk -v shelves="$ml_shelves" -v last="$ml_last" 'BEGIN {
    printf "; %d menu entries\r\n[KEMU-L1]\r\nCatalogDir=CATALOG\r\nPartsDir=PARTS\r\nSimplePartsDir=SPARTS\r\n\r\n", shelves + last
    printf "[RudirOdiverezi]\r\nMenuItems=%d\r\n", shelves + last
    for (i = 1; i <= shelves; i++) printf "Menu%d=Shelf%d,S%d.BMP,S%d\\S\r\n", i, i, i, i
    for (c = 1; c <= last; c++) printf "Menu%d=\203\206\201\133\203\125" "%d,U%d.BMP,U%d\\U%d\r\n", shelves + c, c, c, c, c
    printf "\r\n[Render]\r\nQuality=2\r\n"
  }' >"$ml_lib/KEMUL1.INI"
  cp "$ml_lib/KEMUL1.INI" "$ml_lib/KEMUL1.BAK"
  # The last category: its first part registered by the tool (which draws
  # the sheet), the other taken slots copies of it.
  "$tool" "$inputs/CHAIR.SUF" "$inputs/CHAIR.BMP" "$ml_lib/" >/dev/null
  ml_slot=2
  while [ "$ml_slot" -le "$ml_taken" ]; do
    ml_name=$(printf 'U%d%02d.SUF' "$ml_last" "$ml_slot")
    cp "$ml_lib/PARTS/U$ml_last/U${ml_last}01.SUF" "$ml_lib/PARTS/U$ml_last/$ml_name"
    cp "$ml_lib/SPARTS/U$ml_last/U${ml_last}01.SUF" "$ml_lib/SPARTS/U$ml_last/$ml_name"
    ml_slot=$((ml_slot + 1))
  done
  # The full categories before it, written many files to a process.
  if [ "$ml_more" -gt 0 ]; then
    seq 1 "$ml_more" | awk '{ print "PARTS/U" $1; print "SPARTS/U" $1 }' | (cd "$ml_lib" && xargs mkdir)
    seq 1 "$ml_more" | awk '{ for (s = 1; s <= 16; s++) { printf "PARTS/U%d/U%d%02d.SUF\n", $1, $1, s; printf "SPARTS/U%d/U%d%02d.SUF\n", $1, $1, s } }' |
      (cd "$ml_lib" && xargs -n 500 sh -c 'tee "$@" <PARTS/U'"$ml_last"'/U'"$ml_last"'01.SUF >/dev/null' sh)
    seq 1 "$ml_more" | awk '{ print "CATALOG/U" $1 ".BMP" }' |
      (cd "$ml_lib" && xargs -n 500 sh -c 'tee "$@" <CATALOG/U'"$ml_last"'.BMP >/dev/null' sh)
  fi
  if [ "$ml_unrelated" -gt 0 ]; then
    for ml_folder in . CATALOG PARTS SPARTS "PARTS/U$ml_last" "SPARTS/U$ml_last"; do
      seq 1 "$ml_unrelated" | awk -v f="$ml_folder" '{ printf "%s/N%05d.DAT\n", f, $1 }' | (cd "$ml_lib" && xargs touch)
    done
  fi
  # What a run changes and makes, for restore_library.
  printf 'KEMUL1.INI\nKEMUL1.BAK\nCATALOG/U%d.BMP\n' "$ml_last" >"$ml_lib.kept"
  (cd "$ml_lib" && cp -p KEMUL1.INI KEMUL1.BAK "$ml_lib.tpl/" && cp -p "CATALOG/U$ml_last.BMP" "$ml_lib.tpl/CATALOG/")
  ml_next=$((ml_last + 1))
  ml_free=$((ml_taken + 1))
  {
    if [ "$ml_taken" -lt 16 ]; then
      printf 'PARTS/U%d/U%d%02d.SUF\nSPARTS/U%d/U%d%02d.SUF\n' "$ml_last" "$ml_last" "$ml_free" "$ml_last" "$ml_last" "$ml_free"
    fi
    printf 'PARTS/U%d\nSPARTS/U%d\nCATALOG/U%d.BMP\n' "$ml_next" "$ml_next" "$ml_next"
  } >"$ml_lib.made"
  printf '. CATALOG PARTS SPARTS PARTS/U%d SPARTS/U%d\n' "$ml_last" "$ml_last" >"$ml_lib.folders"
  echo "U${ml_last}02" >"$ml_lib.name" # the part a replacement takes
  restore_library "$ml_lib"
}

# restore_library <folder>: the library as make_library left it. What is put
# back is synced, the folders too, so that no run pays for its writeback.
restore_library() (
  cd "$1"
  xargs rm -rf <"$1.made"
  while read -r f; do
    rm -f "$f"
    cp -p "$1.tpl/$f" "$f"
  done <"$1.kept"
  sync $(cat "$1.kept" "$1.folders")
)

# check_library <folder> <kind> <scratch>: the tool and the floor each run
# once on a copy of the library (kind: replace, new or open, which the
# library must give); both must succeed, and every file of the two copies
# must then be the same. Prints what differs and fails otherwise.
check_library() {
  restore_library "$1"
  rm -rf "$3/tool" "$3/floor"
  cp -a "$1" "$3/tool"
  cp -a "$1" "$3/floor"
  name=
  [ "$2" = replace ] && name=$(cat "$1.name")
  in="$inputs/${part:-CHAIR}.SUF $inputs/${part:-CHAIR}.BMP"
  "$tool" $in "$3/tool/" $name >/dev/null || {
    echo "check: the tool failed on $1 ($2)" >&2
    return 1
  }
  "$floor" $in "$3/floor/" $name || {
    echo "check: the floor failed on $1 ($2)" >&2
    return 1
  }
  # The run was of the kind asked for: only an opening run writes the settings.
  if cmp -s "$3/tool/KEMUL1.INI" "$1.tpl/KEMUL1.INI"; then opened=no; else opened=yes; fi
  [ "$opened" = "$([ "$2" = open ] && echo yes || echo no)" ] || {
    echo "check: the run on $1 was not of the kind $2" >&2
    return 1
  }
  diff -r "$3/tool" "$3/floor" >&2 || {
    echo "check: the floor's files differ from the tool's on $1 ($2)" >&2
    return 1
  }
  rm -rf "$3/tool" "$3/floor"
}
